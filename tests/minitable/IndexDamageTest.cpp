// Damaged index files: chosen corruptions give the index's message without writing anything,
// repairable inconsistencies are mended, and random damage never crashes or hangs.
#include <random>

#include "IndexTestSupport.h"
#include "platform/ByteOrder.h"

namespace hf::indextest {
namespace {

// An index of 3 * M keys with a node emptied (so free nodes are listed), closed.
struct DamageBase {
  // With half = (M + 1) / 2 and n = 4 * half + 1 keys, deleting keys half .. 2 * half - 1 empties
  // a node. For example, M = 10 gives half 5 and 21 keys, of which keys 5 .. 9 are deleted,
  // leaving 16. The node numbers are recorded in directory order before closing.
  explicit DamageBase(bool large) : h(IntDef(large)) {
    TIndex& ix = h.Open();
    M = ix.MaxEntries();
    const int32_t half = (M + 1) / 2;
    n = 4 * half + 1;
    for (int32_t k = 0; k < n; ++k) h.Insert(k, IntRecord(h.def, k));
    for (int32_t k = half; k < 2 * half; ++k) h.Delete(k);
    nodeSize = ix.NodeSize();
    for (int32_t j = 0; j < ix.Directory().Count(); ++j)
      nodes.push_back(ix.Directory().Get(j).node);
    h.Close();
  }
  std::vector<uint8_t>& Key() { return h.fs.Contents(h.KeyPath()); }
  std::vector<uint8_t>& Dir() { return h.fs.Contents(h.DirPath()); }
  // Nodes are counted from the start of the key file. The header records come first, which is why
  // the file can be cut "to its header records" at 2 * nodeSize.
  uint8_t* Node(int32_t node) { return Key().data() + size_t(node) * nodeSize; }
  // Offset of directory entry j's node number.
  size_t DirAt(int32_t j) const {
    // In the large layout, block 0 holds the entry count and entries start in block 1,
    // kIdxDirBlockEntries per block. So j = 0 lies at kIdxDirBlockSize. In the small layout,
    // entries are a flat array from offset 0. The entry's first record number is 4 bytes after its
    // node number.
    return h.def.IsLargeIndexLayout()
               ? size_t(kIdxDirBlockSize) * size_t(1 + j / kIdxDirBlockEntries) +
                     size_t(j % kIdxDirBlockEntries) * kIdxDirLargeEntrySize
               : size_t(j) * kIdxDirSmallEntrySize;
  }
  IndexHarness h;
  int32_t M = 0, n = 0, nodeSize = 0;
  std::vector<int32_t> nodes;  // in directory order
};

// The parameter chooses the layout: false is small, true is large.
class IndexDamageTest : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Layouts, IndexDamageTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Large" : "Small"; });

TEST_P(IndexDamageTest, StructuralDamageIsReportedWithoutWriting) {
  struct Case {
    const char* what;
    std::function<void(DamageBase&)> damage;
  };
  const std::vector<Case> cases = {
      {"directory names a node past the key file",
       [](DamageBase& b) { PutI32(b.Dir().data() + b.DirAt(1), 100000); }},
      {"directory names the header record",
       [](DamageBase& b) { PutI32(b.Dir().data() + b.DirAt(0), 1); }},
      {"directory names one node twice",
       [](DamageBase& b) { PutI32(b.Dir().data() + b.DirAt(2), b.nodes[0]); }},
      {"node count 0 in a full index", [](DamageBase& b) { PutI32(b.Node(b.nodes[1]), 0); }},
      {"node count above M", [](DamageBase& b) { PutI32(b.Node(b.nodes[1]), b.M + 1); }},
      {"node count negative", [](DamageBase& b) { PutI32(b.Node(b.nodes[2]), -3); }},
      {"record number twice",
       [](DamageBase& b) { PutI32(b.Node(b.nodes[1]) + 8, GetI32(b.Node(b.nodes[0]) + 8)); }},
      {"negative record number", [](DamageBase& b) { PutI32(b.Node(b.nodes[2]) + 8, -9); }},
      {"key file cut to its header records",
       [](DamageBase& b) { b.Key().resize(size_t(2 * b.nodeSize)); }},
      {"key file cut inside the nodes",
       [](DamageBase& b) { b.Key().resize(size_t(b.nodes.back()) * b.nodeSize); }},
      {"directory file empty", [](DamageBase& b) { b.Dir().clear(); }},
      {"directory claims more entries than nodes",
       [](DamageBase& b) {
         // The large layout stores the entry count at offset 0. The small layout takes its count
         // from the file size, so 100000 zero entries of 8 bytes are appended.
         if (b.h.def.IsLargeIndexLayout())
           PutI32(b.Dir().data(), 0x7FFFFFFF);
         else
           b.Dir().resize(b.Dir().size() + 8 * 100000, 0);
       }},
      {"directory count 0 (large) or a stray entry (small)",
       [](DamageBase& b) {
         if (b.h.def.IsLargeIndexLayout())
           PutI32(b.Dir().data(), 0);
         else
           b.Dir().resize(b.Dir().size() + 8, 0);
       }},
  };
  for (const auto& c : cases) {
    for (bool readOnly : {true, false}) {
      DamageBase b(GetParam());
      c.damage(b);
      // Copies are taken after the damage, so any write that Open makes to either file shows up in
      // the comparisons below.
      const auto key = b.Key(), dir = b.Dir();
      try {
        b.h.Open(readOnly);
        ADD_FAILURE() << c.what << ": opened";
      } catch (const EMiniTbIdxError& e) {
        // rfind at position 0 tests that the message starts with the corruption text. More detail
        // may follow it.
        EXPECT_EQ(std::string(e.what()).rfind(kSmtIndexCorrupt, 0), 0u) << c.what;
      }
      EXPECT_EQ(b.Key(), key) << c.what << ": key file written";
      EXPECT_EQ(b.Dir(), dir) << c.what << ": directory written";
    }
  }
}

TEST_P(IndexDamageTest, FirstEntryDisagreeingWithItsNodeIsMendedWhenWritable) {
  DamageBase b(GetParam());
  // The node's first record number sits 4 bytes into the node, and the directory's copy sits 4
  // bytes into the entry.
  const int32_t real = GetI32(b.Node(b.nodes[1]) + 4);
  PutI32(b.Dir().data() + b.DirAt(1) + 4, real + 1000);
  // Read-only, the mismatch is an error. Writable, the entry is set from the node and written back
  // on Close, after which a read-only open succeeds.
  EXPECT_THROW(b.h.Open(true), EMiniTbIdxError);
  TIndex& ix = b.h.Open(false);
  EXPECT_EQ(ix.Directory().Get(1).recNo, real);
  b.h.Close();
  EXPECT_EQ(GetI32(b.Dir().data() + b.DirAt(1) + 4), real);
  b.h.Open(true);
}

TEST_P(IndexDamageTest, DamagedFreeChainIsRelistedFromTheDirectory) {
  struct Case {
    const char* what;
    std::function<void(DamageBase&)> damage;
  };
  const std::vector<Case> cases = {
      {"a loop",
       [](DamageBase& b) {
         // The key file's header holds the free count at offset 0 and the chain head at offset 4.
         const int32_t head = GetI32(b.Key().data() + 4);
         PutI32(b.Key().data(), 50);  // count says more than there are
         PutI32(b.Node(head) + 4, head);
       }},
      {"a link into a used node",
       [](DamageBase& b) {
         const int32_t head = GetI32(b.Key().data() + 4);
         PutI32(b.Node(head) + 4, b.nodes[0]);
         PutI32(b.Key().data(), GetI32(b.Key().data()) + 1);
       }},
      {"the head is a used node", [](DamageBase& b) { PutI32(b.Key().data() + 4, b.nodes[1]); }},
      {"a node lost from every list",
       [](DamageBase& b) {
         // Count 0 and head -1 leave the emptied node listed nowhere.
         PutI32(b.Key().data(), 0);
         PutI32(b.Key().data() + 4, -1);
       }},
  };
  for (const auto& c : cases) {
    DamageBase b(GetParam());
    std::vector<int32_t> expected;
    {
      b.h.Open(true);
      expected = b.h.Walk();
      b.h.Close();
    }
    c.damage(b);
    // A read-only open must walk the same keys as before the damage. A writable open must rebuild
    // the free list so that it names no directory node and free + used + 2 header records equals
    // the logical size.
    b.h.Open(true);  // read-only: the chain is not used
    EXPECT_EQ(b.h.Walk(), expected) << c.what;
    b.h.Close();
    TIndex& ix = b.h.Open(false);
    for (int32_t f : ix.FreeNodes())
      EXPECT_EQ(std::count(b.nodes.begin(), b.nodes.end(), f), 0) << c.what << ": used node " << f;
    EXPECT_EQ(int32_t(ix.FreeNodes().size()) + ix.Directory().Count() + 2, ix.LogicalSize())
        << c.what;
    // Many inserts take every listed free node: none of them may be a used one.
    for (int32_t k = 0; k < 3 * b.M; ++k) b.h.Insert(5000 + k, IntRecord(b.h.def, 5000 + k));
    for (int32_t k = 0; k < 3 * b.M; ++k) expected.push_back(5000 + k);
    EXPECT_EQ(b.h.Walk(), expected) << c.what;
    b.h.Close();
    b.h.Open(true);
    EXPECT_EQ(b.h.Walk(), expected) << c.what;
  }
}

// Random flips and cuts: every open either fails with an engine or file error, or gives an index
// whose walks end and whose changes keep working or fail the same way.
TEST_P(IndexDamageTest, RandomDamageNeverCrashesOrHangs) {
  DamageBase base(GetParam());
  const auto key0 = base.Key(), dir0 = base.Dir();
  // Fixed seeds per layout make every run draw the same damage. Each iteration restores the
  // pristine files first.
  std::mt19937 rng(GetParam() ? 77 : 78);
  int opened = 0;
  for (int iter = 0; iter < 400; ++iter) {
    base.Key() = key0;
    base.Dir() = dir0;
    // Kind 0 cuts the target to a random shorter length. Other kinds flip one to four bits.
    const int kind = int(rng() % 4);
    auto& target = (rng() % 2) ? base.Key() : base.Dir();
    if (kind == 0 && !target.empty()) {
      target.resize(rng() % target.size());
    } else {
      // Flip bytes, mostly where counts, links and record numbers live.
      const int flips = 1 + int(rng() % 4);
      for (int f = 0; f < flips && !target.empty(); ++f) {
        size_t at;
        if (&target == &base.Key()) {
          // Key file flips land in the first 16 bytes of a random node. Large directory flips stay
          // within the first 4296 bytes, and a quarter of them fall in the first 8 bytes.
          const size_t node = rng() % (target.size() / size_t(base.nodeSize));
          at = node * size_t(base.nodeSize) + rng() % 16;
        } else {
          at = rng() % std::min<size_t>(target.size(), GetParam() ? 4096 + 200 : target.size());
          if (GetParam() && rng() % 4 == 0) at = rng() % 8;
        }
        // The min keeps the index inside the target.
        target[std::min(at, target.size() - 1)] ^= uint8_t(1u << (rng() % 8));
      }
    }
    for (bool readOnly : {true, false}) {
      try {
        TIndex& ix = base.h.Open(readOnly);
        ++opened;
        int32_t steps = 0;
        // Walks are bounded at KeyCount + 1 steps, so a looping chain ends the walk and then fails
        // the expectation instead of hanging.
        for (int32_t r = ix.First(); r >= 0 && steps <= ix.KeyCount(); r = ix.Next()) ++steps;
        EXPECT_LE(steps, ix.KeyCount());
        steps = 0;
        for (int32_t r = ix.Last(); r >= 0 && steps <= ix.KeyCount(); r = ix.Prior()) ++steps;
        EXPECT_LE(steps, ix.KeyCount());
        // Every seventh key is probed. When writable, a found key is deleted, and a missing one is
        // stored as record 9000 + k and inserted.
        for (int32_t k = 0; k < base.n; k += 7) {
          auto probe = IntRecord(base.h.def, k);
          if (ix.Search(probe.data())) {
            if (!readOnly && ix.RecAtPos() >= 0) ix.Delete();
          } else if (!readOnly) {
            base.h.recs.Put(9000 + k, probe);
            ix.Insert(9000 + k, probe.data());
          }
        }
      } catch (const EMTBError&) {
      } catch (const FileError&) {
      }
      base.h.Close();
    }
  }
  // At least one damaged copy must open, so the walks and changes above are actually exercised.
  EXPECT_GT(opened, 0);
}

}  // namespace
}  // namespace hf::indextest
