// The desktop shell: opening an address or a file with the desktop's handler, and starting a
// program. Arguments always travel as a list, never through a command interpreter.
//
// `SystemShell()` is the shell in use. The windows install a Qt-based one at start-up
// (QDesktopServices); without it, Linux hands addresses to `xdg-open`. Tests install a
// `RecordingShell` with `ShellOverride` so that no test opens a real browser or mail client.
#pragma once

#include <string>
#include <vector>

namespace hf {

class Shell {
 public:
  virtual ~Shell() = default;
  // Opens "http://...", "mailto:..." or a file with the desktop's handler. True when the
  // hand-over was made; whether the handler then succeeds is not known.
  virtual bool Open(const std::string& target) = 0;
  // Starts a program with these arguments without waiting for it. True when it was started.
  virtual bool Start(const std::string& program, const std::vector<std::string>& args) = 0;
};

// The shell in use.
Shell& SystemShell();
// The platform's own shell (xdg-open on Linux, ShellExecute on Windows).
Shell& PlatformShell();
// Makes `shell` the shell in use; nullptr returns to the platform's. The caller keeps `shell`
// alive while it is installed.
void SetSystemShell(Shell* shell);

// Installs a shell for one scope and restores the previous one.
class ShellOverride {
 public:
  explicit ShellOverride(Shell& shell);
  ~ShellOverride();
  ShellOverride(const ShellOverride&) = delete;
  ShellOverride& operator=(const ShellOverride&) = delete;

 private:
  Shell* previous_;
};

// Remembers what it was asked to open or start, and answers `result`.
class RecordingShell : public Shell {
 public:
  struct Started {
    std::string program;
    std::vector<std::string> args;
  };
  bool Open(const std::string& target) override {
    opened.push_back(target);
    return result;
  }
  bool Start(const std::string& program, const std::vector<std::string>& args) override {
    started.push_back({program, args});
    return result;
  }
  std::vector<std::string> opened;
  std::vector<Started> started;
  bool result = true;
};

}  // namespace hf
