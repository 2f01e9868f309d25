// The shell on Windows: ShellExecuteA with the verb "Open" and SW_SHOWNORMAL, as the windows
// hand over addresses, "mailto:" addresses and the uninstaller.
#include <windows.h>
#include <shellapi.h>

#include "platform/Shell.h"

namespace hf {
namespace {

// Quotes one argument for the command line that CreateProcess hands to the program.
std::string QuoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') out.append(backslashes * 2 + 1, '\\');
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

class Win32Shell : public Shell {
 public:
  bool Open(const std::string& target) override {
    auto rc = reinterpret_cast<INT_PTR>(
        ShellExecuteA(nullptr, "Open", target.c_str(), "", "", SW_SHOWNORMAL));
    return rc > 32;
  }
  bool Start(const std::string& program, const std::vector<std::string>& args) override {
    std::string params;
    for (const auto& a : args) {
      if (!params.empty()) params += ' ';
      params += QuoteArgument(a);
    }
    auto rc = reinterpret_cast<INT_PTR>(
        ShellExecuteA(nullptr, "open", program.c_str(), params.c_str(), nullptr, SW_SHOWNORMAL));
    return rc > 32;
  }
};

}  // namespace

Shell& PlatformShell() {
  static Win32Shell shell;
  return shell;
}

}  // namespace hf
