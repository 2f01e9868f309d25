#include "storage/VTblCompress.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "platform/ByteOrder.h"
#include "storage/PpmdModel.h"
#include "storage/VTblCompressConst.h"

namespace hf {
namespace {

// The two PPMd levels: model memory, model order and the plain bytes one block holds.
struct PpmdLevel {
  uint32_t memoryMb;
  int order;
  size_t blockSize;
};
constexpr PpmdLevel kPpmdLevels[2] = {{20, 5, 819200}, {50, 16, 1638400}};

uint32_t ParameterWord(const PpmdLevel& level) {
  return ((level.memoryMb - 1) << 4) | uint32_t(level.order - 1) | 0x6000u;
}

bool ZlibCompress(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
  if (n > std::numeric_limits<uLong>::max()) throw ECompressionError(kCompressionLibraryError);
  uLongf bound = compressBound(uLong(n));
  out.resize(bound);
  if (compress2(out.data(), &bound, in, uLong(n), 1) != Z_OK)
    throw ECompressionError(kCompressionLibraryError);
  out.resize(bound);
  return true;
}

// Inflates one zlib stream, producing at most `expected` bytes. Bytes after the stream's end are
// ignored (stored values are padded to whole blocks). The output grows as bytes arrive, so a
// damaged size never reserves memory up front.
bool ZlibDecompress(const uint8_t* in, size_t n, size_t expected, std::vector<uint8_t>& out) {
  out.clear();
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw EDecompressionError(kCompressionLibraryError);
  uint8_t chunk[64 * 1024];
  size_t inPos = 0;
  int rc = Z_OK;
  for (;;) {
    // zlib counts in 32 bits: feed at most 1 GiB per step.
    size_t inChunk = std::min<size_t>(n - inPos, size_t(1) << 30);
    zs.next_in = const_cast<Bytef*>(in + inPos);
    zs.avail_in = uInt(inChunk);
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    size_t consumed = inChunk - zs.avail_in;
    size_t produced = sizeof chunk - zs.avail_out;
    inPos += consumed;
    if (produced > expected - out.size()) {
      rc = Z_DATA_ERROR;  // more plain bytes than the value holds
      break;
    }
    out.insert(out.end(), chunk, chunk + produced);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    if (consumed == 0 && produced == 0) {
      rc = Z_DATA_ERROR;  // the input ended inside the stream
      break;
    }
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) {
    out.clear();
    throw EDecompressionError(kCompressionLibraryError);
  }
  return true;
}

bool PpmdCompress(const PpmdLevel& level, const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
  if (n > size_t(std::numeric_limits<int32_t>::max()))
    throw ECompressionError(kCompressionLibraryError);
  // The result must fit the buffer the stored form was always given: input + input / 20 + 50.
  const size_t limit = n + n / 20 + 50;
  out.clear();
  if (n == 0) return true;
  PpmdModel model(level.order, level.memoryMb << 20, uint32_t(level.blockSize));
  out.reserve(limit);
  for (size_t pos = 0; pos < n; pos += level.blockSize) {
    const size_t count = std::min(level.blockSize, n - pos);
    // The block header goes in front of the stream once the stream's length is known.
    const size_t at = out.size();
    out.resize(at + 8);
    model.EncodeBlock(in + pos, count, out);
    if (out.size() > limit) {
      out.clear();
      return false;
    }
    PutI32(out.data() + at, int32_t(out.size() - at - 4));
    PutU32(out.data() + at + 4, ParameterWord(level));
  }
  return true;
}

// Decodes block after block; the plain bytes never exceed `expected`.
bool PpmdDecompress(const PpmdLevel& level, const uint8_t* in, size_t n, size_t expected,
                    std::vector<uint8_t>& out) {
  out.clear();
  if (n == 0) return true;
  PpmdModel model(level.order, level.memoryMb << 20, uint32_t(level.blockSize));
  // Room for one block up front (a damaged plain size cannot ask for more); later blocks grow it.
  out.reserve(std::min(expected, level.blockSize));
  size_t pos = 0;
  while (pos < n) {
    if (n - pos < 8) throw EDecompressionError(kCompressionLibraryError);
    const int32_t coded = GetI32(in + pos);
    if (coded < 8 || size_t(coded) > n - pos - 4 || GetU32(in + pos + 4) != ParameterWord(level))
      throw EDecompressionError(kCompressionLibraryError);
    if (!model.DecodeBlock(in + pos + 8, size_t(coded) - 4, out, expected - out.size())) {
      out.clear();
      throw EDecompressionError(kCompressionLibraryError);
    }
    pos += 4 + size_t(coded);
  }
  return true;
}

}  // namespace

bool aaCompressBuffer(const uint8_t* inBuf, size_t inSize, int mode, std::vector<uint8_t>& outBuf) {
  outBuf.clear();
  if (inBuf == nullptr) throw ECompressionError(kCompressNilInput);
  switch (mode) {
    case clNone:
      outBuf.assign(inBuf, inBuf + inSize);
      return true;
    case clFastest:
      return ZlibCompress(inBuf, inSize, outBuf);
    case clDefault:
    case clMax:
      return PpmdCompress(kPpmdLevels[mode - clDefault], inBuf, inSize, outBuf);
    default:
      return false;
  }
}

bool aaDecompressBuffer(const uint8_t* inBuf, size_t inSize, int mode, size_t expectedSize,
                        std::vector<uint8_t>& outBuf) {
  outBuf.clear();
  if (inBuf == nullptr && inSize != 0) throw EDecompressionError(kCompressionLibraryError);
  static const uint8_t kEmpty = 0;
  if (inBuf == nullptr) inBuf = &kEmpty;
  switch (mode) {
    case clFastest:
      return ZlibDecompress(inBuf, inSize, expectedSize, outBuf);
    case clDefault:
    case clMax:
      return PpmdDecompress(kPpmdLevels[mode - clDefault], inBuf, inSize, expectedSize, outBuf);
    default:
      return false;
  }
}

}  // namespace hf
