// Processes on Linux, read from /proc. The /proc files are read with plain POSIX calls: they are
// not data files, report a size of 0 and must be read in one go.
#include "platform/Processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace hf {
namespace {

// Reads a small /proc file whole; "" when it cannot be read (the process may have ended).
std::string ReadProcFile(const std::string& path, size_t limit = 64 * 1024) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string out;
  char buf[4096];
  while (out.size() < limit) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

class LinuxProcessList : public ProcessList {
 public:
  std::vector<ProcessEntry> Snapshot() override {
    std::vector<ProcessEntry> out;
    DIR* dir = ::opendir("/proc");
    if (!dir) return out;
    const int64_t self = ::getpid();
    while (dirent* e = ::readdir(dir)) {
      const char* name = e->d_name;
      int64_t pid = 0;
      bool digits = *name != '\0';
      for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9' || pid > (int64_t(1) << 40)) {
          digits = false;
          break;
        }
        pid = pid * 10 + (*p - '0');
      }
      if (!digits || pid == self) continue;
      std::string base = std::string("/proc/") + name;
      // The state follows the last ')' of the stat line (the name in parentheses may hold any
      // character). Z: zombie, X: dead.
      std::string stat = ReadProcFile(base + "/stat", 4096);
      size_t paren = stat.rfind(')');
      if (paren == std::string::npos || paren + 2 >= stat.size()) continue;
      char state = stat[paren + 2];
      if (state == 'Z' || state == 'X') continue;
      ProcessEntry entry;
      entry.pid = pid;
      std::string cmdline = ReadProcFile(base + "/cmdline");
      entry.exeField = cmdline.substr(0, cmdline.find('\0'));
      entry.shortName = ReadProcFile(base + "/comm", 64);
      while (!entry.shortName.empty() && entry.shortName.back() == '\n') entry.shortName.pop_back();
      out.push_back(std::move(entry));
    }
    ::closedir(dir);
    return out;
  }

  bool Terminate(int64_t pid) override {
    if (pid <= 0 || pid == ::getpid()) return false;
    return ::kill(pid_t(pid), SIGKILL) == 0;
  }
};

}  // namespace

ProcessList& SystemProcesses() {
  static LinuxProcessList list;
  return list;
}

}  // namespace hf
