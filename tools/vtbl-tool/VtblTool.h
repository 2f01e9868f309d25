// vtbl-tool's commands, callable in-process (tests run them with string streams).
//
//   vtbl-tool compress --level 1|2|3 IN OUT               the stored form of IN's bytes
//   vtbl-tool decompress --level 1|2|3 --size N IN OUT    the plain form of a stored value
//   vtbl-tool table [--password P] [--container-password P] DIR|CONTAINER TABLE
//                                                         a relational table's header, fields,
//                                                         indexes and blob files, opened
//                                                         read-only; every record and blob value
//                                                         is read and every index checked
//
// Files go through the disk file system. Each command returns the process exit code: 0 on
// success, 1 when the operation fails (a damaged stored value, unreadable files), 2 for usage
// errors.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace hf {

// Runs one command line (without the program name).
int RunVtblTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace hf
