// Finding a top-level window of another program by its title: a running database program of the
// newer editions is recognised by its window.
#pragma once

#include <cstdint>
#include <iterator>
#include <set>
#include <string>

namespace hf {

class WindowFinder {
 public:
  virtual ~WindowFinder() = default;
  // An identifier of a window with exactly this title (0: none). `windowClass` narrows the
  // search where the system shows window classes; "" matches any class.
  virtual uint64_t Find(const std::string& windowClass, const std::string& title) = 0;
};

// The windows of this desktop. Windows: FindWindowA. Linux: the X11 display of $DISPLAY; no
// display, no window.
WindowFinder& SystemWindowFinder();
// Makes `finder` the one in use (tests); nullptr returns to the system's.
void SetWindowFinder(WindowFinder* finder);

// Shorthand for the finder in use.
uint64_t FindAppWindow(const std::string& windowClass, const std::string& title);

// A finder that knows a fixed set of titles (tests).
class FixedWindowFinder : public WindowFinder {
 public:
  uint64_t Find(const std::string&, const std::string& title) override {
    auto it = titles.find(title);
    return it == titles.end() ? 0 : uint64_t(std::distance(titles.begin(), it) + 1);
  }
  std::set<std::string> titles;
};

}  // namespace hf
