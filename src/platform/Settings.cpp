/*
 * Reads the settings file into a map keyed by lower-cased "group/key" names and turns it into the
 * Settings record. LoadFrom reads the whole file through the FileSystem interface, capped at 1
 * MiB. It then parses the text line by line, remembering the current group and storing each key
 * with that group as its prefix; a repeated key replaces the earlier value. Value, Set and Lookup
 * all lower-case the key, so look-ups ignore letter case. Settings::From starts from the built-in
 * defaults and overwrites a field only when the file sets its key.
 */
#include "platform/Settings.h"

#include <cstdlib>
#include <vector>

#include "platform/FileSystem.h"

namespace hf {
namespace {

// 1 << 20 is 1,048,576 bytes; a file of exactly that size is still accepted, since both checks
// below use >.
constexpr uint64_t kMaxSettingsFileSize = 1 << 20;

// Message texts of this unit.
constexpr const char* kErrTooLarge = "settings file is larger than 1 MiB";
constexpr const char* kErrLine = "expected [group] or key = value";
constexpr const char* kErrQuote = "unterminated quoted value";

// Strips spaces, tabs and carriage returns from both ends, so a line ending in \r\n loses its \r
// here; an all-blank string gives "".
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Lower-cases ASCII A-Z only; bytes of multi-byte UTF-8 letters pass through unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// Builds "path:line: what", for example "a.conf:7: unterminated quoted value".
[[noreturn]] void Fail(const std::string& path, size_t line, const std::string& what) {
  throw SettingsError(path + ":" + std::to_string(line) + ": " + what);
}

// A value as written: bare (trimmed) or in double quotes with \" and \\ escapes.
std::string ParseValue(const std::string& raw, const std::string& path, size_t line) {
  std::string v = Trim(raw);
  if (v.empty() || v.front() != '"') return v;
  std::string out;
  for (size_t i = 1; i < v.size(); ++i) {
    char c = v[i];
    if (c == '\\' && i + 1 < v.size()) {
      out += v[++i];
    } else if (c == '"') {
      // Only blanks may follow the closing quote: "a" b fails with the line-format message.
      if (!Trim(v.substr(i + 1)).empty()) Fail(path, line, kErrLine);
      return out;
    } else {
      out += c;
    }
  }
  // Reached when no unescaped closing quote appears, as in "abc or "abc\".
  Fail(path, line, kErrQuote);
}

}  // namespace

// Falls back in order: the override variable if non-empty, XDG_CONFIG_HOME only when it starts
// with '/', then HOME, then the current folder when HOME is unset or empty.
std::string SettingsFilePath() {
  if (const char* p = std::getenv("HINTFOLIO_CONFIG"); p && *p) return p;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
    return std::string(x) + "/hintfolio/hintfolio.conf";
  }
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/hintfolio/hintfolio.conf";
}

SettingsFile SettingsFile::Load() { return LoadFrom(DiskFileSystem(), SettingsFilePath()); }

SettingsFile SettingsFile::LoadFrom(FileSystem& fs, const std::string& path) {
  SettingsFile result;
  std::string text;
  try {
    // A missing file gives an empty result, so every setting keeps its default.
    if (!fs.Exists(path)) return result;
    auto file = fs.Open(path, OpenOptions{});
    if (file->Size() > kMaxSettingsFileSize) throw SettingsError(path + ": " + kErrTooLarge);
    // Device files such as /dev/null report size 0: read in pieces up to the limit.
    std::vector<char> buf(64 * 1024);
    uint64_t offset = 0;
    while (size_t n = file->ReadAt(offset, buf.data(), buf.size())) {
      text.append(buf.data(), n);
      offset += n;
      // Checked after each piece, so a file that grows or reports no size still stops just past
      // the limit.
      if (text.size() > kMaxSettingsFileSize) throw SettingsError(path + ": " + kErrTooLarge);
    }
  } catch (const FileError& e) {
    // Open and read failures become SettingsError and keep the file layer's message.
    throw SettingsError(e.what());
  }

  std::string group;
  size_t lineNo = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // A last line without a newline is still parsed, and a trailing newline adds no empty line.
    pos = end + 1;
    ++lineNo;
    if (lineNo == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    line = Trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // "[about" fails; "[]" gives an empty group, so the keys that follow get no prefix.
      if (line.back() != ']') Fail(path, lineNo, kErrLine);
      group = Trim(line.substr(1, line.size() - 2));
      continue;
    }
    size_t eq = line.find('=');
    // A line with no '=' fails; "=x" fails because its key would be empty, but "k =" stores an
    // empty value.
    if (eq == std::string::npos || eq == 0) Fail(path, lineNo, kErrLine);
    std::string key = Trim(line.substr(0, eq));
    // Under [about], "rights = x" is stored as "about/rights".
    result.Set(group.empty() ? key : group + "/" + key, ParseValue(line.substr(eq + 1), path, lineNo));
  }
  return result;
}

std::optional<std::string> SettingsFile::Value(std::string_view key) const {
  auto it = values_.find(Lower(key));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

// "About/Rights" and "about/rights" are one entry.
void SettingsFile::Set(std::string_view key, std::string value) { values_[Lower(key)] = std::move(value); }

std::function<std::optional<std::string>(std::string_view)> SettingsFile::Lookup() const {
  // The look-up keeps its own copy, so it stays valid however long it is kept.
  return [values = values_](std::string_view key) -> std::optional<std::string> {
    auto it = values.find(Lower(key));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

Settings Settings::Defaults() {
  Settings s;
  s.aboutWebPresence = "www.hintfolio.example";
  s.aboutRights = "(c) 2008 Hintfolio. All rights reserved.";
  s.aboutAddresses = {"www.hintfolio.example", "forum.hintfolio.example", "mirror.hintfolio.example"};
  s.databasePassword = "502813746";
  s.program2001 = "Hfd0401.exe";
  s.program2002 = "Hfb2002.exe";
  return s;
}

Settings Settings::From(const SettingsFile& file) {
  // The mixed-case keys below match any letter case in the file, because Value lower-cases them.
  Settings s = Defaults();
  auto take = [&](const char* key, std::string& target) {
    if (auto v = file.Value(key)) target = *v;
  };
  take("about/webPresence", s.aboutWebPresence);
  take("about/rights", s.aboutRights);
  // Reads about/address1 to about/address3, one per array slot.
  for (size_t i = 0; i < s.aboutAddresses.size(); ++i) {
    take(("about/address" + std::to_string(i + 1)).c_str(), s.aboutAddresses[i]);
  }
  take("database/password", s.databasePassword);
  take("database/program2001", s.program2001);
  take("database/program2002", s.program2002);
  return s;
}

}  // namespace hf
