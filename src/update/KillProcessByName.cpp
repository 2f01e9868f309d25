/*
 * Checks each entry of a process snapshot against an executable name and asks the process list to
 * end every match, in snapshot order; the value returned reflects only the final attempt.
 */
#include "update/KillProcessByName.h"

#include "platform/Cp1252.h"

namespace hf {

namespace {
// Linux keeps at most this many bytes of a process's short name.
constexpr size_t kShortNameLength = 15;
}  // namespace

bool ProcessMatchesName(const ProcessEntry& entry, const std::string& exeName) {
  if (exeName.empty()) return false;
  const std::string& field = entry.exeField;
  size_t sep = field.find_last_of("\\/");
  std::string filePart = sep == std::string::npos ? field : field.substr(sep + 1);
  if (EqualsIgnoreAsciiCase(filePart, exeName) || EqualsIgnoreAsciiCase(field, exeName)) return true;
  // The short name holds at most 15 bytes, so "HintfolioDatabase.exe" is compared as
  // "HintfolioDataba"; an empty short name never matches.
  return !entry.shortName.empty() &&
         EqualsIgnoreAsciiCase(entry.shortName, std::string_view(exeName).substr(0, kShortNameLength));
}

int KillProcessByName(const std::string& exeName, ProcessList& processes) {
  int result = 0;
  for (const ProcessEntry& entry : processes.Snapshot()) {
    if (!ProcessMatchesName(entry, exeName)) continue;
    result = processes.Terminate(entry.pid) ? 1 : 0;
  }
  return result;
}

}  // namespace hf
