/*
 * Builds what the save button writes for an entry. SplitLines breaks the UTF-8 text into editor
 * lines, and ComposeExportLines appends the save footer. ComposeSaveDocument renders those lines
 * as Rich Text through RtfFromLines or as plain text, with SaveFormatOf choosing from the file
 * name. WriteWholeFile puts the bytes on disk through a temporary file and a rename.
 */
#include "browser/TextExport.h"

#include "browser/BrowserConst.h"
#include "browser/RtfWriter.h"

namespace hf::browser {

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      // CR LF is one break and skips both bytes; any other CR is a break by itself, so "a\r\n\nb"
      // gives "a", "" and "b".
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  // Only text after the last break adds a line: "a\n" gives just "a".
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::vector<std::string> SaveFooterLines(std::string_view productSite) {
  return {" ",
          std::string(kSaveRule),
          " ",
          std::string(kSaveTakenFrom),
          std::string(productSite),
          std::string(kSaveRule)};
}

std::vector<std::string> ComposeExportLines(std::string_view utf8Text,
                                            std::string_view productSite) {
  std::vector<std::string> lines = SplitLines(utf8Text);
  for (std::string& line : SaveFooterLines(productSite)) lines.push_back(std::move(line));
  return lines;
}

SaveFormat SaveFormatOf(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  // Exactly three characters must follow the last dot of the name part: "x.RTF" has size 5 and dot
  // 1, so 5 − 1 = 4 passes, while "x.rtfd" is plain text.
  if (dot == std::string_view::npos || name.size() - dot != 4) return SaveFormat::PlainText;
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension == "rtf" ? SaveFormat::RichText : SaveFormat::PlainText;
}

std::string ComposeSaveDocument(std::string_view utf8Text, std::string_view productSite,
                                SaveFormat format) {
  const std::vector<std::string> lines = ComposeExportLines(utf8Text, productSite);
  if (format == SaveFormat::RichText) return RtfFromLines(lines);
  std::string text;
  for (const std::string& line : lines) text += line + '\n';
  return text;
}

void WriteWholeFile(FileSystem& fs, const std::string& path, std::string_view bytes) {
  // Written beside the target first and renamed over it, so that a failure (full disk, injected
  // fault) never leaves a cut file under the chosen name, and an existing file stays until the
  // new one is complete.
  const std::string temp = path + ".part";
  try {
    OpenOptions options;
    options.access = FileAccess::ReadWrite;
    options.share = FileShare::Exclusive;
    options.creation = FileCreation::CreateAlways;
    {
      std::unique_ptr<File> file = fs.Open(temp, options);
      file->SetSize(0);
      if (!bytes.empty()) file->WriteAt(0, bytes.data(), bytes.size());
      file->Flush();
    }
    fs.Rename(temp, path);
  } catch (...) {
    try {
      if (fs.Exists(temp)) fs.Remove(temp);
    } catch (const FileError&) {
      // the original error is the one worth reporting
    }
    // The bare throw rethrows the caught exception: a FileError is renamed below, and any other
    // kind leaves unchanged once the temporary file is removed.
    try {
      throw;
    } catch (const FileError& e) {
      // The user asked for `path`; the file beside it is ours, so the message names `path`.
      std::string what = e.what();
      // Every mention of the temporary name is replaced, searching on after the inserted name:
      // "cannot open a.txt.part" becomes "cannot open a.txt".
      for (size_t at = what.find(temp); at != std::string::npos;
           at = what.find(temp, at + path.size()))
        what.replace(at, temp.size(), path);
      throw FileError(e.kind(), path, what, e.sysError());
    }
  }
}

std::string WithDefaultExtension(const std::string& path, std::string_view extension) {
  // The name starts after the last slash or backslash, so in "dir.d/file" the dot at 3 lies before
  // nameStart 6 and the extension is still added.
  const size_t slash = path.find_last_of("/\\");
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of('.');
  // A dot that starts the name (".profile") makes a hidden name, not an extension.
  if (dot != std::string::npos && dot > nameStart) return path;
  return path + "." + std::string(extension);
}

std::string FileNameFromTitle(std::string_view title) {
  std::string name(title);
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '/':
      case '\\':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        c = '_';
        break;
      default:
        // Bytes from 0x80 up stay as they are, so multi-byte UTF-8 letters pass through whole.
        if (u < 0x20 || u == 0x7F) c = '_';
    }
  }
  if (name.empty()) return "_";
  // A leading dot would make "." or ".." or a hidden name; ".." becomes "_.".
  if (name[0] == '.') name[0] = '_';
  return name;
}

}  // namespace hf::browser
