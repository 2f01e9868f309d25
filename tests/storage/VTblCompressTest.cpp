#include "storage/VTblCompress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "storage/VTblCompressConst.h"

namespace hf {
namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Pseudo-random bytes from a fixed seed, or repeated text when `text` is set.
std::vector<uint8_t> Sample(size_t n, bool text) {
  std::vector<uint8_t> v(n);
  uint32_t x = 12345;
  const char* phrase = "Press up, up, down, down at the title screen for 99 lives. ";
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    v[i] = text ? uint8_t(phrase[i % std::strlen(phrase)]) : uint8_t(x >> 24);
  }
  return v;
}

TEST(VTblCompressTest, LevelsZeroAndOneRoundTrip) {
  const std::vector<uint8_t> inputs[] = {Bytes("x"), Sample(1000, true), Sample(70000, false),
                                         Sample(300000, true)};
  for (const auto& in : inputs) {
    std::vector<uint8_t> stored, plain;
    ASSERT_TRUE(aaCompressBuffer(in.data(), in.size(), clNone, stored));
    EXPECT_EQ(stored, in);

    ASSERT_TRUE(aaCompressBuffer(in.data(), in.size(), clFastest, stored));
    ASSERT_GE(stored.size(), 2u);
    // A zlib stream (deflate, 32K window) whose header announces the fastest level.
    EXPECT_EQ(stored[0], 0x78);
    EXPECT_EQ(stored[1], 0x01);
    ASSERT_TRUE(aaDecompressBuffer(stored.data(), stored.size(), clFastest, in.size(), plain));
    EXPECT_EQ(plain, in);

    // Blob blocks pad the stored value: bytes after the stream are not part of it.
    stored.resize(stored.size() + 100, 0xEE);
    ASSERT_TRUE(aaDecompressBuffer(stored.data(), stored.size(), clFastest, in.size(), plain));
    EXPECT_EQ(plain, in);
  }
}

TEST(VTblCompressTest, RefusesMissingInputAndUnknownLevels) {
  std::vector<uint8_t> out{1, 2, 3};
  try {
    aaCompressBuffer(nullptr, 10, clFastest, out);
    FAIL() << "no exception";
  } catch (const ECompressionError& e) {
    EXPECT_STREQ(e.what(), kCompressNilInput);
  }
  const uint8_t in[4] = {1, 2, 3, 4};
  for (int mode : {-1, 4, 255}) {
    EXPECT_FALSE(aaCompressBuffer(in, sizeof in, mode, out)) << mode;
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(aaDecompressBuffer(in, sizeof in, mode, 4, out)) << mode;
  }
  // Level 0 is never stored compressed, so there is nothing to decompress.
  EXPECT_FALSE(aaDecompressBuffer(in, sizeof in, clNone, 4, out));
}

TEST(VTblCompressTest, DamagedZlibStreamRaisesDecompressionError) {
  const std::vector<uint8_t> in = Sample(5000, true);
  std::vector<uint8_t> stored, plain;
  ASSERT_TRUE(aaCompressBuffer(in.data(), in.size(), clFastest, stored));

  for (size_t cut = 0; cut < stored.size(); cut += 3) {
    EXPECT_THROW(aaDecompressBuffer(stored.data(), cut, clFastest, in.size(), plain),
                 EDecompressionError)
        << "cut at " << cut;
  }
  // More plain bytes than the header promises is damage too, and nothing past the limit is kept.
  try {
    aaDecompressBuffer(stored.data(), stored.size(), clFastest, in.size() - 1, plain);
    FAIL() << "no exception";
  } catch (const EDecompressionError& e) {
    EXPECT_STREQ(e.what(), kCompressionLibraryError);
  }
  std::vector<uint8_t> flipped = stored;
  flipped[flipped.size() / 2] ^= 0x55;
  EXPECT_THROW(aaDecompressBuffer(flipped.data(), flipped.size(), clFastest, in.size(), plain),
               EDecompressionError);
}

TEST(VTblCompressTest, StreamShorterThanExpectedGivesTheShorterValue) {
  // The caller compares the size with the blob header's plain size and reports the difference.
  const std::vector<uint8_t> in = Sample(100, true);
  std::vector<uint8_t> stored, plain;
  ASSERT_TRUE(aaCompressBuffer(in.data(), in.size(), clFastest, stored));
  ASSERT_TRUE(aaDecompressBuffer(stored.data(), stored.size(), clFastest, 500, plain));
  EXPECT_EQ(plain, in);
}

}  // namespace
}  // namespace hf
