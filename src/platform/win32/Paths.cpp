/*
 * Windows answers to the platform path questions: the program's folder, the issue folder, the
 * temporary folder and a user tag, with text from the wide calls turned into UTF-8 by Utf8. The
 * Wine settings pass through untouched.
 */
#include "platform/Paths.h"

#include <windows.h>

#include <cstdlib>

#include "platform/FileSystem.h"

namespace hf {
namespace {

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  // The first call measures the UTF-8 length in bytes, the second fills the buffer.
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::string ExecutableFolder() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
  // n equal to the buffer size means the name was cut short.
  if (n == 0 || n >= buf.size()) return "";
  std::string exe = Utf8(buf.substr(0, n));
  size_t slash = exe.find_last_of("\\/");
  // Either slash ends the folder part.
  return slash == std::string::npos ? "" : exe.substr(0, slash);
}

std::string IssueFolder(const std::string& option, const std::string& remembered) {
  if (!option.empty()) return option;
  if (std::string env = Env("HINTFOLIO_ISSUE_DIR"); !env.empty()) return env;
  if (!remembered.empty()) return remembered;
  // On Windows the issue tables lie beside the program.
  return ExecutableFolder();
}

// No Wine prefix exists on Windows; the option is returned as given.
std::string WinePrefix(const std::string& option) { return option; }

std::string RuntimeFolder() {
  std::wstring buf(MAX_PATH + 1, L'\0');
  DWORD n = GetTempPathW(DWORD(buf.size()), buf.data());
  return n == 0 ? "." : Utf8(buf.substr(0, n));
}

std::string UserTag() {
  wchar_t name[257];
  DWORD size = 257;
  // size counts the terminating null, hence size - 1; "user" when the name cannot be read.
  if (!GetUserNameW(name, &size) || size == 0) return "user";
  return Utf8(std::wstring(name, size - 1));
}

std::string MapWindowsPath(const std::string& stored, const std::string&) { return stored; }

}  // namespace hf
