/*
 * Reserves one PPMd model's memory and hands out its first 2 MB-aligned byte. On Linux an
 * anonymous mapping is oversized so the start can move up to a 2 MB boundary, everything past the
 * used pages is made inaccessible, and huge pages are requested. Elsewhere an oversized heap array
 * is aligned the same way.
 */
#include "storage/PpmdArena.h"

#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace hf {
namespace {

constexpr size_t kHugePage = size_t(2) << 20;

}  // namespace

#if defined(__linux__)

PpmdArena::PpmdArena(size_t bytes) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  // The size is rounded up to whole pages: 10,000 bytes with 4,096-byte pages gives 12,288.
  const size_t used = (bytes + page - 1) / page * page;
  // Room to move the start to a 2 MB boundary, and one guard page after the end.
  mappingSize_ = used + kHugePage + page;
  void* m = mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  mapping_ = static_cast<uint8_t*>(m);
  const uintptr_t at = reinterpret_cast<uintptr_t>(mapping_);
  // If the mapping starts 4 KB past a boundary, the start moves forward 2 MB − 4 KB. The outer
  // modulo keeps an already aligned start in place.
  data_ = mapping_ + (kHugePage - at % kHugePage) % kHugePage;
  uint8_t* end = data_ + used;
  mprotect(end, size_t(mapping_ + mappingSize_ - end), PROT_NONE);
  // Only whole 2 MB stretches are advised, so a block under 2 MB gets length 0.
  madvise(data_, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
}

PpmdArena::~PpmdArena() {
  munmap(mapping_, mappingSize_);
}

#else

PpmdArena::PpmdArena(size_t bytes) {
  mappingSize_ = bytes + kHugePage;
  mapping_ = new uint8_t[mappingSize_];
  data_ = mapping_ + (kHugePage - reinterpret_cast<uintptr_t>(mapping_) % kHugePage) % kHugePage;
}

PpmdArena::~PpmdArena() {
  delete[] mapping_;
}

#endif

}  // namespace hf
