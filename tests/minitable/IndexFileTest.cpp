// Key file and node directory: splits, node removal, free chains, compaction, navigation and
// remembered positions, in both layouts.
#include <algorithm>
#include <numeric>

#include "IndexTestSupport.h"
#include "platform/ByteOrder.h"

namespace hf::indextest {
namespace {

// The boolean parameter selects the large layout; M() is the number of entries a node of that
// layout holds.
class IndexLayoutTest : public ::testing::TestWithParam<bool> {
 protected:
  bool Large() const { return GetParam(); }
  int M() const { return Large() ? kIdxLargeNodeEntries : kIdxSmallNodeEntries; }
};

INSTANTIATE_TEST_SUITE_P(Layouts, IndexLayoutTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Large" : "Small"; });

// Returns consecutive values from `from` up to but not including `to`, e.g. Range(2, 5) is {2, 3,
// 4}.
std::vector<int32_t> Range(int32_t from, int32_t to) {  // [from, to)
  std::vector<int32_t> v(size_t(to - from));
  std::iota(v.begin(), v.end(), from);
  return v;
}

// Free-node list as the file holds it: record 0, then the links.
std::vector<int32_t> FreeChainOnDisk(MemoryFileSystem& fs, const std::string& keyPath,
                                     int nodeSize) {
  // Record 0 starts with the number of free nodes and then the first free node; each free node
  // keeps its link to the next one 4 bytes into the node.
  auto& b = fs.Contents(keyPath);
  std::vector<int32_t> out;
  int32_t count = GetI32(b.data()), n = GetI32(b.data() + 4);
  // Stopping at the stored count as well as at -1 keeps a chain that loops from running forever.
  while (n != -1 && int32_t(out.size()) < count) {
    out.push_back(n);
    n = GetI32(b.data() + size_t(n) * nodeSize + 4);
  }
  return out;
}

TEST_P(IndexLayoutTest, FullNodeSplitsInHalfAtTheNextKey) {
  IndexHarness h(IntDef(Large()));
  TIndex& ix = h.Open();
  for (int32_t k = 0; k < M(); ++k) h.Insert(k, IntRecord(h.def, k * 10));
  ASSERT_EQ(ix.Directory().Count(), 1);

  h.Insert(M(), IntRecord(h.def, M() * 10));
  // For M = 8, half is 4, so the nine keys split into nodes of 4 and 5; the upper node always
  // takes the extra key when M + 1 is odd.
  const int32_t half = (M() + 1) / 2;  // 4 of 8, 125 of 251
  EXPECT_EQ(ix.Counts(), (std::vector<int32_t>{half, M() + 1 - half}));
  const DirEntry second = ix.Directory().Get(1);
  // Keys ascend with record numbers here, so the first key of the new node is record `half`.
  EXPECT_EQ(second.recNo, half);
  // Only the large layout stores a key prefix in its directory entries.
  if (Large()) {
    EXPECT_EQ(second.prefix, h.keys.MakePrefix(0, h.recs.Get(half).data()));
  }
  auto entries = ix.NodeEntries(second.node);
  ASSERT_EQ(int32_t(entries.size()), M() + 1 - half);
  EXPECT_EQ(entries.front().first, half);
  // The new key is current, in the new node.
  EXPECT_EQ(ix.Position(), (IndexPosition{1, M() + 1 - half}));
  // Ordinal counts from 1 across the whole index, so the newest and largest key is number M() + 1.
  EXPECT_EQ(ix.Ordinal(), M() + 1);

  h.Close();
  // Open(true) opens without writing, so this checks what the writable session left in the files.
  TIndex& again = h.Open(true);
  EXPECT_EQ(again.KeyCount(), M() + 1);
  EXPECT_EQ(h.Walk(), Range(0, M() + 1));
}

TEST(IndexBytesTest, FirstSplitAsStoredInBothLayouts) {
  for (bool large : {false, true}) {
    IndexHarness h(IntDef(large));
    h.Open();
    const int32_t m = h.index->MaxEntries();
    // Exactly m + 1 ascending keys, which forces one split and no more.
    for (int32_t k = 0; k <= m; ++k) h.Insert(k, IntRecord(h.def, 10 * (k + 1)));
    h.Close();
    // Byte size of one node in the key file for the chosen layout.
    const int ns = large ? kIdxLargeNodeSize : kIdxSmallRecordSize;
    const auto& key = h.fs.Contents(h.KeyPath());
    const auto& dir = h.fs.Contents(h.DirPath());
    const int32_t half = (m + 1) / 2;
    // Nodes 3 .. 6 were appended free; node 3 took the upper half.
    ASSERT_EQ(key.size(), size_t(7 * ns));
    EXPECT_EQ(GetI32(key.data()), 3);
    EXPECT_EQ(GetI32(key.data() + 4), 4);
    // Node 2 is the first key node. Offset 4 holds 0 here and `half` in node 3, while a free node
    // uses the same word as its chain link.
    EXPECT_EQ(GetI32(key.data() + 2 * ns), half);
    EXPECT_EQ(GetI32(key.data() + 2 * ns + 4), 0);
    EXPECT_EQ(GetI32(key.data() + 3 * ns), m + 1 - half);
    EXPECT_EQ(GetI32(key.data() + 3 * ns + 4), half);
    // The three appended free nodes are empty and chained 4, 5, 6, with -1 ending the chain.
    for (int32_t n = 4; n <= 6; ++n) {
      EXPECT_EQ(GetI32(key.data() + n * ns), 0);
      EXPECT_EQ(GetI32(key.data() + n * ns + 4), n < 6 ? n + 1 : -1);
    }
    if (!large) {
      const std::vector<uint8_t> expected = {2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
      EXPECT_EQ(dir, expected);
    } else {
      // The large directory uses one block for the count and a second for the entries; e1 is entry
      // 1, with its node at offset 0, its record at 4 and its prefix from 8.
      ASSERT_EQ(dir.size(), size_t(2 * kIdxDirBlockSize));
      EXPECT_EQ(GetI32(dir.data()), 2);
      const uint8_t* e1 = dir.data() + kIdxDirBlockSize + kIdxDirLargeEntrySize;
      EXPECT_EQ(GetI32(e1), 3);
      EXPECT_EQ(GetI32(e1 + 4), half);
      // The prefix of key 10 * (half + 1): index 0's field twice, top bits inverted.
      const uint32_t v = uint32_t(10 * (half + 1)) ^ 0x80000000u;
      EXPECT_EQ(GetU32(e1 + 8), v);
      EXPECT_EQ(GetU32(e1 + 12), v);
      // Two copies of the 4-byte field fill 8 bytes, so the next prefix word stays zero.
      EXPECT_EQ(GetU32(e1 + 16), 0u);
      EXPECT_EQ(GetI32(e1 + kIdxDirLargeEntrySize + 4), -1);  // the slot past the count
      // The node's prefix area holds the same prefix at position 1.
      EXPECT_EQ(GetU32(key.data() + 3 * ns + kIdxLargeRecordSize), v);
    }
  }
}

TEST_P(IndexLayoutTest, SmallestKeyTakesPositionOneAndTheDirectoryEntry) {
  IndexHarness h(IntDef(Large()));
  TIndex& ix = h.Open();
  for (int32_t k = 0; k < 2 * M(); ++k) h.Insert(k, IntRecord(h.def, 100 + k));
  // Key -5 is below all 2 * M() keys already stored, so it lands first in node 0.
  h.Insert(900, IntRecord(h.def, -5));
  EXPECT_EQ(ix.Position(), (IndexPosition{0, 1}));
  const DirEntry first = ix.Directory().Get(0);
  EXPECT_EQ(first.recNo, 900);
  if (Large()) {
    EXPECT_EQ(first.prefix, h.keys.MakePrefix(0, h.recs.Get(900).data()));
  }
  h.Close();
  h.Open(true);  // the open checks directory entries against their nodes
  EXPECT_EQ(h.Walk().front(), 900);
}

TEST_P(IndexLayoutTest, RandomInsertsAndDeletesKeepOrderAndReopen) {
  IndexHarness h(IntDef(Large()));
  TIndex& ix = h.Open();
  std::vector<int32_t> keys;
  uint32_t seed = 12345;
  // A fixed linear congruential sequence, so every run draws the same keys in 0 .. 99999; the
  // comma operator stores the new seed before returning.
  auto rnd = [&] { return seed = seed * 1103515245u + 12345u, int32_t((seed >> 8) % 100000); };
  const int n = Large() ? 2000 : 300;
  std::map<int32_t, int32_t> byKey;  // key -> record number
  for (int32_t r = 0; r < n; ++r) {
    int32_t k = rnd();
    // A repeated key is skipped, which leaves that record number unused.
    if (byKey.count(k)) continue;
    byKey[k] = r;
    h.Insert(r, IntRecord(h.def, k));
  }
  int32_t deleted = 0;
  for (auto it = byKey.begin(); it != byKey.end();) {
    // Roughly a third of the keys are deleted, picked by the same sequence.
    if (rnd() % 3 == 0) {
      h.Delete(it->second);
      it = byKey.erase(it);
      ++deleted;
    } else {
      ++it;
    }
  }
  ASSERT_GT(deleted, 0);
  std::vector<int32_t> expected;
  // The map iterates in ascending key order, which is the order the index must walk.
  for (auto& [k, r] : byKey) expected.push_back(r);
  EXPECT_EQ(h.Walk(), expected);
  // A backward walk, reversed, must give the same records as the forward walk.
  std::vector<int32_t> back = h.WalkBack();
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, expected);
  EXPECT_EQ(ix.KeyCount(), int32_t(expected.size()));

  h.Close();
  h.Open();
  EXPECT_EQ(h.Walk(), expected);
}

TEST_P(IndexLayoutTest, EmptiedNodeLeavesDirectoryAndHeadsTheFreeChain) {
  IndexHarness h(IntDef(Large()));
  TIndex& ix = h.Open();
  // Ascending inserts leave nodes of `half` keys behind the last one.
  const int32_t half = (M() + 1) / 2;
  // For half = 4, the 13 ascending keys fill nodes of 4, 4 and 5, because each split leaves the
  // lower half behind.
  const int32_t n = 3 * half + 1;
  for (int32_t k = 0; k < n; ++k) h.Insert(k, IntRecord(h.def, k));
  ASSERT_EQ(ix.Directory().Count(), 3);
  const int32_t middle = ix.Directory().Get(1).node;
  const int32_t after = ix.Directory().Get(2).node;

  // Removes every key of the middle node, records half .. 2 * half - 1.
  for (int32_t k = half; k < 2 * half; ++k) h.Delete(k);
  EXPECT_EQ(ix.Directory().Count(), 2);
  EXPECT_EQ(ix.Directory().Get(1).node, after);
  // The emptied node heads the free chain in memory and on disk at once, before any close.
  EXPECT_EQ(ix.FreeNodes().front(), middle);
  EXPECT_EQ(FreeChainOnDisk(h.fs, h.KeyPath(), ix.NodeSize()).front(), middle);
  // Deleting the last key of the node leaves the position on the following node's first key.
  EXPECT_EQ(ix.Position(), (IndexPosition{1, 1}));
  // Record 2 * half is the first key of the node that followed the removed one.
  EXPECT_EQ(ix.RecAtPos(), 2 * half);

  std::vector<int32_t> expected = Range(0, half);
  for (int32_t k = 2 * half; k < n; ++k) expected.push_back(k);
  EXPECT_EQ(h.Walk(), expected);

  // A clean close rewrites the chain ascending.
  std::vector<int32_t> listed = ix.FreeNodes();
  std::sort(listed.begin(), listed.end());
  h.Close();
  EXPECT_EQ(FreeChainOnDisk(h.fs, h.KeyPath(), Large() ? kIdxLargeNodeSize : kIdxSmallRecordSize),
            listed);
  h.Open(true);
  EXPECT_EQ(h.Walk(), expected);
}

TEST_P(IndexLayoutTest, DeletingEveryKeyLeavesOneEmptyNode) {
  IndexHarness h(IntDef(Large()));
  TIndex& ix = h.Open();
  for (int32_t k = 0; k < 2 * M(); ++k) h.Insert(k, IntRecord(h.def, k));
  // Deleting from the top down empties and frees every node but node 0's entry, which stays with
  // record -1 as its first key.
  for (int32_t k = 2 * M() - 1; k >= 0; --k) h.Delete(k);
  EXPECT_EQ(ix.KeyCount(), 0);
  EXPECT_EQ(ix.Directory().Count(), 1);
  EXPECT_EQ(ix.Directory().Get(0).recNo, -1);
  EXPECT_EQ(ix.First(), -1);
  EXPECT_EQ(ix.Last(), -1);
  h.Close();
  TIndex& again = h.Open();
  EXPECT_EQ(again.KeyCount(), 0);
  // The emptied index still takes new keys after a reopen.
  h.Insert(5, IntRecord(h.def, 1));
  EXPECT_EQ(h.Walk(), std::vector<int32_t>{5});
}

TEST_P(IndexLayoutTest, OpenCompactsNineFreeNodesToFour) {
  IndexHarness h(IntDef(Large()));
  TIndex& ix = h.Open();
  const int32_t half = (M() + 1) / 2;
  const int32_t n = 16 * half;
  for (int32_t k = 0; k < n; ++k) h.Insert(k, IntRecord(h.def, k));
  // Empty nodes from the front until nine are free.
  int32_t k = 0;
  while (ix.FreeNodes().size() < 9) h.Delete(k++);
  const std::vector<int32_t> expected = h.Walk();
  const int32_t used = ix.Directory().Count();
  h.Close();

  // A read-only open leaves the files as they are.
  const auto keyBytes = h.fs.Contents(h.KeyPath());
  const auto dirBytes = h.fs.Contents(h.DirPath());
  h.Open(true);
  EXPECT_EQ(h.index->FreeNodes().size(), 9u);
  h.Close();
  EXPECT_EQ(h.fs.Contents(h.KeyPath()), keyBytes);
  EXPECT_EQ(h.fs.Contents(h.DirPath()), dirBytes);

  TIndex& again = h.Open();
  EXPECT_EQ(again.FreeNodes().size(), 4u);
  // After compaction the file holds the 2 leading records, the used nodes and 4 free nodes, and
  // every used node has been moved below that end.
  EXPECT_EQ(again.LogicalSize(), 2 + used + 4);
  for (int32_t j = 0; j < used; ++j) EXPECT_LT(again.Directory().Get(j).node, 2 + used + 4);
  EXPECT_EQ(h.Walk(), expected);
  h.Close();
  h.Open(true);
  EXPECT_EQ(h.Walk(), expected);
  EXPECT_EQ(h.index->FreeNodes().size(), 4u);
}

TEST_P(IndexLayoutTest, NavigationAndOrdinals) {
  IndexHarness h(IntDef(Large()));
  TIndex& ix = h.Open();
  const int32_t n = 3 * M();
  for (int32_t k = 0; k < n; ++k) h.Insert(k, IntRecord(h.def, 2 * k));  // keys 0, 2, 4, ...

  EXPECT_EQ(ix.Last(), n - 1);
  // Next past the last key returns -1 without moving the position, and Prior before the first does
  // the same.
  EXPECT_EQ(ix.Next(), -1);
  EXPECT_EQ(ix.RecAtPos(), n - 1);  // the position stays
  EXPECT_EQ(ix.First(), 0);
  EXPECT_EQ(ix.Prior(), -1);
  EXPECT_EQ(ix.RecAtPos(), 0);

  for (int32_t k = 0; k < n; ++k) {
    ASSERT_TRUE(ix.Search(h.recs.Get(k).data()));
    ASSERT_EQ(ix.RecAtPos(), k);
    ASSERT_EQ(ix.Ordinal(), k + 1);
    // An odd key is absent: the search stops where it would go.
    auto probe = IntRecord(h.def, 2 * k + 1);
    ASSERT_FALSE(ix.Search(probe.data()));
    // After a failed search, AtOrAfterPos gives the record with the next larger key, or -1 past
    // the last key.
    ASSERT_EQ(ix.AtOrAfterPos(), k + 1 < n ? k + 1 : -1);
    // The search is repeated so that BeforePos is read from a fresh failed search on the same
    // probe.
    ASSERT_TRUE(ix.Search(probe.data()) == false);
    ASSERT_EQ(ix.BeforePos(), k);
  }
}

TEST_P(IndexLayoutTest, ClearEmptiesTheIndexAndKeepsTheInfoValuesPastTheFreeList) {
  IndexHarness h(IntDef(Large()));
  TIndex& ix = h.Open();
  for (int32_t k = 0; k < 3 * M(); ++k) h.Insert(k, IntRecord(h.def, k));
  ix.WriteInfo(MtInfoRecord{3, 17, 42, 9, 77});
  EXPECT_EQ(ix.ReadInfo(), (MtInfoRecord{3, 17, 42, 9, 77}));
  ix.Clear();
  EXPECT_EQ(ix.KeyCount(), 0);
  EXPECT_EQ(ix.First(), -1);
  // Three records remain: the two leading records and one empty key node.
  EXPECT_EQ(ix.LogicalSize(), 3);
  // The first two values come back as 0 and -1, while the last three written before the clear
  // survive it.
  EXPECT_EQ(ix.ReadInfo(), (MtInfoRecord{0, -1, 42, 9, 77}));
  h.Close();
  TIndex& again = h.Open();
  EXPECT_EQ(again.KeyCount(), 0);
  EXPECT_EQ(again.Directory().Count(), 1);
}

TEST(IndexLargeLayoutTest, DirectoryAddsAndDropsBlocksAt200Entries) {
  IndexHarness h(IntDef(true));
  TIndex& ix = h.Open();
  int32_t k = 0;
  // Ascending inserts add a node, and so a directory entry, at each split until there are 201.
  while (ix.Directory().Count() < 201) {
    h.Insert(k, IntRecord(h.def, k));
    ++k;
  }
  // Block 0 holds the count, block 1 entries 0 .. 199, and entry 200 needs a third block.
  EXPECT_EQ(h.fs.Contents(h.DirPath()).size(), size_t(3 * kIdxDirBlockSize));
  EXPECT_EQ(GetI32(h.fs.Contents(h.DirPath()).data()), 201);
  // Entry 200 starts block 2; the slot after it is unused.
  const uint8_t* block2 = h.fs.Contents(h.DirPath()).data() + 2 * kIdxDirBlockSize;
  EXPECT_EQ(GetI32(block2), ix.Directory().Get(200).node);
  EXPECT_EQ(GetI32(block2 + kIdxDirLargeEntrySize + 4), -1);
  const int32_t total = k;
  h.Close();
  h.Open();
  EXPECT_EQ(h.Walk(), Range(0, total));
  // Searches across the blocks (the bisection prefers entries that start a block).
  for (int32_t r = 0; r < total; r += 97) {
    ASSERT_TRUE(h.index->Search(h.recs.Get(r).data()));
    ASSERT_EQ(h.index->RecAtPos(), r);
    ASSERT_EQ(h.index->Ordinal(), r + 1);
  }
  auto past = IntRecord(h.def, total + 5);
  EXPECT_FALSE(h.index->Search(past.data()));
  EXPECT_EQ(h.index->AtOrAfterPos(), -1);

  // Emptying the last node drops the third block.
  const int32_t lastCount = h.index->Counts().back();
  for (int32_t r = total - 1; r >= total - lastCount; --r) h.Delete(r);
  EXPECT_EQ(h.index->Directory().Count(), 200);
  EXPECT_EQ(h.fs.Contents(h.DirPath()).size(), size_t(2 * kIdxDirBlockSize));
  // Inserting in front moves every entry one slot up across the block boundary.
  h.Insert(total + 1, IntRecord(h.def, -1));
  for (int32_t r = 0; r < 130; ++r) h.Insert(total + 2 + r, IntRecord(h.def, -1000 + r));
  EXPECT_EQ(h.index->Directory().Count(), 201);
  std::vector<int32_t> expected;
  for (int32_t r = 0; r < 130; ++r) expected.push_back(total + 2 + r);
  expected.push_back(total + 1);
  for (int32_t r = 0; r < total - lastCount; ++r) expected.push_back(r);
  EXPECT_EQ(h.Walk(), expected);
  h.Close();
  h.Open(true);
  EXPECT_EQ(h.Walk(), expected);
}

// ----- Remembered positions: whatever is inserted or deleted elsewhere, the remembered position
// keeps naming its record.

struct Replay {
  std::vector<int32_t> inserts;  // keys, record number = order of insertion
  std::vector<int32_t> deletes;  // record numbers
};

// Record numbers follow insertion order. The index is left open for the caller.
void Build(IndexHarness& h, const Replay& r) {
  h.Open();
  for (size_t i = 0; i < r.inserts.size(); ++i)
    h.Insert(int32_t(i), IntRecord(h.def, r.inserts[i]));
  for (int32_t d : r.deletes) h.Delete(d);
}

TEST(IndexRememberedTest, InsertsAnywhereKeepTheRememberedRecord) {
  const std::vector<Replay> states = {
      {{10, 20, 30, 40, 50}, {}},                            // one node with room
      {{10, 20, 30, 40, 50, 60, 70}, {}},                    // one full node: every insert splits
      {{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}, {}},  // two nodes, the second full
  };
  for (size_t s = 0; s < states.size(); ++s) {
    const auto& st = states[s];
    for (size_t target = 0; target < st.inserts.size(); ++target) {
      // The values 5, 15, ..., 115 fall between every pair of keys and beyond both ends, and never
      // equal a stored key.
      for (int32_t v = 5; v <= 115; v += 10) {
        IndexHarness h(IntDef(false));
        Build(h, st);
        ASSERT_TRUE(h.index->Search(h.recs.Get(int32_t(target)).data()));
        h.index->Remember();
        h.Insert(500, IntRecord(h.def, v));
        ASSERT_EQ(h.index->RecAtPos(), 500) << "state " << s << " insert " << v;
        EXPECT_EQ(h.index->ReturnToRemembered(), int32_t(target))
            << "state " << s << " remembered " << target << " insert " << v;
      }
    }
  }
}

TEST(IndexRememberedTest, DeletesElsewhereKeepItAndDeletingItMovesToTheFollowingRecord) {
  // Nodes {10..40} {50..80} {90..110}, then {50..80} thinned to one key: removals of whole nodes,
  // of first and of last entries all happen below.
  const Replay st{{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}, {5, 6, 7}};
  IndexHarness probe(IntDef(false));
  Build(probe, st);
  const std::vector<int32_t> order = probe.Walk();
  ASSERT_EQ(order, (std::vector<int32_t>{0, 1, 2, 3, 4, 8, 9, 10}));

  for (size_t t = 0; t < order.size(); ++t) {
    for (size_t d = 0; d < order.size(); ++d) {
      IndexHarness h(IntDef(false));
      Build(h, st);
      ASSERT_TRUE(h.index->Search(h.recs.Get(order[t]).data()));
      h.index->Remember();
      h.Delete(order[d]);
      int32_t expected = order[t];
      // When the remembered record itself is deleted, the following record is expected, or the
      // preceding one if it was last.
      if (d == t) expected = t + 1 < order.size() ? order[t + 1] : order[t - 1];
      EXPECT_EQ(h.index->ReturnToRemembered(), expected)
          << "remembered " << order[t] << " deleted " << order[d];
    }
  }
}

TEST(IndexRememberedTest, NothingRememberedGivesMinusOneAtPositionOne) {
  IndexHarness h(IntDef(false));
  h.Open();
  for (int32_t k = 0; k < 10; ++k) h.Insert(k, IntRecord(h.def, k));
  h.index->Last();
  // Without a Remember call, the return gives -1 and resets the position to the first slot of node
  // 0.
  EXPECT_EQ(h.index->ReturnToRemembered(), -1);
  EXPECT_EQ(h.index->Position(), (IndexPosition{0, 1}));
}

TEST(IndexTableSetTest, OpensEveryIndexAndRefusesIndexesThatDisagree) {
  IndexHarness h(MakeDef(false, {{"A", kMtInteger, 4}, {"B", kMtInteger, 4}},
                         {{{0}, 0}, {{1}, kIxDescending}}));
  TMiniTableIndex set;
  ASSERT_TRUE(set.Open(h.fs, kDefPath, false, h.keys, h.recs)) << set.LastError();
  ASSERT_EQ(set.Count(), 2);
  EXPECT_TRUE(set.Get(0).IsCurrent());
  // Only one index is current at a time; selecting index 1 clears index 0.
  set.SelectCurrent(1);
  EXPECT_FALSE(set.Get(0).IsCurrent());
  EXPECT_TRUE(set.Get(1).IsCurrent());
  for (int32_t r = 0; r < 20; ++r) {
    auto rec = h.recs.Blank();
    SetFieldInt(rec.data(), h.def.fields[0], r);
    SetFieldInt(rec.data(), h.def.fields[1], r % 5);
    const auto& stored = h.recs.Put(r, rec);
    for (int i = 0; i < 2; ++i) {
      // Every record is absent from both indexes before it is inserted into each.
      ASSERT_FALSE(set.Get(i).Search(stored.data()));
      set.Get(i).Insert(r, stored.data());
    }
  }
  set.WriteInfo(MtInfoRecord{0, -1, 20, 20, 5});
  set.Close();

  ASSERT_TRUE(set.Open(h.fs, kDefPath, true, h.keys, h.recs)) << set.LastError();
  EXPECT_EQ(set.ReadInfo(), (MtInfoRecord{0, -1, 20, 20, 5}));
  // Index 1 descends by B; equal B values follow index 0 (ascending A).
  std::vector<int32_t> order;
  // Index 1 walks B descending. B = r % 5, so the top value 4 belongs to records 4, 9, 14 and 19,
  // which are taken in ascending A.
  for (int32_t r = set.Get(1).First(); r >= 0; r = set.Get(1).Next()) order.push_back(r);
  EXPECT_EQ(order.front(), 4);
  EXPECT_EQ(std::vector<int32_t>(order.begin(), order.begin() + 4),
            (std::vector<int32_t>{4, 9, 14, 19}));
  set.Close();

  // Index 1 one key short: the table cannot be trusted.
  {
    // A second writable set deletes record 7 from index 1 only, then goes out of scope without an
    // explicit Close.
    TMiniTableIndex one;
    ASSERT_TRUE(one.Open(h.fs, kDefPath, false, h.keys, h.recs));
    ASSERT_TRUE(one.Get(1).Search(h.recs.Get(7).data()));
    one.Get(1).Delete();
  }
  // The indexes now disagree, so the open fails, reports the corrupt-index message and leaves the
  // set closed.
  EXPECT_FALSE(set.Open(h.fs, kDefPath, true, h.keys, h.recs));
  EXPECT_EQ(set.LastError(), kSmtIndexCorrupt);
  EXPECT_FALSE(set.IsOpen());
}

}  // namespace
}  // namespace hf::indextest
