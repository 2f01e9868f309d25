// Ends the running database program of the older editions by force, by executable name.
#pragma once

#include <string>

#include "platform/Processes.h"

namespace hf {

// Ends every process whose executable matches `exeName`: the file-name part of its executable
// field (after the last '\' or '/') or the whole field equals the name, letters a to z compared
// without regard to case. On Linux the kernel's short name also counts; it is cut to 15
// characters, so it is compared with the name cut likewise. Every match is ended, first to last.
// Returns the result of the last termination attempt (non-zero when it succeeded), or 0 when no
// process matched. Never ends the calling process. Shows no message.
int KillProcessByName(const std::string& exeName, ProcessList& processes = SystemProcesses());

// Whether one process entry matches the name (the rule above).
bool ProcessMatchesName(const ProcessEntry& entry, const std::string& exeName);

}  // namespace hf
