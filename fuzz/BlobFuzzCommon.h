// Shared by the blob decoder harnesses: the input is a uint32 little-endian plain size (the size
// the blob's header promises, below `maxPlain`, a power of two) followed by the stored form. The
// cut bounds the work one input can ask for: a damaged stream decodes until it has made that many
// bytes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "storage/VTblCompress.h"

namespace hf::fuzz {

inline void DecompressBlob(const uint8_t* data, size_t size, int mode, size_t maxPlain) {
  if (size < 4) return;
  size_t expected =
      size_t(data[0]) | size_t(data[1]) << 8 | size_t(data[2]) << 16 | size_t(data[3]) << 24;
  expected &= maxPlain - 1;
  std::vector<uint8_t> plain;
  try {
    hf::aaDecompressBuffer(data + 4, size - 4, mode, expected, plain);
  } catch (const hf::EDecompressionError&) {
    return;
  }
  if (plain.size() > expected) std::abort();  // never more than the header promises
}

}  // namespace hf::fuzz
