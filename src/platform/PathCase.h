// Case-insensitive lookup of file names on a case-sensitive file system.
#pragma once

#include <string>

namespace hf {

// Returns `path` when it exists as written. Otherwise walks it component by component; each
// component missing as written is replaced by an existing entry of its folder whose name equals
// it without regard to letter case (a to z, and the Latin-1 letters of UTF-8 names). The walk
// stops at the first component with no match: the rest is kept as written, so that a new file
// keeps the name it was asked for inside the folder that does exist.
std::string FindPathIgnoringCase(const std::string& path);

}  // namespace hf
