// Windows by title on X11. The whole window tree is walked from the root, mapped and unmapped
// windows alike: Wine keeps the hidden application window of a program as an unmapped X window,
// which the window manager's client list does not show. A window matches when its _NET_WM_NAME
// (UTF-8) or, lacking that, its WM_NAME equals the title exactly.
//
// The Windows window class is not visible from X (Wine does not publish it), so the class given
// is not compared here: the title alone decides.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/WindowFinder.h"

namespace hf {
namespace {

// Windows can disappear while they are walked; such errors are expected and ignored.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// The tree of a desktop is small; this bound only stops a walk on a server that misbehaves.
constexpr size_t kMaxWindows = 1u << 20;

std::string NetWmName(Display* d, Window w, Atom netWmName, Atom utf8) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, netWmName, 0, 4096, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    if (type == utf8 && format == 8) out.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return out;
}

bool WmName(Display* d, Window w, std::string& out) {
  XTextProperty prop{};
  if (!XGetWMName(d, w, &prop) || !prop.value) return false;
  char** list = nullptr;
  int n = 0;
  bool ok = false;
  if (Xutf8TextPropertyToTextList(d, &prop, &list, &n) >= Success && list && n > 0) {
    out = list[0];
    ok = true;
  }
  if (list) XFreeStringList(list);
  XFree(prop.value);
  return ok;
}

class X11WindowFinder : public WindowFinder {
 public:
  uint64_t Find(const std::string&, const std::string& title) override {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return 0;
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(name));
    if (!display) return 0;
    Display* d = display.get();
    auto previous = XSetErrorHandler(IgnoreXError);
    Atom netWmName = XInternAtom(d, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    uint64_t found = 0;
    size_t visited = 0;
    for (int screen = 0; screen < ScreenCount(d) && !found; ++screen) {
      std::vector<Window> stack{RootWindow(d, screen)};
      while (!stack.empty() && !found && visited < kMaxWindows) {
        Window w = stack.back();
        stack.pop_back();
        ++visited;
        std::string text = NetWmName(d, w, netWmName, utf8);
        if (!text.empty() || WmName(d, w, text)) {
          if (text == title) {
            found = w;
            break;
          }
        }
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(d, w, &root, &parent, &children, &n) && children) {
          for (unsigned int i = 0; i < n; ++i) stack.push_back(children[i]);
          XFree(children);
        }
      }
    }
    XSync(d, False);
    XSetErrorHandler(previous);
    return found;
  }
};

}  // namespace

WindowFinder& PlatformWindowFinder() {
  static X11WindowFinder finder;
  return finder;
}

}  // namespace hf
