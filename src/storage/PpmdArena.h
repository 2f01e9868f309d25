// The memory of one PPMd model: one block, aligned to 2 MB, left uninitialised.
//
// On Linux the block is mapped straight from the system rather than taken from the heap: the
// model touches only as much of its tens of megabytes as the value needs (a short value a few
// pages), the pages it never touches cost nothing, huge pages are asked for, and a page that
// cannot be read or written follows the block's end. A heap block of that size would be handed
// out and taken back whole each time (under the address sanitizer its whole shadow is written at
// both ends). Elsewhere the heap gives the block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hf {

class PpmdArena {
 public:
  explicit PpmdArena(size_t bytes);
  ~PpmdArena();
  PpmdArena(const PpmdArena&) = delete;
  PpmdArena& operator=(const PpmdArena&) = delete;

  // The block's first byte, on a 2 MB boundary; `bytes` may be used from there.
  uint8_t* data() const { return data_; }

 private:
  uint8_t* mapping_ = nullptr;
  size_t mappingSize_ = 0;
  uint8_t* data_ = nullptr;
};

}  // namespace hf
