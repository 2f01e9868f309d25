// Write faults: the Nth write of a memo rewrite and of a close fails (N = 1, 2, ... until no fault is
// injected). Afterwards the table either fails to open with its result code, or opens and every
// record reads exactly its old or new values or raises an engine error: never a crash, never a
// silently wrong record.
#include <gtest/gtest.h>

#include <set>

#include "TableTestSupport.h"
#include "minitable/TableCheck.h"

namespace hf {
namespace {

using namespace tabletest;

constexpr int32_t kWrite = kFmOpenReadWrite | kFmShareDenyWrite;

// Title -> acceptable texts; records listed in `optional` may also be missing.
struct Expected {
  std::map<std::string, std::vector<std::string>> texts;
  std::set<std::string> optional;
};

Expected Current(MemoryFileSystem& fs) {
  Expected out;
  auto& texts = out.texts;
  TmtbDBEng eng(fs);
  EXPECT_GE(eng.Open(kTable, kFmOpenRead | kFmShareDenyWrite, 0), 0);
  TIndex& x = eng.Indexes().Get(0);
  for (int32_t r = x.First(); r >= 0; r = x.Next()) texts[TitleOf(eng, r)] = {TextOf(eng, r)};
  return out;
}

// After a fault: the table is refused with a result code, or every record it shows is one of the
// expected ones with one of its acceptable texts (or reading it raises an engine error).
void Verify(MemoryFileSystem& fs, const Expected& expected) {
  TmtbDBEng eng(fs);
  int32_t code = eng.Open(kTable, kWrite, 0);
  if (code < 0) {
    EXPECT_FALSE(eng.IsOpen());
    return;
  }
  TIndex& x = eng.Indexes().Get(0);
  std::set<std::string> seen;
  for (int32_t r = x.First(); r >= 0; r = x.Next()) {
    std::string title;
    try {
      title = TitleOf(eng, r);
    } catch (const EMTBError&) {
      continue;  // an index entry whose record the fault left free: reported, not silent
    }
    auto it = expected.texts.find(title);
    ASSERT_NE(it, expected.texts.end()) << "unexpected record " << title;
    seen.insert(title);
    try {
      std::string text = TextOf(eng, r);
      EXPECT_NE(std::find(it->second.begin(), it->second.end(), text), it->second.end())
          << "record " << title << " reads a text it never had";
    } catch (const EMTBError&) {
      // reported, not silent
    }
  }
  for (const auto& [title, texts] : expected.texts) {
    if (!expected.optional.count(title)) {
      EXPECT_TRUE(seen.count(title)) << title << " is missing";
    }
  }
  try {
    eng.Close();
  } catch (const std::exception&) {
  }
  CheckTable(fs, kTable);
}

// Runs `op` on a writable table through a file system that fails its Nth write, for N = 1, 2, ...
// until the operation passes without a fault.
template <typename Op>
int FaultLoop(MemoryFileSystem& fs, const Expected& expected, Op op) {
  const auto good = Snapshot(fs);
  for (int n = 1; n < 10000; ++n) {
    Restore(fs, good);
    FaultInjectingFileSystem faulty(fs);
    bool fired = false;
    {
      TmtbDBEng eng(faulty);
      EXPECT_GE(eng.Open(kTable, kWrite, 0), 0);
      faulty.FailWriteAt(n);
      try {
        op(eng);
        eng.Close();
      } catch (const FileError& e) {
        EXPECT_EQ(e.kind(), FileError::Kind::Injected) << e.what();
      }
      fired = faulty.Fired();
      faulty.Disarm();
      try {
        eng.Close();
      } catch (const std::exception&) {
      }
    }
    SCOPED_TRACE("write " + std::to_string(n));
    Verify(fs, expected);
    if (!fired) return n;
  }
  ADD_FAILURE() << "the fault loop did not end";
  return 0;
}

TEST(TableFault, MemoRewritesThatGrowAndShrink) {
  for (auto [record, length] : {std::pair{1, 3000}, {4, 30}, {0, 0}, {2, 700}}) {
    SCOPED_TRACE(record);
    MemoryFileSystem fs;
    MakeNewsTable(fs, 8, 3.0);
    Expected expected = Current(fs);
    std::string title = "Entry 00" + std::to_string(record);
    std::string text = LongText(length, 'w');
    expected.texts[title].push_back(text);
    int writes = FaultLoop(fs, expected, [&](TmtbDBEng& eng) {
      int32_t r = eng.Indexes().Get(0).First();
      while (TitleOf(eng, r) != title) r = eng.Indexes().Get(0).Next();
      SetText(eng, r, text);
    });
    EXPECT_GT(writes, 2);
    auto after = Current(fs);
    EXPECT_EQ(after.texts[title], std::vector<std::string>{text});
    EXPECT_TRUE(CheckTable(fs, kTable).Clean());
  }
}

TEST(TableFault, DeletesAndTheCloseThatCompactsTheMemoFile) {
  for (double version : {2.0, 3.0}) {
    SCOPED_TRACE(version);
    MemoryFileSystem fs;
    MakeNewsTable(fs, 30, version);
    Expected expected = Current(fs);
    // Deletes that leave an unsorted free list and more than ten free memo blocks, so that the
    // close writes the info record, the free chain and compacts the memo file.
    const std::vector<std::string> gone = {"Entry 012", "Entry 003", "Entry 007",
                                           "Entry 000", "Entry 001", "Entry 004"};
    for (const auto& t : gone) expected.optional.insert(t);
    int writes = FaultLoop(fs, expected, [&](TmtbDBEng& eng) {
      for (const auto& t : gone) {
        TIndex& x = eng.Indexes().Get(0);
        int32_t r = x.First();
        while (TitleOf(eng, r) != t) r = x.Next();
        RemoveEntry(eng, r);
      }
      ASSERT_GT(eng.BlobFile().FreeBlocks().size(), 10u);
    });
    EXPECT_GT(writes, 20);
    auto after = Current(fs);
    for (const auto& t : gone) EXPECT_EQ(after.texts.count(t), 0u);
    EXPECT_TRUE(CheckTable(fs, kTable).Clean());
  }
}

// Regression: a failed write of an index's free chain at close was reported as a clean close.
// Every write a close makes (info record, free records, each index's free chain) is failed in turn;
// the close must throw the failure whenever one was injected, and close its files all the same.
TEST(TableFault, EveryFailedWriteOfACloseIsReported) {
  for (double version : {2.0, 3.0}) {
    SCOPED_TRACE(version);
    MemoryFileSystem fs;
    MakeNewsTable(fs, 30, version);
    const auto good = Snapshot(fs);
    int n = 1;
    for (; n < 1000; ++n) {
      SCOPED_TRACE("write " + std::to_string(n));
      Restore(fs, good);
      FaultInjectingFileSystem faulty(fs);
      TmtbDBEng eng(faulty);
      ASSERT_GE(eng.Open(kTable, kWrite, 0), 0);
      // Deletes that leave an unsorted free-record list for the close to write, and too few free
      // memo blocks for the memo file's compaction (one short memo value).
      for (const char* title : {"Entry 005", "Entry 001", "Entry 002"}) {
        TIndex& x = eng.Indexes().Get(0);
        int32_t r = x.First();
        while (TitleOf(eng, r) != title) r = x.Next();
        RemoveEntry(eng, r);
      }
      faulty.FailWriteAt(n);
      bool reported = false;
      try {
        eng.Close();
      } catch (const FileError& e) {
        EXPECT_EQ(e.kind(), FileError::Kind::Injected) << e.what();
        reported = true;
      }
      EXPECT_EQ(reported, faulty.Fired());
      EXPECT_FALSE(eng.IsOpen());
      if (!faulty.Fired()) break;
    }
    EXPECT_GT(n, 4);  // info record, free records and both indexes' free chains were each failed
    TmtbDBEng reopened(fs);
    EXPECT_GE(reopened.Open(kTable, kWrite, 0), 0) << reopened.LastError();
  }
}

}  // namespace
}  // namespace hf
