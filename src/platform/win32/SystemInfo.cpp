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

}  // namespace hf
