// Windows by class and title through FindWindowA (top-level windows, hidden ones included).
#include <windows.h>

#include "platform/WindowFinder.h"

namespace hf {
namespace {

class Win32WindowFinder : public WindowFinder {
 public:
  uint64_t Find(const std::string& windowClass, const std::string& title) override {
    HWND w = FindWindowA(windowClass.empty() ? nullptr : windowClass.c_str(), title.c_str());
    return reinterpret_cast<uint64_t>(w);
  }
};

}  // namespace

WindowFinder& PlatformWindowFinder() {
  static Win32WindowFinder finder;
  return finder;
}

}  // namespace hf
