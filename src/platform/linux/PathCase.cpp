/*
 * Resolves a path on a case-sensitive Linux file system to an existing entry whose components
 * match without regard to case. A path that exists as written comes back unchanged. Otherwise it
 * is split on '/', and each component is tried exactly first, then by scanning the folder built so
 * far for a name that folds equal. From the first component that cannot be found, the rest is
 * appended as written, so the result may not exist.
 */
#include "platform/PathCase.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

#include "platform/Cp1252.h"

namespace hf {
namespace {

// lstat, so a dangling symbolic link still counts as present.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Folds a UTF-8 name for comparison: ASCII and the Latin-1 letters through Windows-1252.
std::string Fold(const std::string& name) {
  std::string cp = Utf8ToCp1252(name);
  for (char& ch : cp) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 'a' && c <= 'z') ch = char(c - 32);
    else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) ch = char(c - 32);
  }
  return cp;
}

}  // namespace

std::string FindPathIgnoringCase(const std::string& path) {
  if (path.empty() || Exists(path)) return path;
  std::vector<std::string> parts;
  size_t start = 0;
  // The `<=` makes a trailing slash yield an empty last part, e.g. "a/b/" gives "a", "b", "".
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  std::string current = path[0] == '/' ? "/" : "";
  // For an absolute path parts[0] is the empty text before the leading slash, so it is skipped.
  size_t i = path[0] == '/' ? 1 : 0;
  for (; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part.empty()) continue;
    std::string exact = current.empty() ? part : (current.back() == '/' ? current + part : current + "/" + part);
    if (Exists(exact)) {
      current = exact;
      continue;
    }
    std::string found;
    // A relative path is scanned from the working directory; if several names fold equal, the
    // first in readdir order wins.
    if (DIR* d = ::opendir(current.empty() ? "." : current.c_str())) {
      std::string want = Fold(part);
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && Fold(name) == want) {
          found = name;
          break;
        }
      }
      ::closedir(d);
    }
    if (found.empty()) {
      // Keep the rest as written.
      std::string rest = exact;
      for (size_t k = i + 1; k < parts.size(); ++k) rest += "/" + parts[k];
      return rest;
    }
    current = current.empty() ? found : (current.back() == '/' ? current + found : current + "/" + found);
  }
  // Puts back the trailing slash that the empty last part dropped.
  if (!path.empty() && path.back() == '/' && current.back() != '/') current += '/';
  return current;
}

}  // namespace hf
