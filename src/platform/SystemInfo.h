// Two figures of the running system that the relational engine's record cache and write log
// scale themselves by: a millisecond tick counter and the physical memory still available.
#pragma once

#include <cstdint>

namespace hf {

// Milliseconds since an arbitrary fixed point (system start on both platforms). Wraps around
// after about 49.7 days: callers compare ticks by unsigned difference only.
uint32_t TickCount();

// Bytes of physical memory the system could hand out now without swapping.
uint64_t AvailablePhysicalMemory();

}  // namespace hf
