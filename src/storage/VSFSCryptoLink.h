// Temporary link to the cipher, password and collation units: includes them when they are present
// and otherwise offers the few calls the container makes, without encryption.
#pragma once

#if __has_include("storage/VTblCipher.h") && __has_include("storage/VSFSPassword.h") && \
    __has_include("storage/VTblStrFunc.h")
#include "storage/VSFSPassword.h"
#include "storage/VTblCipher.h"
#include "storage/VTblStrFunc.h"
// Defined only when all three units are found; the fallback below leaves it undefined, so other
// code can test for it.
#define HF_VSFS_HAS_CIPHER 1
#else
#include <array>
#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace hf {
// Folds the data into one XOR of little-endian 32-bit words; when length is not a multiple of four
// the last one to three bytes add nothing, and zero length gives 0.
inline uint32_t PageXorChecksum(const void* data, size_t length) {
  auto* p = static_cast<const uint8_t*>(data);
  uint32_t sum = 0;
  for (size_t i = 0; i + 4 <= length; i += 4)
    sum ^= uint32_t(p[i]) | uint32_t(p[i + 1]) << 8 | uint32_t(p[i + 2]) << 16 |
           uint32_t(p[i + 3]) << 24;
  return sum;
}
// Bitwise CRC-16 with the reflected polynomial 0xA001 and a starting value of zero, taking the low
// bit of each byte first; empty input gives 0.
inline uint16_t Crc16Arc(const void* data, size_t length) {
  auto* p = static_cast<const uint8_t*>(data);
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
  }
  return crc;
}
inline std::array<uint8_t, 172> MakePasswordRecord(std::string_view, std::string_view = {},
                                                   std::string_view = {}) {
  throw std::runtime_error("encryption not available");
}
inline bool UnlockPasswordRecord(const uint8_t*, std::string_view, std::string*) { return false; }
// Without the cipher both page calls succeed only for type 0, leaving the bytes unchanged; any
// other type reports failure.
inline bool EncryptPageData(uint8_t*, size_t, int type, std::string_view) { return type == 0; }
inline bool DecryptPageData(uint8_t*, size_t, int type, std::string_view) { return type == 0; }
inline int CollateCompareIgnoreCase(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int x = std::toupper(uint8_t(a[i])), y = std::toupper(uint8_t(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}
}  // namespace hf
#endif
