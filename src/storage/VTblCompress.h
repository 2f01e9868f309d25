// Compression of blob values: the four stored forms a table's blob compression level selects.
//
//   level 0 clNone     the value itself
//   level 1 clFastest  one zlib stream (deflate at compression level 1)
//   level 2 clDefault  PPMd variant G blocks: 20 MB model memory, order 5, 819,200 input bytes each
//   level 3 clMax      PPMd variant G blocks: 50 MB model memory, order 16, 1,638,400 input bytes
//   each
//
// A PPMd block is an int32 (little-endian) byte count of its coded data, then that data: the 32-bit
// parameter word ((memory in MB - 1) << 4 | (order - 1) | 0x6000) and the range-coded stream, which
// ends with the coder's end-of-data escape and flush. Each block codes with a freshly started
// model. docs/formats/blob-compression.md describes the stored forms byte by byte.
//
// Called by the relational engine's blob code (reading and writing blob values, the compressed blob
// information file) and by vtbl-tool. Stateless and thread-safe: every call owns its model memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace hf {

enum TCompressionLevel : uint8_t { clNone = 0, clFastest = 1, clDefault = 2, clMax = 3 };

// Failures inside the compressor and the decompressor (a damaged stored value, a zlib failure).
class ECompressionError : public std::runtime_error {
 public:
  explicit ECompressionError(const std::string& what) : std::runtime_error(what) {}
};
class EDecompressionError : public std::runtime_error {
 public:
  explicit EDecompressionError(const std::string& what) : std::runtime_error(what) {}
};

// Stores `inSize` bytes of `inBuf` in the form of compression level `mode` into `outBuf`
// (replaced). Returns false, leaving `outBuf` empty, when `mode` is outside 0-3 and when the result
// does not fit the result buffer (levels 2 and 3: inSize + inSize / 20 + 50 bytes). Throws
// ECompressionError(kCompressNilInput) when `inBuf` is null, ECompressionError("error") when zlib
// fails.
bool aaCompressBuffer(const uint8_t* inBuf, size_t inSize, int mode, std::vector<uint8_t>& outBuf);

// Turns the stored form `inBuf` of level `mode` back into plain bytes in `outBuf` (replaced); never
// produces more than `expectedSize` bytes. Returns false when `mode` is not 1-3 (level 0 is never
// stored compressed). A stored form that ends cleanly after fewer bytes gives a shorter `outBuf`:
// the caller compares the size. Throws EDecompressionError("error") for a damaged stored form
// (broken or truncated stream, block lengths beyond the input, a wrong parameter word, more plain
// bytes than expected). Requires: inBuf != nullptr or inSize == 0.
bool aaDecompressBuffer(const uint8_t* inBuf, size_t inSize, int mode, size_t expectedSize,
                        std::vector<uint8_t>& outBuf);

}  // namespace hf
