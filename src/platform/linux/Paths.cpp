/*
 * Linux answers to the platform path questions: the program's folder, the issue folder, the Wine
 * prefix, a per-user runtime folder and tag, and the translation of stored Windows paths into a
 * Wine prefix. IssueFolder and WinePrefix prefer an explicit option, then an environment variable,
 * then fall back to defaults under the home folder. MapWindowsPath ends in FindPathIgnoringCase,
 * so stored paths whose case differs from the disk still resolve.
 */
#include "platform/Paths.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/PathCase.h"

namespace hf {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string Home() {
  std::string h = Env("HOME");
  // "." when HOME is unset or empty, so the defaults become relative to the working directory.
  return h.empty() ? "." : h;
}

}  // namespace

std::string ExecutableFolder() {
  std::vector<char> buf(4096);
  // readlink does not terminate the text; only the returned length n is used.
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "";
  std::string exe(buf.data(), size_t(n));
  size_t slash = exe.rfind('/');
  // A program directly under the root, "/prog", has its slash at 0 and gets "/" rather than "".
  return slash == std::string::npos ? "" : exe.substr(0, slash == 0 ? 1 : slash);
}

// Order: option, HINTFOLIO_ISSUE_DIR, the remembered folder, the program's folder if it holds
// News.mti in any case, then the XDG data folder.
std::string IssueFolder(const std::string& option, const std::string& remembered) {
  if (!option.empty()) return option;
  if (std::string env = Env("HINTFOLIO_ISSUE_DIR"); !env.empty()) return env;
  if (!remembered.empty()) return remembered;
  std::string exeDir = ExecutableFolder();
  if (!exeDir.empty() &&
      DiskFileSystem().Exists(FindPathIgnoringCase(JoinPath(exeDir, "News.mti")))) {
    return exeDir;
  }
  std::string data = Env("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored as the XDG base directory rules require; with HOME=/home/u
  // the result is /home/u/.local/share/hintfolio/issue.
  if (data.empty() || data[0] != '/') data = Home() + "/.local/share";
  return data + "/hintfolio/issue";
}

std::string WinePrefix(const std::string& option) {
  if (!option.empty()) return option;
  if (std::string env = Env("WINEPREFIX"); !env.empty()) return env;
  return Home() + "/.wine";
}

std::string RuntimeFolder() {
  if (std::string r = Env("XDG_RUNTIME_DIR"); !r.empty()) return r;
  if (std::string t = Env("TMPDIR"); !t.empty()) return t;
  return "/tmp";
}

std::string UserTag() {
  // The numeric user id, e.g. "1000".
  return std::to_string(::getuid());
}

std::string MapWindowsPath(const std::string& stored, const std::string& prefix) {
  // Empty and already absolute paths pass through unchanged.
  if (stored.empty() || stored[0] == '/') return stored;
  std::string path = stored;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  bool drive = path.size() >= 2 && path[1] == ':' &&
               ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (!drive) return path;
  char letter = char(path[0] >= 'A' && path[0] <= 'Z' ? path[0] - 'A' + 'a' : path[0]);
  std::string rest = path.substr(2);
  if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  // For "C:\Games\News.mti" the letter is c and rest is "Games/News.mti", joined under the
  // prefix's dosdevices/c: link.
  std::string base = JoinPath(JoinPath(prefix, "dosdevices"), std::string(1, letter) + ":");
  // Only drive C falls back to drive_c when its dosdevices link is missing; other letters keep the
  // missing base.
  if (!DiskFileSystem().Exists(base) && letter == 'c') base = JoinPath(prefix, "drive_c");
  std::string full = rest.empty() ? base + "/" : JoinPath(base, rest);
  return FindPathIgnoringCase(full);
}

}  // namespace hf
