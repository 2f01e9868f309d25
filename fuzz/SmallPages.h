// Included by the harnesses that decode PPMd values (blob-ppmd, vaulttable), once each.
//
// The PPMd model asks for huge pages for its tens of megabytes, and the first touch of a huge
// page clears all 2 MB of it. A fuzz input codes a few hundred symbols yet touches several such
// pages: clearing them took a third of each input's time. The fuzzing process keeps to small
// pages; libFuzzer calls this once before the first input (the replay program does not need it).
#pragma once

#if defined(__linux__)
#include <sys/prctl.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
  return 0;
}
#endif
