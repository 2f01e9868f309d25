// hf-win32-helper (beside the test program) running one mode, for the tests that need a second
// program: started by the constructor, which waits until the helper says it is ready.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "platform/win32/WideText.h"

namespace hf {

namespace fsys = std::filesystem;

inline fsys::path TempPath(const std::string& stem) {
  std::random_device random;
  return fsys::temp_directory_path() / (stem + "-" + std::to_string(random()));
}

// Ended when this goes.
class Helper {
 public:
  explicit Helper(const std::vector<std::string>& args) : ready_(TempPath("hf-ready")) {
    std::wstring command = L"\"" + Wide(ExecutableFolder() + "\\hf-win32-helper.exe") + L"\"";
    for (const std::string& a : args) command += L" \"" + Wide(a) + L"\"";
    command += L" \"" + ready_.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
      ADD_FAILURE() << "cannot start hf-win32-helper (error " << GetLastError() << ")";
      return;
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = info.dwProcessId;
    for (int i = 0; i < 1000 && !fsys::exists(ready_); ++i) {
      if (WaitForSingleObject(process_, 20) == WAIT_OBJECT_0) break;
    }
    ready = fsys::exists(ready_);
  }
  ~Helper() {
    End();
    std::error_code ignored;
    fsys::remove(ready_, ignored);
  }
  // Ends it at once and waits until it is gone.
  void End() {
    if (!process_) return;
    TerminateProcess(process_, 0);
    WaitForSingleObject(process_, 10000);
    CloseHandle(process_);
    process_ = nullptr;
  }
  // Whether it has ended, waiting up to `ms` for it.
  bool Ended(DWORD ms) { return !process_ || WaitForSingleObject(process_, ms) == WAIT_OBJECT_0; }
  DWORD pid() const { return pid_; }
  bool ready = false;

 private:
  fsys::path ready_;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

}  // namespace hf
