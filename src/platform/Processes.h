// The running processes: a snapshot of them and forced ending. Used to end the older database
// programs before an update (KillProcessByName, in update/).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hf {

struct ProcessEntry {
  int64_t pid = 0;
  // The executable's path or name as the system lists it. Linux: argv[0] from
  // /proc/PID/cmdline, which Wine sets to the Windows path ("C:\Games\Hfd0401.exe"). Windows: the
  // tool-help entry's executable field.
  std::string exeField;
  // Linux only: /proc/PID/comm, the kernel's short name, cut to 15 bytes ("" elsewhere).
  std::string shortName;
};

class ProcessList {
 public:
  virtual ~ProcessList() = default;
  // Every running process except this one; zombies (already ended) are left out.
  virtual std::vector<ProcessEntry> Snapshot() = 0;
  // Ends the process at once (SIGKILL on Linux, TerminateProcess with exit code 0 on Windows);
  // true when the system accepted.
  virtual bool Terminate(int64_t pid) = 0;
};

// The processes of this machine.
ProcessList& SystemProcesses();

}  // namespace hf
