// Failing the Nth write of an index change, for N = 1, 2, ... until the change runs through: the
// index then either opens with every key as before or as after the change, or reports itself
// damaged; it never opens with keys lost, doubled or out of order.
#include <set>

#include "IndexTestSupport.h"

namespace hf::indextest {
namespace {

struct Scenario {
  const char* what;
  bool large;
  int32_t keys;                                    // keys 0 .. keys - 1 (value = 10 * record)
  std::function<void(IndexHarness&)> change;       // the change under test, on an open index
  std::vector<int32_t> removed;                    // records the change removes
  std::vector<std::pair<int32_t, int32_t>> added;  // (record, key value) the change adds
  std::vector<int32_t> prepared;                   // records deleted before the change
};

void InsertRec(IndexHarness& h, int32_t r, int32_t v) {
  const auto& stored = h.recs.Put(r, IntRecord(h.def, v));
  if (h.index->Search(stored.data())) throw std::logic_error("duplicate in fixture");
  h.index->Insert(r, stored.data());
}

void DeleteRec(IndexHarness& h, int32_t r) {
  if (!h.index->Search(h.recs.Get(r).data())) throw std::logic_error("missing in fixture");
  h.index->Delete();
}

std::vector<Scenario> Scenarios() {
  std::vector<Scenario> s;
  for (bool large : {false, true}) {
    const int32_t m = large ? kIdxLargeNodeEntries : kIdxSmallNodeEntries;
    const int32_t half = (m + 1) / 2;
    s.push_back({"insert splitting the last node",
                 large,
                 m,
                 [](IndexHarness& h) { InsertRec(h, 5000, 999999); },
                 {},
                 {{5000, 999999}},
                 {}});
    s.push_back({"insert splitting at the front",
                 large,
                 m,
                 [](IndexHarness& h) { InsertRec(h, 5000, -1); },
                 {},
                 {{5000, -1}},
                 {}});
    s.push_back({"insert without a split",
                 large,
                 half,
                 [](IndexHarness& h) { InsertRec(h, 5000, 15); },
                 {},
                 {{5000, 15}},
                 {}});
    s.push_back({"delete emptying a middle node",
                 large,
                 3 * half + 1,
                 [half](IndexHarness& h) { DeleteRec(h, 2 * half - 1); },
                 {2 * half - 1},
                 {},
                 {}});
    for (int32_t r = half; r < 2 * half - 1; ++r) s.back().prepared.push_back(r);
    s.push_back({"delete at position 1",
                 large,
                 3 * half + 1,
                 [half](IndexHarness& h) { DeleteRec(h, half); },
                 {half},
                 {},
                 {}});
    s.push_back({"clear", large, 2 * m, [](IndexHarness& h) { h.index->Clear(); }, {}, {}, {}});
    for (int32_t r = 0; r < 2 * m; ++r) s.back().removed.push_back(r);
  }
  return s;
}

// Replays the fixture keys into a fresh index.
void BuildBase(IndexHarness& h, const Scenario& sc) {
  h.Open();
  for (int32_t r = 0; r < sc.keys; ++r) InsertRec(h, r, 10 * r);
  for (int32_t r : sc.prepared) DeleteRec(h, r);
  h.Close();
}

// The records of an index in walk order, checking the key order on the way.
std::vector<int32_t> OrderedWalk(IndexHarness& h) {
  std::vector<int32_t> out;
  const uint8_t* prev = nullptr;
  for (int32_t r = h.index->First(); r >= 0; r = h.index->Next()) {
    const uint8_t* cur = h.recs.Get(r).data();
    if (prev) {
      EXPECT_LT(h.keys.Compare(0, prev, cur), 0) << "order broken at record " << r;
    }
    prev = cur;
    out.push_back(r);
    if (out.size() > 100000) break;
  }
  return out;
}

std::vector<int32_t> Sorted(std::vector<int32_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(IndexFaultTest, FailedWriteLeavesTheIndexBeforeOrAfterOrReportedDamaged) {
  for (const Scenario& sc : Scenarios()) {
    IndexHarness base(IntDef(sc.large));
    BuildBase(base, sc);
    std::vector<int32_t> before;
    for (int32_t r = 0; r < sc.keys; ++r)
      if (std::find(sc.prepared.begin(), sc.prepared.end(), r) == sc.prepared.end())
        before.push_back(r);
    std::vector<int32_t> after;
    for (int32_t r : before)
      if (std::find(sc.removed.begin(), sc.removed.end(), r) == sc.removed.end())
        after.push_back(r);
    for (auto [r, v] : sc.added) after.push_back(r);
    before = Sorted(before);
    after = Sorted(after);

    int completed = 0, asBefore = 0, asAfter = 0, damaged = 0;
    for (int64_t n = 1; n < 200 && !completed; ++n) {
      IndexHarness h(IntDef(sc.large));
      for (const std::string& p : {h.KeyPath(), h.DirPath()})
        h.fs.Contents(p) = base.fs.Contents(p);
      for (int32_t r = 0; r < sc.keys; ++r) h.recs.Put(r, IntRecord(h.def, 10 * r));
      FaultInjectingFileSystem faulty(h.fs);
      h.Open(false, &faulty);
      faulty.FailWriteAt(n);
      try {
        sc.change(h);
      } catch (const FileError& e) {
        EXPECT_EQ(e.kind(), FileError::Kind::Injected);
      }
      if (!faulty.Fired()) ++completed;
      faulty.Disarm();
      h.Close();

      try {
        h.Open(false);
        const auto walked = Sorted(OrderedWalk(h));
        EXPECT_EQ(int32_t(walked.size()), h.index->KeyCount());
        if (walked == before) {
          ++asBefore;
        } else if (walked == after) {
          ++asAfter;
        } else {
          ADD_FAILURE() << sc.what << (sc.large ? " (large)" : " (small)") << ": write " << n
                        << " left " << walked.size() << " keys";
        }
        // Whatever it mended, it mended for good.
        h.Close();
        h.Open(true);
        EXPECT_EQ(Sorted(OrderedWalk(h)), walked);
        if (!faulty.Fired()) {
          EXPECT_EQ(walked, after) << sc.what;
        }
      } catch (const EMiniTbIdxError& e) {
        ++damaged;
        EXPECT_EQ(std::string(e.what()).rfind(kSmtIndexCorrupt, 0), 0u);
        EXPECT_TRUE(faulty.Fired()) << sc.what << ": the completed change left a damaged index";
      }
      h.Close();
    }
    EXPECT_EQ(completed, 1) << sc.what;
    EXPECT_GT(asBefore, 0) << sc.what;
    EXPECT_GT(asAfter, 0) << sc.what;
    // Visible in the log when a change starts to leave more damage behind.
    RecordProperty(std::string(sc.what) + (sc.large ? " large" : " small") + " damaged",
                   std::to_string(damaged));
  }
}

// Failing a write of the compaction that a writable open runs: the next open still finds every key.
TEST(IndexFaultTest, FailedCompactionAtOpenLosesNothing) {
  for (bool large : {false, true}) {
    IndexHarness base(IntDef(large));
    base.Open();
    const int32_t half = (base.index->MaxEntries() + 1) / 2;
    for (int32_t r = 0; r < 16 * half; ++r) InsertRec(base, r, r);
    int32_t k = 0;
    while (base.index->FreeNodes().size() < 9) DeleteRec(base, k++);
    const auto expected = base.Walk();
    base.Close();

    bool completed = false;
    for (int64_t n = 1; n < 500 && !completed; ++n) {
      IndexHarness h(IntDef(large));
      for (const std::string& p : {h.KeyPath(), h.DirPath()})
        h.fs.Contents(p) = base.fs.Contents(p);
      for (int32_t r = 0; r < 16 * half; ++r) h.recs.Put(r, IntRecord(h.def, r));
      FaultInjectingFileSystem faulty(h.fs);
      faulty.FailWriteAt(n);
      try {
        h.Open(false, &faulty);
      } catch (const FileError&) {
      }
      completed = !faulty.Fired();
      faulty.Disarm();
      h.Close();
      h.Open(false);
      EXPECT_EQ(h.Walk(), expected) << "write " << n;
      EXPECT_EQ(h.index->FreeNodes().size(), 4u) << "write " << n;
      h.Close();
    }
    EXPECT_TRUE(completed);
  }
}

}  // namespace
}  // namespace hf::indextest
