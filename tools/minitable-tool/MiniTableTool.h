// minitable-tool: make, dump and check flat-file tables from the command line.
//
//   minitable-tool dump TABLE [--index NAME]   one JSON object per record, in that index's order
//                                              (default index 0)
//   minitable-tool check TABLE                 verify every on-disk invariant; print each problem;
//                                              exit 1 when there is any
//   make, insert, edit, delete, locate         write through the record engine (ToolWrite.h)
//
// TABLE is the definition file's path. The tool opens tables read-only and denies no one.
// RunMiniTableTool is the whole tool; main() only hands it the arguments, the streams and the disk,
// so that tests run it in-process on a memory file system.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace hf {

inline constexpr char kToolUsage[] =
    "usage: minitable-tool dump TABLE [--index NAME]\n"
    "       minitable-tool check TABLE\n";  // followed by kToolWriteUsage
inline constexpr char kToolCheckClean[] = "%s: no problems found";
inline constexpr char kToolCheckProblems[] = "%s: %s problems found";

// Wrong usage: one line on `err` naming the problem (and the command's usage when `command` is
// one); answers the exit code 2.
int ToolUsageError(std::ostream& err, const std::string& command, const std::string& problem);

// Exit codes: 0 success (check: no problem), 1 failure (check: problems found), 2 usage.
// --help prints the usage on `out`, --version the version.
int RunMiniTableTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                     FileSystem& fs);

}  // namespace hf
