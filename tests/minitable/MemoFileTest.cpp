// The memo file: chains across blocks, rewrite in place, freeing, the free chain, compaction, and
// damaged files.
#include <gtest/gtest.h>

#include <map>
#include <numeric>

#include "minitable/usMiniTbEng.h"
#include "platform/ByteOrder.h"

namespace hf {
namespace {

constexpr int32_t B = 512;
constexpr int32_t P = B - 24;
const char* kPath = "/t/memo.blb";

// Stands in for the table: remembers which record references which first block.
class FakeOwners : public BlobOwnerSink {
 public:
  std::map<std::pair<int32_t, int32_t>, int32_t> refs;  // (record, field) -> first block
  bool HasMemoReference(int32_t recNo, int32_t field, int32_t offset) override {
    auto it = refs.find({recNo, field});
    return it != refs.end() && it->second == offset;
  }
  void SetMemoReference(int32_t recNo, int32_t field, int32_t offset) override {
    refs[{recNo, field}] = offset;
  }
};

std::vector<uint8_t> Bytes(int32_t n, uint8_t seed) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) v[size_t(i)] = uint8_t(seed + i * 7);
  return v;
}

class MemoFileTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeEmpty(); }

  void MakeEmpty() {
    std::vector<uint8_t> block0(B, 0);
    PutI32(block0.data(), B);
    PutI32(block0.data() + 4, -1);
    OpenOptions o{FileAccess::ReadWrite, FileShare::DenyNone, FileCreation::CreateAlways};
    fs_.Open(kPath, o)->WriteAt(0, block0.data(), block0.size());
  }

  std::vector<uint8_t>& Disk() { return fs_.Contents(kPath); }
  TBlobFile::ValueHeader HeaderOnDisk(int32_t block) {
    const uint8_t* p = Disk().data() + block;
    return {GetI32(p), GetI32(p + 4), GetI32(p + 8), GetI32(p + 12), GetI32(p + 16), GetI32(p + 20)};
  }
  // The free chain as it stands on disk, from block 0 through every free block's offset 16.
  std::vector<int32_t> FreeChainOnDisk() {
    std::vector<int32_t> chain;
    int32_t off = GetI32(Disk().data() + 4);
    while (off > 0 && chain.size() < 1000) {
      chain.push_back(off);
      EXPECT_LT(HeaderOnDisk(off).used, 0) << "listed block " << off << " is not free";
      off = HeaderOnDisk(off).total;
    }
    return chain;
  }
  // Every block of a chain, in chain order.
  std::vector<int32_t> Chain(int32_t first) {
    std::vector<int32_t> blocks;
    for (int32_t b = first; b != -1 && blocks.size() < 1000; b = HeaderOnDisk(b).next)
      blocks.push_back(b);
    return blocks;
  }

  MemoryFileSystem fs_;
  FakeOwners owners_;
  TBlobFile memo_;
};

TEST_F(MemoFileTest, ValuesSpanBlocksWithUsedCountsTotalsAndZeroPadding) {
  struct Case {
    int32_t length;
    std::vector<int32_t> used;
  };
  const Case cases[] = {{1000, {P, P, 24}}, {976, {P, P}}, {1, {1}}, {P, {P}}, {P + 1, {P, 1}}};
  memo_.Open(fs_, kPath, true, &owners_);
  int32_t owner = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    auto data = Bytes(c.length, uint8_t(owner));
    int32_t first = memo_.WriteValue(data.data(), c.length, owner, 3);
    auto blocks = Chain(first);
    ASSERT_EQ(blocks.size(), c.used.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      auto h = HeaderOnDisk(blocks[i]);
      EXPECT_EQ(h.used, c.used[i]);
      EXPECT_EQ(h.total, c.length);
      EXPECT_EQ(h.field, 3);
      EXPECT_EQ(h.owner, i == 0 ? owner : -1);
      EXPECT_EQ(h.prev, i == 0 ? -1 : blocks[i - 1]);
    }
    // The last block's payload after its used bytes is zero.
    const uint8_t* tail = Disk().data() + blocks.back() + 24 + c.used.back();
    EXPECT_TRUE(std::all_of(tail, tail + (P - c.used.back()), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(memo_.ReadValue(first), data);
    ++owner;
  }
  EXPECT_EQ(memo_.WriteValue(nullptr, 0, 9, 3), -1);  // an empty value takes no block
  EXPECT_EQ(FreeChainOnDisk(), memo_.FreeBlocks());
  EXPECT_EQ(Disk().size() % B, 0u);
}

// Another writer may leave blocks that are not full before a chain's last one: the value is the
// used bytes of each block in turn, whether the blocks follow each other in the file or not.
TEST_F(MemoFileTest, BlocksNotFullInsideAChainReadAsTheirUsedBytes) {
  memo_.Open(fs_, kPath, true, &owners_);
  auto data = Bytes(6 * P, 5);
  const int32_t first = memo_.WriteValue(data.data(), 6 * P, 1, 0);
  const auto blocks = Chain(first);
  ASSERT_EQ(blocks.size(), 6u);
  ASSERT_EQ(blocks.back(), first + 5 * B);  // one run
  const int32_t used[] = {P - 10, P, 3, P, P, 7};
  std::vector<uint8_t> expected;
  for (size_t k = 0; k < blocks.size(); ++k) {
    const auto payload = data.begin() + std::ptrdiff_t(k * P);
    expected.insert(expected.end(), payload, payload + used[k]);
  }
  for (int32_t b : blocks) {
    PutI32(Disk().data() + b + 8, used[(b - first) / B]);
    PutI32(Disk().data() + b + 16, int32_t(expected.size()));
  }
  EXPECT_EQ(memo_.ReadValue(first), expected);
  // The same blocks out of file order: the chain 0, 3, 1, 2, 4, 5 of the run.
  const int32_t order[] = {0, 3, 1, 2, 4, 5};
  std::vector<uint8_t> reordered;
  for (size_t k = 0; k < 6; ++k) {
    const int32_t b = first + order[k] * B;
    PutI32(Disk().data() + b, k + 1 < 6 ? first + order[k + 1] * B : -1);
    PutI32(Disk().data() + b + 4, k > 0 ? first + order[k - 1] * B : -1);
    const auto payload = data.begin() + std::ptrdiff_t(size_t(order[k]) * P);
    reordered.insert(reordered.end(), payload, payload + used[order[k]]);
  }
  EXPECT_EQ(memo_.ReadValue(first), reordered);
}

TEST_F(MemoFileTest, RewriteKeepsTheFirstBlockWhenShrinkingAndGrowing) {
  memo_.Open(fs_, kPath, true, &owners_);
  auto big = Bytes(1000, 1);
  int32_t first = memo_.WriteValue(big.data(), 1000, 7, 2);
  auto oldBlocks = Chain(first);
  ASSERT_EQ(oldBlocks.size(), 3u);

  // Shrink: the first block becomes the last, the other two are freed in ascending order.
  auto small = Bytes(400, 2);
  EXPECT_EQ(memo_.RewriteValue(first, small.data(), 400), first);
  auto h = HeaderOnDisk(first);
  EXPECT_EQ(h.used, 400);
  EXPECT_EQ(h.next, -1);
  EXPECT_EQ(h.total, 400);
  EXPECT_EQ(h.owner, 7);
  EXPECT_EQ(memo_.ReadValue(first), small);
  auto& free = memo_.FreeBlocks();
  EXPECT_TRUE(std::is_sorted(free.begin(), free.end()));
  EXPECT_NE(std::find(free.begin(), free.end(), oldBlocks[1]), free.end());
  EXPECT_NE(std::find(free.begin(), free.end(), oldBlocks[2]), free.end());
  EXPECT_EQ(FreeChainOnDisk(), free);

  // Grow: a two-block continuation whose first block has owner -1 and the first block as previous.
  EXPECT_EQ(memo_.RewriteValue(first, big.data(), 1000), first);
  auto blocks = Chain(first);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(HeaderOnDisk(blocks[1]).owner, -1);
  EXPECT_EQ(HeaderOnDisk(blocks[1]).prev, first);
  EXPECT_EQ(HeaderOnDisk(blocks[2]).used, 24);
  for (int32_t b : blocks) EXPECT_EQ(HeaderOnDisk(b).total, 1000);
  EXPECT_EQ(memo_.ReadValue(first), big);
  EXPECT_EQ(FreeChainOnDisk(), memo_.FreeBlocks());

  // Same block count: rewritten in place, nothing freed or taken.
  auto freeBefore = memo_.FreeBlocks();
  auto other = Bytes(990, 3);
  memo_.RewriteValue(first, other.data(), 990);
  EXPECT_EQ(Chain(first), blocks);
  EXPECT_EQ(memo_.FreeBlocks(), freeBefore);
  EXPECT_EQ(memo_.ReadValue(first), other);
  EXPECT_THROW(memo_.RewriteValue(first, other.data(), 0), EBlobError);
}

TEST_F(MemoFileTest, FreedBlocksJoinTheChainInAscendingOrderAndAreReused) {
  memo_.Open(fs_, kPath, true, &owners_);
  std::vector<int32_t> firsts;
  for (int i = 0; i < 6; ++i) {
    auto d = Bytes(100, uint8_t(i));
    firsts.push_back(memo_.WriteValue(d.data(), 100, i, 0));
  }
  memo_.FreeValue(firsts[4]);
  memo_.FreeValue(firsts[1]);
  EXPECT_EQ(FreeChainOnDisk(), memo_.FreeBlocks());
  EXPECT_EQ(memo_.FreeBlocks().front(), firsts[1]);
  EXPECT_THROW(memo_.FreeValue(firsts[1]), EBlobError);  // freed twice
  auto d = Bytes(50, 9);
  EXPECT_EQ(memo_.WriteValue(d.data(), 50, 9, 0), firsts[1]);  // the first free block is taken
  EXPECT_EQ(FreeChainOnDisk(), memo_.FreeBlocks());
}

// A value that takes scattered free blocks and then blocks the file must grow by: its chain reads
// back, and the free chain on disk stays whole, also when any one of the writes fails (the
// blocks already written become free again and the file keeps its length).
TEST_F(MemoFileTest, ValuesOverScatteredAndNewBlocksKeepTheFreeChainWholeWhenAWriteFails) {
  memo_.Open(fs_, kPath, true, &owners_);
  std::vector<int32_t> firsts;
  for (int i = 0; i < 6; ++i) {
    auto d = Bytes(2 * P, uint8_t(i));  // two blocks each
    firsts.push_back(memo_.WriteValue(d.data(), 2 * P, i, 0));
  }
  memo_.FreeValue(firsts[1]);
  memo_.FreeValue(firsts[4]);
  memo_.Close();  // nine free blocks: no compaction
  const auto before = Disk();
  const auto value = Bytes(11 * P + 5, 42);  // the four scattered blocks, then five more
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    Disk() = before;
    FaultInjectingFileSystem faulty(fs_);
    TBlobFile memo;
    memo.Open(faulty, kPath, true, &owners_);
    const auto listed = memo.FreeBlocks();
    faulty.FailWriteAt(n);
    int32_t first = -1;
    try {
      first = memo.WriteValue(value.data(), int32_t(value.size()), 7, 0);
    } catch (const FileError&) {
    }
    faulty.Disarm();
    if (first < 0) {
      EXPECT_EQ(memo.FreeBlocks(), listed);
      EXPECT_EQ(Disk().size(), before.size());
      EXPECT_EQ(FreeChainOnDisk(), listed);
      continue;
    }
    EXPECT_EQ(memo.ReadValue(first), value);
    EXPECT_EQ(Chain(first).size(), 12u);
    EXPECT_EQ(FreeChainOnDisk(), memo.FreeBlocks());
    EXPECT_GE(memo.FreeBlocks().size(), 5u);
    EXPECT_EQ(Disk().size() % B, 0u);
    EXPECT_FALSE(faulty.Fired());
    break;
  }
}

TEST_F(MemoFileTest, OpenExtendsByFiveAndRefusesMoreThanTenListedBlocks) {
  memo_.Open(fs_, kPath, true, &owners_);
  EXPECT_EQ(Disk().size(), size_t(6 * B));
  EXPECT_EQ(memo_.FreeBlocks(), (std::vector<int32_t>{B, 2 * B, 3 * B, 4 * B, 5 * B}));
  EXPECT_EQ(FreeChainOnDisk(), memo_.FreeBlocks());
  // Eleven listed blocks: take the five, write 11 one-block values, free them all without the
  // close's compaction (read-only reopen first shows the chain length).
  std::vector<int32_t> firsts;
  for (int i = 0; i < 11; ++i) {
    uint8_t x = uint8_t(i);
    firsts.push_back(memo_.WriteValue(&x, 1, i, 0));
  }
  for (int32_t f : firsts) memo_.FreeValue(f);
  EXPECT_GT(memo_.FreeBlocks().size(), 10u);
  auto chain = FreeChainOnDisk();
  auto copy = Disk();
  memo_.Close();  // compacts
  EXPECT_EQ(memo_.IsOpen(), false);
  Disk() = copy;  // back to the state before the compaction: a chain of more than ten
  EXPECT_GT(chain.size(), 10u);
  TBlobFile again;
  EXPECT_THROW(again.Open(fs_, kPath, false, nullptr), EBlobError);
  EXPECT_FALSE(again.IsOpen());
}

TEST_F(MemoFileTest, CompactionMovesChainsDownAndLeavesFiveFreeBlocksAtTheEnd) {
  memo_.Open(fs_, kPath, true, &owners_);
  std::map<int32_t, std::vector<uint8_t>> values;  // record -> value
  std::map<int32_t, int32_t> firsts;
  const int32_t lengths[] = {1000, 30, 2000, 488, 5, 1500, 700, 60, 3000, 10};
  for (int32_t r = 0; r < 10; ++r) {
    values[r] = Bytes(lengths[r], uint8_t(r));
    firsts[r] = memo_.WriteValue(values[r].data(), lengths[r], r, 1);
    owners_.refs[{r, 1}] = firsts[r];
  }
  // Free early values so that the later ones must move down.
  for (int32_t r : {0, 2, 4}) {
    memo_.FreeValue(firsts[r]);
    values.erase(r);
    owners_.refs.erase({r, 1});
  }
  ASSERT_GT(memo_.FreeBlocks().size(), 10u);
  memo_.Close();

  auto len = int32_t(Disk().size());
  EXPECT_EQ(len % B, 0);
  int32_t usedBlocks = 0;
  for (auto& [r, v] : values) {
    int32_t first = owners_.refs.at({r, 1});
    usedBlocks += int32_t(Chain(first).size());
  }
  EXPECT_EQ(len / B, usedBlocks + 1 + 5);
  auto chain = FreeChainOnDisk();
  ASSERT_EQ(chain.size(), 5u);
  EXPECT_TRUE(std::is_sorted(chain.begin(), chain.end()));
  EXPECT_LT(chain.back(), len);

  TBlobFile reopened;
  reopened.Open(fs_, kPath, false, nullptr);
  for (auto& [r, v] : values) {
    SCOPED_TRACE(r);
    int32_t first = owners_.refs.at({r, 1});
    EXPECT_EQ(reopened.ReadValue(first), v);
    EXPECT_EQ(reopened.ReadHeader(first).owner, r);
  }
}

TEST_F(MemoFileTest, CompactionReclaimsOrphanBlocks) {
  memo_.Open(fs_, kPath, true, &owners_);
  std::vector<int32_t> firsts;
  for (int i = 0; i < 14; ++i) {
    uint8_t x = uint8_t(i);
    firsts.push_back(memo_.WriteValue(&x, 1, i, 0));
    owners_.refs[{i, 0}] = firsts.back();
  }
  // An orphan: a one-block value whose owner was lost.
  uint8_t* p = Disk().data() + firsts[0];
  PutI32(p + 12, -1);
  owners_.refs.erase({0, 0});
  for (int i = 1; i < 12; ++i) {
    memo_.FreeValue(firsts[size_t(i)]);
    owners_.refs.erase({i, 0});
  }
  memo_.Close();
  // Two values remain (12 and 13): block 0, two used blocks, five free.
  EXPECT_EQ(Disk().size(), size_t(8 * B));
  EXPECT_EQ(FreeChainOnDisk().size(), 5u);
}

TEST_F(MemoFileTest, DamagedChainsFailWithoutHangingOrFreeingAnything) {
  memo_.Open(fs_, kPath, true, &owners_);
  auto d = Bytes(1000, 1);
  int32_t first = memo_.WriteValue(d.data(), 1000, 0, 0);
  auto blocks = Chain(first);
  auto good = Disk();

  struct Damage {
    const char* what;
    int32_t block;
    int field;  // header int32 index
    int32_t value;
  };
  const Damage damages[] = {
      {"loop back to the first block", 2, 0, -2},  // value -2 = first block (filled below)
      {"next outside the file", 1, 0, 1 << 30},
      {"next inside block 0", 1, 0, 100},
      {"next not on a block boundary", 1, 0, 0},  // value 0 = blocks[2] + 8 (filled below)
      {"used count negative", 1, 2, -5},
      {"used count above the payload", 1, 2, P + 1},
      {"total smaller than the bytes", 0, 4, 900},
      {"total larger than the bytes", 0, 4, 1001},
      {"previous link broken", 2, 1, B},
  };
  for (const auto& dmg : damages) {
    SCOPED_TRACE(dmg.what);
    Disk() = good;
    int32_t value = dmg.value == -2 ? first : dmg.value == 0 ? blocks[2] + 8 : dmg.value;
    PutI32(Disk().data() + blocks[size_t(dmg.block)] + 4 * dmg.field, value);
    auto freeBefore = memo_.FreeBlocks();
    EXPECT_THROW(memo_.ReadValue(first), EBlobError);
    if (dmg.field != 4) {
      EXPECT_THROW(memo_.FreeValue(first), EBlobError);
      EXPECT_EQ(memo_.FreeBlocks(), freeBefore);
    }
  }
  Disk() = good;
  for (int32_t bad : {0, -1, B + 1, int32_t(good.size()), int32_t(good.size()) - B + 4})
    EXPECT_THROW(memo_.ReadValue(bad), EBlobError) << bad;
}

TEST_F(MemoFileTest, DamagedHeadersFailTheOpen) {
  struct Damage {
    const char* what;
    int32_t offset;
    int32_t value;
  };
  const Damage damages[] = {
      {"block size too small", 0, 24},
      {"block size beyond the file", 0, 1 << 20},
      {"first free block off the block grid", 4, B + 3},
  };
  memo_.Open(fs_, kPath, true, &owners_);
  memo_.Close();
  auto good = Disk();
  for (const auto& dmg : damages) {
    SCOPED_TRACE(dmg.what);
    Disk() = good;
    PutI32(Disk().data() + dmg.offset, dmg.value);
    TBlobFile f;
    EXPECT_THROW(f.Open(fs_, kPath, true, nullptr), EBlobError);
    EXPECT_FALSE(f.IsOpen());
  }
  // A free chain that loops on itself is cut off by the ten-block limit.
  Disk() = good;
  PutI32(Disk().data() + 5 * B + 16, B);
  TBlobFile f;
  EXPECT_THROW(f.Open(fs_, kPath, false, nullptr), EBlobError);
}

TEST_F(MemoFileTest, ClearLeavesBlockZeroAlone) {
  memo_.Open(fs_, kPath, true, &owners_);
  auto d = Bytes(3000, 1);
  memo_.WriteValue(d.data(), 3000, 0, 0);
  memo_.Clear();
  EXPECT_EQ(Disk().size(), size_t(B));
  EXPECT_EQ(GetI32(Disk().data() + 4), -1);
  EXPECT_TRUE(memo_.FreeBlocks().empty());
  int32_t first = memo_.WriteValue(d.data(), 100, 0, 0);  // the next write extends
  EXPECT_EQ(first, B);
}

}  // namespace
}  // namespace hf
