#include "platform/PathCase.h"

namespace hf {

// Windows file systems compare names without regard to case themselves.
std::string FindPathIgnoringCase(const std::string& path) { return path; }

}  // namespace hf
