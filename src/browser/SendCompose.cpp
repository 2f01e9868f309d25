/*
 * Prepares an entry for mailing to a friend: its text plus a footer is wrapped to the attachment
 * width, written as a Windows-1252 file with CRLF line ends in the program folder, and repeated in
 * the mail body. SendToFriend drives this and hands a key-value request to a MailSender; the
 * xdg-email sender turns the request into that tool's command line and runs it. Handed-over
 * attachments go to an AttachmentKeeper, which deletes them on DeleteAll or destruction; a failed
 * hand-over deletes its file at once.
 */
#include "browser/SendCompose.h"

#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <cerrno>

#include "browser/BrowserConst.h"
#include "browser/TextExport.h"
#include "platform/Cp1252.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace hf::browser {

std::string AttachmentFileName(std::string_view title) {
  std::string name = FileNameFromTitle(title);
  const size_t dot = name.find_last_of('.');
  // Only the text after the last dot is dropped, so a name such as "A.B.C" becomes "A.B.txt"; a
  // name without a dot just gains ".txt".
  if (dot != std::string::npos) name.resize(dot);
  return name + ".txt";
}

std::vector<std::string> SendFooterLines(std::string_view productSite) {
  return {" ",
          std::string(kSendRule),
          " ",
          std::string(kSendTakenFrom),
          std::string(productSite),
          std::string(kSendRule)};
}

namespace {

// Width of a UTF-8 text in characters (continuation bytes do not count).
size_t CharCount(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Byte offset of character number `chars` in s (or s.size()).
size_t ByteOffsetOfChar(std::string_view s, size_t chars) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Returns the offset of the wanted character's lead byte, so a cut there never splits a
      // multi-byte character.
      if (n == chars) return i;
      ++n;
    }
  }
  return s.size();
}

}  // namespace

std::vector<std::string> WrapLines(const std::vector<std::string>& lines, size_t columns) {
  std::vector<std::string> out;
  // A width of zero turns wrapping off and gives the lines back unchanged.
  if (columns == 0) return lines;
  for (const std::string& line : lines) {
    std::string_view rest = line;
    while (CharCount(rest) > columns) {
      const size_t limit = ByteOffsetOfChar(rest, columns);
      // Break after the last blank that still fits (a blank exactly at the column counts).
      size_t blank = rest.substr(0, limit + 1).find_last_of(' ');
      // No blank, or a blank only at the start, means a hard cut at the column: "abcdefgh" at 3
      // columns gives "abc", "def" and "gh".
      if (blank == std::string_view::npos || blank == 0) {
        out.emplace_back(rest.substr(0, limit));
        rest.remove_prefix(limit);
        continue;
      }
      out.emplace_back(rest.substr(0, blank));
      rest.remove_prefix(blank + 1);
    }
    out.emplace_back(rest);
  }
  return out;
}

std::vector<std::string> ComposeAttachmentLines(std::string_view utf8Text,
                                                std::string_view productSite) {
  std::vector<std::string> lines = SplitLines(utf8Text);
  for (std::string& line : SendFooterLines(productSite)) lines.push_back(std::move(line));
  return WrapLines(lines, kAttachmentColumns);
}

std::string AttachmentBytes(const std::vector<std::string>& utf8Lines) {
  std::string bytes;
  for (const std::string& line : utf8Lines) {
    bytes += Utf8ToCp1252(line);
    bytes += "\r\n";
  }
  return bytes;
}

std::string MailBody(std::string_view productSite,
                     const std::vector<std::string>& attachmentLines) {
  std::string body;
  body += kMailBodyLine1;
  body += '\n';
  body += kMailBodyLine2;
  body += '\n';
  body += productSite;
  body += '\n';
  body += kMailBodyBlank;
  body += '\n';
  body += kMailBodyBlank;
  body += "\n\n";
  for (size_t i = 0; i < attachmentLines.size(); ++i) {
    // Lines are joined by single newlines, with none after the last.
    if (i) body += '\n';
    body += attachmentLines[i];
  }
  return body;
}

std::optional<std::string> RequestValue(const MailRequest& request, std::string_view name) {
  for (const auto& [key, value] : request)
    if (key == name) return value;
  return std::nullopt;
}

std::vector<std::string> RequestAttachments(const MailRequest& request) {
  std::vector<std::string> files;
  for (int i = 0;; ++i) {
    // Attachments are numbered from 0 with no gaps: the first missing number ends the list, so
    // attachment2 is ignored when attachment1 is absent.
    auto value = RequestValue(request, "attachment" + std::to_string(i));
    if (!value) break;
    files.push_back(*value);
  }
  return files;
}

std::vector<std::string> XdgEmailSender::Arguments(const MailRequest& request) {
  // Every value travels as the argument of its option, so an address or subject that starts with
  // '-' is never taken for an option. xdg-email refuses empty option values: those are left out.
  std::vector<std::string> args{"--utf8"};
  auto add = [&](const char* option, std::string_view name) {
    auto value = RequestValue(request, name);
    if (value && !value->empty()) {
      args.emplace_back(option);
      args.push_back(*value);
    }
  };
  add("--subject", "subject");
  add("--body", "body");
  for (const std::string& file : RequestAttachments(request)) {
    args.emplace_back("--attach");
    args.push_back(file);
  }
  add("--to", "to");
  return args;
}

bool XdgEmailSender::Send(const MailRequest& request) {
#ifdef _WIN32
  // Windows has no xdg-email: a missing tool is a failed log-on.
  (void)request;
  return false;
#else
  std::vector<std::string> args = Arguments(request);
  args.insert(args.begin(), program_);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH for the program and passes this process's environment on; a failed
  // start counts as a failed send.
  if (posix_spawnp(&pid, program_.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    return false;
  int status = 0;
  // A wait interrupted by a signal is retried; any other wait error is a failed send.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // Only a normal exit with status 0 is success; a program killed by a signal fails.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

AttachmentKeeper::~AttachmentKeeper() {
  DeleteAll();
}

void AttachmentKeeper::Keep(const std::string& path) {
  // A path given twice is stored once, so the same attachment is removed only once.
  for (const std::string& p : paths_)
    if (p == path) return;
  paths_.push_back(path);
}

void AttachmentKeeper::DeleteAll() {
  for (const std::string& path : paths_) {
    try {
      if (fs_.Exists(path)) fs_.Remove(path);
    } catch (const FileError&) {
      // a file the user removed or locked meanwhile stays as it is
    }
  }
  paths_.clear();
}

SendResult SendToFriend(FileSystem& fs, const std::string& programFolder, const SendEntry& entry,
                        const std::string& to, const std::string& subject,
                        std::string_view productSite, MailSender& sender,
                        AttachmentKeeper& keeper) {
  SendResult result;
  // No recipient means nothing is written or sent, and the result keeps its default values.
  if (to.empty()) return result;
  const std::string path = JoinPath(programFolder, AttachmentFileName(entry.titleUtf8));
  const std::vector<std::string> lines = ComposeAttachmentLines(entry.textUtf8, productSite);
  WriteWholeFile(fs, path, AttachmentBytes(lines));
  result.attachmentPath = path;
  MailRequest request{{"to", to},
                      {"subject", subject},
                      {"body", MailBody(productSite, lines)},
                      {"attachment0", path}};
  if (sender.Send(request)) {
    // Kept instead of removed, so the file stays until the keeper deletes it.
    keeper.Keep(path);
    result.outcome = SendOutcome::HandedOver;
  } else {
    try {
      fs.Remove(path);
    } catch (const FileError&) {
      // deleting the unused attachment is best effort
    }
    result.outcome = SendOutcome::HandOverFailed;
  }
  return result;
}

}  // namespace hf::browser
