// The X11 window finder against a virtual display of its own with windows of our own, mapped and
// unmapped, top-level and nested, titled through _NET_WM_NAME or WM_NAME.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool, Status) that clash with gtest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/WindowFinder.h"

extern char** environ;

namespace hf {
namespace {

// Finds a program on PATH; "" when absent.
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string candidate = p.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// An Xvfb server on a free display, for the lifetime of the object.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    std::string xvfb = OnPath("Xvfb");
    if (xvfb.empty()) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Close the reading end first: it may itself be descriptor 3.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    std::string a0 = "Xvfb", a1 = "-displayfd", a2 = "3", a3 = "-nolisten", a4 = "tcp",
                a5 = "-screen", a6 = "0", a7 = "320x240x24";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(),
                    a5.data(), a6.data(), a7.data(), nullptr};
    if (posix_spawn(&pid_, xvfb.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    char c;
    while (pid_ && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = 0;
  std::string name_;
};

class WindowFinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (OnPath("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
    display_ = std::make_unique<VirtualDisplay>();
    ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", display_->name().c_str(), 1);
    x_ = XOpenDisplay(display_->name().c_str());
    ASSERT_NE(x_, nullptr);
  }
  void TearDown() override {
    if (x_) XCloseDisplay(x_);
    display_.reset();
  }

  Window Make(Window parent, bool map) {
    Window w = XCreateSimpleWindow(x_, parent, 0, 0, 20, 20, 0, 0, 0);
    if (map) XMapWindow(x_, w);
    return w;
  }
  void SetWmName(Window w, const char* title) { XStoreName(x_, w, title); }
  void SetNetWmName(Window w, const std::string& title) {
    XChangeProperty(x_, w, XInternAtom(x_, "_NET_WM_NAME", False), XInternAtom(x_, "UTF8_STRING", False),
                    8, PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    int(title.size()));
  }

  std::unique_ptr<VirtualDisplay> display_;
  Display* x_ = nullptr;
};

TEST_F(WindowFinderTest, FindsMappedAndUnmappedWindowsByTheirExactTitle) {
  Window root = DefaultRootWindow(x_);
  // Wine's hidden application window: unmapped, titled through WM_NAME only.
  Window hidden = Make(root, false);
  SetWmName(hidden, "Hintfolio-DataBase 2003 v1.o");
  // A nested window whose UTF-8 title differs from its legacy one: the UTF-8 title counts.
  Window frame = Make(root, true);
  Window client = Make(frame, true);
  SetNetWmName(client, "Hintfolio-DataBase 2008");
  SetWmName(client, "legacy title");
  Window other = Make(root, true);
  SetWmName(other, "Hintfolio-DataBase 2004 - readme.txt");
  XSync(x_, False);

  EXPECT_EQ(FindAppWindow("TApplication", "Hintfolio-DataBase 2003 v1.o"), hidden);
  EXPECT_EQ(FindAppWindow("", "Hintfolio-DataBase 2008"), client);
  // Exactly the title: no prefix, no look-alike digits, not the legacy name of a UTF-8 titled one.
  EXPECT_EQ(FindAppWindow("", "Hintfolio-DataBase 2004"), 0u);
  EXPECT_EQ(FindAppWindow("", "Hintfolio-DataBase 2003 v1.0"), 0u);
  EXPECT_EQ(FindAppWindow("", "legacy title"), 0u);

  XDestroyWindow(x_, hidden);
  XSync(x_, False);
  EXPECT_EQ(FindAppWindow("", "Hintfolio-DataBase 2003 v1.o"), 0u);
}

TEST(WindowFinderNoDisplayTest, WithoutADisplayNoWindowIsFound) {
  ::unsetenv("DISPLAY");
  EXPECT_EQ(FindAppWindow("", "Hintfolio-DataBase 2008"), 0u);
  ::setenv("DISPLAY", ":9999", 1);  // a display that does not answer
  EXPECT_EQ(FindAppWindow("", "Hintfolio-DataBase 2008"), 0u);
}

}  // namespace
}  // namespace hf
