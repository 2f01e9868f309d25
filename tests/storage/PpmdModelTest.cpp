#include "storage/PpmdModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "platform/ByteOrder.h"
#include "storage/VTblCompress.h"
#include "storage/VTblCompressConst.h"

namespace hf {
namespace {

std::vector<uint8_t> ReadVector(const std::string& name) {
  std::ifstream f(std::string(HF_TESTDATA) + "/ppmd/" + name, std::ios::binary);
  EXPECT_TRUE(f.good()) << name;
  return {std::istreambuf_iterator<char>(f), {}};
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

// Every shared vector, both ways; the 2 MB one runs out of model memory in its first two blocks.
TEST(PpmdModelTest, EveryVectorMatchesTheReferenceCoderBothWays) {
  const std::pair<const char*, int> cases[] = {
      {"abc", clDefault},             {"abc", clMax},
      {"one_byte", clDefault},        {"one_byte", clMax},
      {"walkthrough_5k", clDefault},  {"walkthrough_5k", clMax},
      {"repetitive_200k", clDefault}, {"repetitive_200k", clMax},
      {"random_64k", clDefault},      {"random_64k", clMax},
      {"printable_2m", clDefault}};
  for (const auto& [name, level] : cases) {
    SCOPED_TRACE(std::string(name) + " level " + std::to_string(level));
    const std::vector<uint8_t> plain = ReadVector(std::string(name) + ".in");
    const std::vector<uint8_t> stored = ReadVector(std::string(name) + ".l" + std::to_string(level));
    std::vector<uint8_t> out;
    ASSERT_TRUE(PpmdCompressBlocks(plain.data(), plain.size(), level, out));
    EXPECT_EQ(out, stored);
    ASSERT_TRUE(aaDecompressBuffer(stored.data(), stored.size(), level, plain.size(), out));
    EXPECT_EQ(out, plain);
  }
}

// The engine's writer stores levels 2 and 3 exactly as the original coder does, and refuses a value
// whose blocks might make the original run out of model memory (where ours is matched to one
// stream only).
TEST(PpmdModelTest, StoredValuesAreTheReferenceStreamsOrRefused) {
  const std::pair<const char*, int> written[] = {
      {"walkthrough_5k", clDefault},  {"walkthrough_5k", clMax},
      {"repetitive_200k", clDefault}, {"repetitive_200k", clMax},
      {"random_64k", clDefault},      {"random_64k", clMax}};
  std::vector<uint8_t> out;
  for (const auto& [name, level] : written) {
    SCOPED_TRACE(std::string(name) + " level " + std::to_string(level));
    const std::vector<uint8_t> plain = ReadVector(std::string(name) + ".in");
    ASSERT_TRUE(aaCompressBuffer(plain.data(), plain.size(), level, out));
    EXPECT_EQ(out, ReadVector(std::string(name) + ".l" + std::to_string(level)));
  }
  const std::vector<uint8_t> large = ReadVector("printable_2m.in");
  for (int level : {clDefault, clMax}) {
    EXPECT_FALSE(aaCompressBuffer(large.data(), large.size(), level, out)) << level;
    EXPECT_TRUE(out.empty());
  }
  // The first 200,000 bytes of the same text stay well inside the memory.
  ASSERT_TRUE(aaCompressBuffer(large.data(), 200000, clDefault, out));
  std::vector<uint8_t> back;
  ASSERT_TRUE(aaDecompressBuffer(out.data(), out.size(), clDefault, 200000, back));
  EXPECT_TRUE(std::equal(back.begin(), back.end(), large.begin()) && back.size() == 200000);
}

TEST(PpmdModelTest, EveryVectorInputRoundTripsInBlocksOfItsLevel) {
  const struct {
    const char* name;
    int level;
    size_t blocks;
    uint32_t parameterWord;
  } cases[] = {
      {"walkthrough_5k", clDefault, 1, 0x6134},  {"walkthrough_5k", clMax, 1, 0x631F},
      {"random_64k", clDefault, 1, 0x6134},      {"random_64k", clMax, 1, 0x631F},
      {"repetitive_200k", clDefault, 1, 0x6134}, {"repetitive_200k", clMax, 1, 0x631F},
      {"printable_2m", clDefault, 3, 0x6134},    {"printable_2m", clMax, 2, 0x631F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(c.level));
    const std::vector<uint8_t> plain = ReadVector(std::string(c.name) + ".in");
    std::vector<uint8_t> stored, back;
    ASSERT_TRUE(PpmdCompressBlocks(plain.data(), plain.size(), c.level, stored));
    EXPECT_LE(stored.size(), plain.size() + plain.size() / 20 + 50);
    const std::vector<Block> blocks = Blocks(stored);
    ASSERT_EQ(blocks.size(), c.blocks);
    for (const Block& b : blocks) EXPECT_EQ(b.parameterWord, c.parameterWord);
    ASSERT_TRUE(aaDecompressBuffer(stored.data(), stored.size(), c.level, plain.size(), back));
    EXPECT_TRUE(back == plain);
  }
}

TEST(PpmdModelTest, ModelRestartsWhenItsMemoryRunsOutAndBothSidesAgree) {
  // 1 MB at order 16 fills up within the first few hundred kilobytes of varied text.
  const std::vector<uint8_t> all = ReadVector("printable_2m.in");
  const std::vector<uint8_t> plain(all.begin(), all.begin() + 300000);
  PpmdModel encoder(16, 1 << 20);
  std::vector<uint8_t> stream;
  encoder.EncodeBlock(plain.data(), plain.size(), stream);
  EXPECT_GT(encoder.restarts(), 1);

  PpmdModel decoder(16, 1 << 20);
  std::vector<uint8_t> back;
  ASSERT_TRUE(decoder.DecodeBlock(stream.data(), stream.size(), back, plain.size()));
  EXPECT_EQ(decoder.restarts(), encoder.restarts());
  EXPECT_TRUE(back == plain);
}

TEST(PpmdModelTest, EmptyInputHasNoBlocks) {
  const uint8_t none = 0;
  std::vector<uint8_t> out{1};
  ASSERT_TRUE(PpmdCompressBlocks(&none, 0, clDefault, out));
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(aaDecompressBuffer(nullptr, 0, clDefault, 0, out));
  EXPECT_TRUE(out.empty());
}

// Damaged stored forms end with EDecompressionError or a shorter value, never with a crash, a
// hang or more bytes than expected (the sanitizer build runs this too).
TEST(PpmdModelTest, DamagedBlocksNeverCrashOrOverrun) {
  const std::vector<uint8_t> plain = ReadVector("walkthrough_5k.in");
  std::vector<uint8_t> stored;
  ASSERT_TRUE(PpmdCompressBlocks(plain.data(), plain.size(), clDefault, stored));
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

}  // namespace
}  // namespace hf
