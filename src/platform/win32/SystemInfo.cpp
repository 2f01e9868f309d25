#include "platform/SystemInfo.h"

#include <windows.h>

namespace hf {

uint32_t TickCount() {
  return uint32_t(::GetTickCount());
}

uint64_t AvailablePhysicalMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return 0;
  return uint64_t(status.ullAvailPhys);
}

std::tm LocalTime(std::time_t when) {
  std::tm local{};
  const __time64_t t = when;
  ::_localtime64_s(&local, &t);
  return local;
}

int64_t UtcOffsetSeconds(std::time_t when) {
  // The local calendar time read back as if it were UTC is ahead of `when` by the offset.
  std::tm local = LocalTime(when);
  return int64_t(::_mkgmtime64(&local)) - int64_t(when);
}

std::string UserLocaleName() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  if (::GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) <= 0) return {};
  // Locale names are ASCII ("de-DE"); ICU's form separates the parts with '_'.
  std::string out;
  for (const wchar_t* c = name; *c != 0; ++c) out += *c == L'-' ? '_' : char(*c);
  return out;
}

}  // namespace hf
