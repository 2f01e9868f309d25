// The shell on Linux: xdg-open for addresses and files; programs started directly. Each is
// started detached (a double fork, so that no child is left to reap), with its arguments as a
// list; a failed exec is reported back through a close-on-exec pipe.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Shell.h"

namespace hf {
namespace {

bool SpawnDetached(const std::string& program, const std::vector<std::string>& args) {
  // Everything the children need is prepared before fork: after it only async-signal-safe calls.
  std::vector<std::string> all;
  all.push_back(program);
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (child == 0) {
    ::close(fds[0]);
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::execvp(argv[0], argv.data());
      int err = errno;
      ssize_t ignored = ::write(fds[1], &err, sizeof err);
      (void)ignored;
      ::_exit(127);
    }
    if (grandchild < 0) {
      int err = errno;
      ssize_t ignored = ::write(fds[1], &err, sizeof err);
      (void)ignored;
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do {
    n = ::read(fds[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(fds[0]);
  return n == 0;  // end of file: the exec succeeded and closed the pipe
}

class LinuxShell : public Shell {
 public:
  bool Open(const std::string& target) override { return SpawnDetached("xdg-open", {target}); }
  bool Start(const std::string& program, const std::vector<std::string>& args) override {
    return SpawnDetached(program, args);
  }
};

}  // namespace

Shell& PlatformShell() {
  static LinuxShell shell;
  return shell;
}

}  // namespace hf
