// Shared by the harnesses: one fuzz input cut into several files.
//
// The input starts with one little-endian uint32 length per file except the last; the files'
// bytes follow one after another, and the last file takes whatever remains. A length running past
// the end is cut at the end. tools: fuzz/pack.py makes such inputs from real files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hf::fuzz {

inline std::vector<std::vector<uint8_t>> SplitInput(const uint8_t* data, size_t size,
                                                    size_t files) {
  std::vector<std::vector<uint8_t>> out(files);
  size_t header = 4 * (files - 1);
  if (size < header) return out;
  size_t at = header;
  for (size_t i = 0; i < files; ++i) {
    size_t length = size - at;
    if (i + 1 < files) {
      const uint8_t* p = data + 4 * i;
      size_t want = size_t(p[0]) | size_t(p[1]) << 8 | size_t(p[2]) << 16 | size_t(p[3]) << 24;
      if (want < length) length = want;
    }
    out[i].assign(data + at, data + at + length);
    at += length;
  }
  return out;
}

}  // namespace hf::fuzz
