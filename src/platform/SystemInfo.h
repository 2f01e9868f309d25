// What the running system says about itself: the two figures that the relational engine's record
// cache and write log scale themselves by (a millisecond tick counter and the physical memory still
// available), the local time, and the user's locale.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace hf {

// Milliseconds since an arbitrary fixed point (system start on both platforms). Wraps around
// after about 49.7 days: callers compare ticks by unsigned difference only.
uint32_t TickCount();

// Bytes of physical memory the system could hand out now without swapping.
uint64_t AvailablePhysicalMemory();

// The local calendar time of `when`, by the system's time-zone rules (daylight saving included).
std::tm LocalTime(std::time_t when);

// Seconds by which the local time of `when` is ahead of UTC (negative west of Greenwich).
int64_t UtcOffsetSeconds(std::time_t when);

// The user's locale as the system states it, in ICU's form ("de_DE", "de_DE.UTF-8"); "" when the
// system states none. Linux: LC_ALL, LC_COLLATE or LANG, the first one set. Windows: the user's
// locale in the system settings.
std::string UserLocaleName();

}  // namespace hf
