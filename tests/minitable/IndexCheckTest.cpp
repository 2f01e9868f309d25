// The index part of the table check: clean files pass, each kind of inconsistency is named.
#include "IndexTestSupport.h"
#include "minitable/IndexCheck.h"
#include "platform/ByteOrder.h"

namespace hf::indextest {
namespace {

// Index 0 on Id (integer), index 1 on Title (text), large layout; records 0 .. 39 live.
struct CheckBase {
  // Index 0 keys field 0 (Id), index 1 keys field 1 (Title).
  CheckBase()
      : h(MakeDef(true, {{"Id", kMtInteger, 4}, {"Title", kMtString, 21}}, {{{0}}, {{1}}})) {}
  // Each record is stored through recs.Put before it is indexed, so the index reads keys from the
  // stored bytes. Search must find no key before Insert, so no key is ever inserted twice.
  void Fill() {
    ASSERT_TRUE(set.Open(h.fs, kDefPath, false, h.keys, h.recs)) << set.LastError();
    for (int32_t r = 0; r < 40; ++r) {
      auto rec = h.recs.Blank();
      SetFieldInt(rec.data(), h.def.fields[0], r);
      // Titles run "title 1000" down to "title 961". As text, "title 1000" sorts first because '1'
      // < '9', and then titles descend by record number: 0, 39, 38, and so on.
      std::string title = "title ";
      title += std::to_string(1000 - r);
      SetFieldString(rec.data(), h.def.fields[1], title);
      const auto& stored = h.recs.Put(r, rec);
      for (int i = 0; i < 2; ++i) {
        ASSERT_FALSE(set.Get(i).Search(stored.data()));
        set.Get(i).Insert(r, stored.data());
      }
      live.push_back(r);
    }
  }
  // Checks the files on disk against the live list. It returns one message per problem, and an
  // empty vector when the files are consistent.
  std::vector<std::string> Check() { return CheckIndexFiles(h.fs, kDefPath, h.keys, h.recs, live); }
  IndexHarness h;
  TMiniTableIndex set;
  std::vector<int32_t> live;
};

bool Mentions(const std::vector<std::string>& problems, const std::string& text) {
  for (const auto& p : problems)
    if (p.find(text) != std::string::npos) return true;
  return false;
}

// The check runs on closed files. The set is then reopened only to walk index 1 in key order.
TEST(IndexCheckTest, CleanIndexesPassAndOrderIsWalked) {
  CheckBase b;
  b.Fill();
  b.set.Close();
  EXPECT_EQ(b.Check(), std::vector<std::string>{});
  ASSERT_TRUE(b.set.Open(b.h.fs, kDefPath, true, b.h.keys, b.h.recs));
  const auto byTitle = RecordsInIndexOrder(b.set.Get(1));
  ASSERT_EQ(byTitle.size(), 40u);
  EXPECT_EQ(byTitle[0], 0);   // "title 1000"
  EXPECT_EQ(byTitle[1], 39);  // "title 961"
}

TEST(IndexCheckTest, EachInconsistencyIsNamed) {
  struct Case {
    const char* what;
    std::function<void(CheckBase&)> damage;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"a live record the index lacks", [](CheckBase& b) { b.live.push_back(77); },
       "live records missing: 77"},
      {"an indexed record that is not live", [](CheckBase& b) { b.live.erase(b.live.begin() + 3); },
       "records that are not live: 3"},
      {"two record numbers swapped in a node",
       [](CheckBase& b) {
         // Node 2 starts at 2 * kIdxLargeNodeSize. Record numbers follow a 4-byte count, one per 4
         // bytes, so these two writes put record 5 ahead of record 4.
         auto& key = b.h.fs.Contents(IndexKeyFileName(kDefPath, 0));
         // node 2 holds records 0 .. 39 in order; swap positions 5 and 6
         PutI32(key.data() + 2 * kIdxLargeNodeSize + 4 + 4 * 4, 5);
         PutI32(key.data() + 2 * kIdxLargeNodeSize + 4 + 4 * 5, 4);
       },
       "does not sort after record"},
      {"a stored prefix that differs from its record",
       [](CheckBase& b) {
         auto& key = b.h.fs.Contents(IndexKeyFileName(kDefPath, 1));
         // Flips the low bit of one byte of the fourth stored prefix in index 1's node 2. The
         // prefixes lie past the record-number area.
         key[2 * kIdxLargeNodeSize + kIdxLargeRecordSize + kIdxPrefixSize * 3] ^= 1;
       },
       "key prefixes that differ from their records"},
      {"a node lost from the free chain",
       [](CheckBase& b) {
         auto& key = b.h.fs.Contents(IndexKeyFileName(kDefPath, 0));
         // Growing the file with zeros adds nodes 3 and 4 with count 0. Neither the directory nor
         // the free chain names them.
         key.resize(5 * kIdxLargeNodeSize, 0);  // nodes 3 and 4: count 0, not listed
       },
       "nodes neither in use nor free: 3, 4"},
      {"a free chain that loops",
       [](CheckBase& b) {
         auto& key = b.h.fs.Contents(IndexKeyFileName(kDefPath, 0));
         key.resize(4 * kIdxLargeNodeSize, 0);
         // The header record says one free node and a chain head of node 3. Node 3's link then
         // points back to itself.
         PutI32(key.data(), 1);
         PutI32(key.data() + 4, 3);
         PutI32(key.data() + 3 * kIdxLargeNodeSize + 4, 3);
       },
       "free chain loops at node 3"},
      {"indexes that disagree on their keys",
       [](CheckBase& b) {
         // A second set on the same files deletes record 8's key from index 1 only, leaving index
         // 1 with 39 keys against index 0's 40.
         TMiniTableIndex set;
         ASSERT_TRUE(set.Open(b.h.fs, kDefPath, false, b.h.keys, b.h.recs));
         ASSERT_TRUE(set.Get(1).Search(b.h.recs.Get(8).data()));
         set.Get(1).Delete();
       },
       "holds 39 keys, the first index 40"},
      {"a directory pointing past the key file",
       [](CheckBase& b) {
         // The first entry's node number sits at offset kIdxDirBlockSize in the large layout.
         // Setting it to 999 points past index 1's key file.
         PutI32(b.h.fs.Contents(IndexDirFileName(kDefPath, 1)).data() + kIdxDirBlockSize, 999);
       },
       kSmtIndexCorrupt},
  };
  for (const auto& c : cases) {
    // A fresh base per case keeps damages from adding up.
    CheckBase b;
    b.Fill();
    b.set.Close();
    c.damage(b);
    const auto problems = b.Check();
    EXPECT_TRUE(Mentions(problems, c.expected))
        << c.what << ": got " << ::testing::PrintToString(problems);
  }
}

TEST(IndexCheckTest, FreeChainOfAnOpenTableIsNamedAsSuch) {
  CheckBase b;
  b.Fill();
  // Free two nodes: index 0 holds 40 keys in node 2 only, so grow it first.
  for (int32_t r = 40; r < 800; ++r) {
    auto rec = b.h.recs.Blank();
    SetFieldInt(rec.data(), b.h.def.fields[0], r);
    std::string title = "t";
    title += std::to_string(r);
    SetFieldString(rec.data(), b.h.def.fields[1], title);
    const auto& stored = b.h.recs.Put(r, rec);
    for (int i = 0; i < 2; ++i) {
      ASSERT_FALSE(b.set.Get(i).Search(stored.data()));
      b.set.Get(i).Insert(r, stored.data());
    }
    b.live.push_back(r);
  }
  TIndex& ix = b.set.Get(0);
  ASSERT_GE(ix.Directory().Count(), 4);
  // Empty the first node (node 2), then the one after it (node 3): the chain starts 3, 2.
  for (int entry : {0, 0}) {
    // The count is read before deleting, because each delete changes Counts. Entry 0 is emptied
    // twice: first node 2, then node 3, which becomes entry 0.
    const int32_t count = ix.Counts()[size_t(entry)];
    for (int32_t k = 0; k < count; ++k) {
      ix.SetPosition({entry, 1});
      const int32_t r = ix.RecAtPos();
      // Each key also leaves index 1 and the live list, so the only thing left for the check to
      // name is the free-chain order.
      ASSERT_TRUE(b.set.Get(1).Search(b.h.recs.Get(r).data()));
      b.set.Get(1).Delete();
      ix.SetPosition({entry, 1});
      ix.Delete();
      b.live.erase(std::find(b.live.begin(), b.live.end(), r));
    }
  }
  std::vector<int32_t> list = ix.FreeNodes();
  // Precondition: the chain lists 3 before 2. The check on the still-open files names this, and
  // after Close the same check finds nothing.
  ASSERT_FALSE(std::is_sorted(list.begin(), list.end()));
  EXPECT_TRUE(Mentions(b.Check(), "not in ascending order"));
  b.set.Close();
  EXPECT_EQ(b.Check(), std::vector<std::string>{});
}

}  // namespace
}  // namespace hf::indextest
