#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "platform/ByteOrder.h"
#include "storage/PpmdModel.h"
#include "storage/VTblCompress.h"
#include "storage/VTblCompressConst.h"

namespace hf {
namespace {

// Unoptimised and instrumented, the megabyte inputs take minutes: the sanitizer build leaves them
// to the release suite and runs the same memory paths on the smaller inputs (the restart test).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

// `path` below the test data folder.
std::vector<uint8_t> ReadVector(const std::string& path) {
  std::ifstream f(std::string(HF_TESTDATA) + "/" + path, std::ios::binary);
  EXPECT_TRUE(f.good()) << path;
  return {std::istreambuf_iterator<char>(f), {}};
}

// Stores `base`.in at `level` and expects `base`.l<level> byte for byte, then reads that back.
void ExpectReferenceBothWays(const std::string& base, int level) {
  const std::vector<uint8_t> plain = ReadVector(base + ".in");
  const std::vector<uint8_t> stored = ReadVector(base + ".l" + std::to_string(level));
  std::vector<uint8_t> out;
  ASSERT_TRUE(aaCompressBuffer(plain.data(), plain.size(), level, out));
  EXPECT_TRUE(out == stored) << "stored form differs";
  ASSERT_TRUE(aaDecompressBuffer(stored.data(), stored.size(), level, plain.size(), out));
  EXPECT_TRUE(out == plain) << "read-back value differs";
}

struct Block {
  int32_t coded;
  uint32_t parameterWord;
};

// The block headers of a stored form, checked to tile it exactly.
std::vector<Block> Blocks(const std::vector<uint8_t>& stored) {
  std::vector<Block> blocks;
  size_t pos = 0;
  while (pos + 8 <= stored.size()) {
    Block b{GetI32(&stored[pos]), GetU32(&stored[pos + 4])};
    blocks.push_back(b);
    pos += 4 + size_t(b.coded);
  }
  EXPECT_EQ(pos, stored.size());
  return blocks;
}

// The named vectors of both shared sets, each at its levels. The `fill` inputs and the first two
// blocks of `printable_2m` run the model memory out in mid-block: each restarts at its own point,
// after the reserve was handed out at its own point.
struct NamedVector {
  const char* path;
  int level;
};
const NamedVector kNamedVectors[] = {
    {"ppmd/abc", clDefault},
    {"ppmd/abc", clMax},
    {"ppmd/one_byte", clDefault},
    {"ppmd/one_byte", clMax},
    {"ppmd/walkthrough_5k", clDefault},
    {"ppmd/walkthrough_5k", clMax},
    {"ppmd/random_64k", clDefault},
    {"ppmd/random_64k", clMax},
    {"ppmd/repetitive_200k", clDefault},
    {"ppmd/repetitive_200k", clMax},
    {"ppmd/printable_2m", clDefault},
    {"ppmd2/start_k_zeros5", clDefault},
    {"ppmd2/start_k_zeros5", clMax},
    {"ppmd2/start_k_zeros16", clDefault},
    {"ppmd2/start_k_zeros16", clMax},
    {"ppmd2/start_zero_km_zeros3_k", clDefault},
    {"ppmd2/start_zero_km_zeros3_k", clMax},
    {"ppmd2/start_zero_km_zeros14_k", clDefault},
    {"ppmd2/start_zero_km_zeros14_k", clMax},
    {"ppmd2/suffix_order_l2", clDefault},
    {"ppmd2/suffix_order_l2", clMax},
    {"ppmd2/suffix_order_l3", clDefault},
    {"ppmd2/suffix_order_l3", clMax},
    {"ppmd2/see_mean_l3", clDefault},
    {"ppmd2/see_mean_l3", clMax},
    {"ppmd2/records_96k", clDefault},
    {"ppmd2/records_96k", clMax},
    {"ppmd2/shiplog_300k", clDefault},
    {"ppmd2/shiplog_300k", clMax},
    {"ppmd2/l2fill_lines80", clDefault},
    {"ppmd2/l2fill_lines80", clMax},
    {"ppmd2/l2fill_lines90", clDefault},
    {"ppmd2/l2fill_lines90", clMax},
    {"ppmd2/l2fill_alpha100", clDefault},
    {"ppmd2/l2fill_alpha100", clMax},
    {"ppmd2/l2fill_alpha128", clDefault},
    {"ppmd2/l2fill_alpha128", clMax},
    {"ppmd2/l3fill_abc50", clDefault},
    {"ppmd2/l3fill_abc50", clMax},
    {"ppmd2/l3fill_acg120", clDefault},
    {"ppmd2/l3fill_acg120", clMax},
    {"ppmd2/l3fill_pm20", clDefault},
    {"ppmd2/l3fill_pm20", clMax},
};

class PpmdReferenceVector : public testing::TestWithParam<NamedVector> {};

TEST_P(PpmdReferenceVector, IsStoredAndReadLikeTheReferenceCoder) {
  if (kSanitizerBuild &&
      std::filesystem::file_size(std::string(HF_TESTDATA) + "/" + GetParam().path + ".in") > 100000)
    GTEST_SKIP() << "large vector: run by the release suite";
  ExpectReferenceBothWays(GetParam().path, GetParam().level);
}

INSTANTIATE_TEST_SUITE_P(BothSets, PpmdReferenceVector, testing::ValuesIn(kNamedVectors),
                         [](const testing::TestParamInfo<NamedVector>& info) {
                           std::string name = info.param.path;
                           name = name.substr(name.find('/') + 1);
                           return name + "_l" + std::to_string(info.param.level);
                         });

// The 204 bulk inputs (1 byte to 20 KB of many kinds), each at both levels. Each is one block:
// its stream is coded and decoded by one model per level, as the engine's blocks are.
TEST(PpmdModelTest, EveryBulkInputMatchesTheReferenceCoderAtBothLevels) {
  std::vector<std::string> bases;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(HF_TESTDATA) + "/ppmd2/bulk"))
    if (entry.path().extension() == ".in")
      bases.push_back("ppmd2/bulk/" + entry.path().stem().string());
  std::sort(bases.begin(), bases.end());
  ASSERT_EQ(bases.size(), 204u);
  struct {
    int level;
    PpmdModel model;
  } levels[] = {{clDefault, {5, 20 << 20, 819200}}, {clMax, {16, 50 << 20, 1638400}}};
  for (const std::string& base : bases) {
    const std::vector<uint8_t> plain = ReadVector(base + ".in");
    for (auto& [level, model] : levels) {
      SCOPED_TRACE(base + " level " + std::to_string(level));
      const std::vector<uint8_t> stored = ReadVector(base + ".l" + std::to_string(level));
      ASSERT_GT(stored.size(), 8u);
      const std::vector<uint8_t> stream(stored.begin() + 8, stored.end());
      std::vector<uint8_t> out;
      model.EncodeBlock(plain.data(), plain.size(), out);
      EXPECT_TRUE(out == stream) << "stream differs";
      out.clear();
      ASSERT_TRUE(model.DecodeBlock(stream.data(), stream.size(), out, plain.size()));
      EXPECT_TRUE(out == plain) << "decoded value differs";
    }
  }
}

// A value is cut into blocks of its level's size, each with the level's parameter word; a value of
// exactly k blocks has no empty block after them (the fill vectors are exactly one level 3 block).
TEST(PpmdModelTest, ValuesAreCutIntoBlocksOfTheirLevel) {
  const struct {
    int level;
    size_t blockSize;
    uint32_t word;
  } levels[] = {{clDefault, 819200, 0x6134}, {clMax, 1638400, 0x631F}};
  for (const auto& c : levels) {
    SCOPED_TRACE(c.level);
    const std::vector<uint8_t> plain(2 * c.blockSize + 1, 0);
    std::vector<uint8_t> stored, back;
    ASSERT_TRUE(aaCompressBuffer(plain.data(), plain.size(), c.level, stored));
    const std::vector<Block> blocks = Blocks(stored);
    ASSERT_EQ(blocks.size(), 3u);
    for (const Block& b : blocks) EXPECT_EQ(b.parameterWord, c.word);
    ASSERT_TRUE(aaDecompressBuffer(stored.data(), stored.size(), c.level, plain.size(), back));
    EXPECT_TRUE(back == plain);
    // The same blocks decoded one by one give the block size each, then the single last byte.
    size_t pos = 0;
    for (size_t expected : {c.blockSize, c.blockSize, size_t(1)}) {
      const size_t length = 4 + size_t(GetI32(&stored[pos]));
      ASSERT_TRUE(aaDecompressBuffer(&stored[pos], length, c.level, plain.size(), back));
      EXPECT_EQ(back.size(), expected);
      pos += length;
    }
  }
}

TEST(PpmdModelTest, ModelRestartsWhenItsMemoryRunsOutAndBothSidesAgree) {
  // 1 MB at order 16 fills up (reserve handed out, free blocks split) within the first few
  // hundred kilobytes of varied text.
  const std::vector<uint8_t> all = ReadVector("ppmd/printable_2m.in");
  const std::vector<uint8_t> plain(all.begin(), all.begin() + 300000);
  PpmdModel encoder(16, 1 << 20, 300000);
  std::vector<uint8_t> stream;
  encoder.EncodeBlock(plain.data(), plain.size(), stream);
  EXPECT_GT(encoder.restarts(), 1);

  PpmdModel decoder(16, 1 << 20, 300000);
  std::vector<uint8_t> back;
  ASSERT_TRUE(decoder.DecodeBlock(stream.data(), stream.size(), back, plain.size()));
  EXPECT_EQ(decoder.restarts(), encoder.restarts());
  EXPECT_TRUE(back == plain);
}

TEST(PpmdModelTest, EmptyInputHasNoBlocks) {
  const uint8_t none = 0;
  std::vector<uint8_t> out{1};
  ASSERT_TRUE(aaCompressBuffer(&none, 0, clDefault, out));
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(aaDecompressBuffer(nullptr, 0, clDefault, 0, out));
  EXPECT_TRUE(out.empty());
}

// Damaged stored forms end with EDecompressionError or a shorter value, never with a crash, a
// hang or more bytes than expected (the sanitizer build runs this too).
TEST(PpmdModelTest, DamagedBlocksNeverCrashOrOverrun) {
  const std::vector<uint8_t> plain = ReadVector("ppmd/walkthrough_5k.in");
  std::vector<uint8_t> stored;
  ASSERT_TRUE(aaCompressBuffer(plain.data(), plain.size(), clDefault, stored));
  std::vector<uint8_t> out;
  auto decode = [&](const std::vector<uint8_t>& damaged, size_t expected) {
    try {
      if (aaDecompressBuffer(damaged.data(), damaged.size(), clDefault, expected, out)) {
        EXPECT_LE(out.size(), expected);
      }
      return true;
    } catch (const EDecompressionError& e) {
      EXPECT_STREQ(e.what(), kCompressionLibraryError);
      return false;
    }
  };

  // Truncations: every cut inside the block header or its stream is refused.
  for (size_t cut = 1; cut < stored.size(); cut += cut < 16 ? 1 : 97)
    EXPECT_FALSE(decode(std::vector<uint8_t>(stored.begin(), stored.begin() + cut), plain.size()))
        << "cut " << cut;
  // A wrong parameter word, a length past the end, a length below the smallest stream.
  for (auto [offset, value] : {std::pair{4, 0x35}, {3, 0x7F}, {0, 0x07}}) {
    std::vector<uint8_t> bad = stored;
    if (offset == 0) {
      PutI32(bad.data(), value);
    } else {
      bad[offset] = uint8_t(value);
    }
    EXPECT_FALSE(decode(bad, plain.size())) << "header byte " << offset;
  }
  // More plain bytes than expected.
  EXPECT_FALSE(decode(stored, plain.size() - 1));
  // Byte flips and garbage inside the stream.
  uint32_t x = 2024;
  for (int i = 0; i < 150; ++i) {
    std::vector<uint8_t> bad = stored;
    x = x * 1664525u + 1013904223u;
    size_t at = 8 + (x >> 8) % (bad.size() - 8);
    bad[at] ^= uint8_t(1 + (x >> 24) % 255);
    if (i % 10 == 0)
      for (size_t k = at; k < bad.size() && k < at + 64; ++k) bad[k] = uint8_t(k * 37 + i);
    decode(bad, plain.size());
  }
}

// A stream that decodes to more plain bytes than a block holds is damaged, even when the value
// may be longer: a block never holds more than its level's block size.
TEST(PpmdModelTest, BlockDecodingStopsAtTheBlockSize) {
  const std::vector<uint8_t> plain(5000, 'x');
  PpmdModel model(5, 1 << 20, 5000);
  std::vector<uint8_t> stream, back;
  model.EncodeBlock(plain.data(), plain.size(), stream);
  PpmdModel small(5, 1 << 20, 4999);
  EXPECT_FALSE(small.DecodeBlock(stream.data(), stream.size(), back, 1 << 20));
  back.clear();
  EXPECT_TRUE(model.DecodeBlock(stream.data(), stream.size(), back, 1 << 20));
  EXPECT_TRUE(back == plain);
}

}  // namespace
}  // namespace hf
