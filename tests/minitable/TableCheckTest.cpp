// The table check: clean after every write path of the storage layer, and each kind of damage
// reported.
#include <gtest/gtest.h>

#include "TableTestSupport.h"
#include "minitable/TableCheck.h"
#include "platform/ByteOrder.h"

namespace hf {
namespace {

using namespace tabletest;

// Read-write access that denies other writers; every writable open in this file uses this mode, so
// the check runs only while the engine is closed or still holds the table.
constexpr int32_t kWrite = kFmOpenReadWrite | kFmShareDenyWrite;
// Damage below addresses byte k of record n as R * n + k; for example, record 12's link at R * 12
// + 4 is byte 736.
constexpr int32_t R = 61;  // NewsSchema record size

// Puts each problem on its own line, so a single find() searches every problem and a failing
// expectation prints the whole report.
std::string Joined(const TableCheckResult& r) {
  std::string s;
  for (const auto& p : r.problems) s += p + "\n";
  return s;
}

// The loop covers tables below and from version 3.0, which the definition test shows switches the
// index layout (version10 >= 30).
TEST(TableCheck, CleanAfterEveryStorageWritePathInBothLayouts) {
  for (double version : {2.0, 3.0}) {
    SCOPED_TRACE(version);
    MemoryFileSystem fs;
    MakeNewsTable(fs, 40, version);
    // The check runs a second time only to print the problems when the first result is not clean.
    EXPECT_TRUE(CheckTable(fs, kTable).Clean()) << Joined(CheckTable(fs, kTable));
    TmtbDBEng eng(fs);
    ASSERT_GE(eng.Open(kTable, kWrite, 0), 0);
    // Deletes out of order, including the first (0) and the last (39) of the 40 records.
    for (int32_t r : {3, 17, 0, 39}) RemoveEntry(eng, r);
    SetText(eng, 5, LongText(3000, 'g'));  // grow
    SetText(eng, 7, "short");              // shrink
    SetText(eng, 8, "");                   // empty
    AddEntry(eng, {"New", LongText(1200, 'n'), 1.5, 2});
    eng.Close();
    EXPECT_TRUE(CheckTable(fs, kTable).Clean()) << Joined(CheckTable(fs, kTable));
    // Many deletes: the next writable open compacts the data file, the close the memo file.
    ASSERT_GE(eng.Open(kTable, kWrite, 0), 0);
    // Records already on the free list from the deletes above are skipped, so RemoveEntry is only
    // given live records.
    for (int32_t r = 1; r < 30; ++r)
      if (!eng.RecMgr().IsListedFree(r)) RemoveEntry(eng, r);
    eng.Close();
    // The open and close make no edits; they exist to trigger the compactions, so the final check
    // covers the compacted files.
    ASSERT_GE(eng.Open(kTable, kWrite, 0), 0);
    eng.Close();
    EXPECT_TRUE(CheckTable(fs, kTable).Clean()) << Joined(CheckTable(fs, kTable));
  }
}

TEST(TableCheck, SaysSoWhenTheTableWasChangedAndNotClosed) {
  MemoryFileSystem fs;
  MakeNewsTable(fs, 12);
  TmtbDBEng eng(fs);
  ASSERT_GE(eng.Open(kTable, kWrite, 0), 0);
  // Two deletes in descending order while the engine stays open, so nothing has rewritten the info
  // record on disk yet.
  RemoveEntry(eng, 4);
  RemoveEntry(eng, 2);
  // Deleted records link to the head of the list; the info record's chain misses them.
  auto problems = Joined(CheckTable(fs, kTable));
  // While the changes are unflushed, the check is expected to report the open-state message rather
  // than pass.
  EXPECT_NE(problems.find(kSmtCheckOpenState), std::string::npos) << problems;
  eng.Close();
  // Closing writes the info record and free chain, which brings the files back into agreement.
  EXPECT_TRUE(CheckTable(fs, kTable).Clean());
}

TEST(TableCheck, ReportsEachKindOfDamage) {
  struct Case {
    const char* what;
    std::function<void(MemoryFileSystem&)> damage;
    const char* expected;  // a piece of the problem line
  };
  // Both helpers return references, so each damage lambda edits the stored file bytes in place.
  auto data = [](MemoryFileSystem& fs) -> std::vector<uint8_t>& {
    return fs.Contents(DataFileName(kTable));
  };
  auto memo = [](MemoryFileSystem& fs) -> std::vector<uint8_t>& {
    return fs.Contents(MemoFileName(kTable));
  };
  // Byte 0 of a record is its presence flag and byte n is field n's null flag (see TableCommTest).
  // The Text reference is the int32 at byte 45, and the memo file's free head is its int32 at byte
  // 4.
  const Case cases[] = {
      {"data file with a partial record", [&](auto& fs) { data(fs).push_back(0); },
       "not a whole number"},
      {"presence flag 2 on disk", [&](auto& fs) { data(fs)[R * 1 + 0] = 2; }, "presence flag"},
      {"null field with a value", [&](auto& fs) { data(fs)[R * 2 + 3] = 0; }, "null field 3"},
      {"free record linked wrong",
       [&](auto& fs) { PutI32(data(fs).data() + R * 12 + 4, 19); }, "free chain: record 12"},
      {"live record turned free", [&](auto& fs) { MakeFreeRecord(data(fs).data() + R * 5, R, -1); },
       "not live"},
      {"memo owner wrong", [&](auto& fs) {
         // Reads record 1's first memo block position and writes 7 into that block's header at
         // byte 12, which the check compares with the owning record number.
         int32_t first = GetI32(data(fs).data() + R * 1 + 45);
         PutI32(memo(fs).data() + first + 12, 7);
       }, "has owner 7"},
      {"memo chain into a free block", [&](auto& fs) {
         // Points record 4's first block at the block the memo file lists as its free head, so the
         // chain runs into a free block.
         int32_t first = GetI32(data(fs).data() + R * 4 + 45);
         PutI32(memo(fs).data() + first, GetI32(memo(fs).data() + 4));
       }, "is free"},
      {"memo block lost", [&](auto& fs) {
         // Zeroing record 0's reference and clearing its Text flag leaves that record's old chain
         // referenced by nothing.
         PutI32(data(fs).data() + R * 0 + 45, 0);
         data(fs)[R * 0 + 1] = 0;
       }, "neither free nor in a chain"},
      {"memo file length", [&](auto& fs) { memo(fs).push_back(1); }, "whole number of 512-byte"},
      {"index 1 key file missing", [&](auto& fs) { fs.Remove(IndexKeyFileName(kTable, 1)); },
       "index ByDate (.mb1)"},
  };
  // Each case starts from a new 12-entry table, so the cases cannot affect each other.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem fs;
    MakeNewsTable(fs, 12);
    c.damage(fs);
    auto problems = Joined(CheckTable(fs, kTable));
    EXPECT_NE(problems.find(c.expected), std::string::npos) << problems;
  }
}

TEST(TableCheck, OrderAndMembershipOfIndexes) {
  MemoryFileSystem fs;
  MakeNewsTable(fs, 12);
  // Swap two titles in the data file: index 0 no longer lists them in key order.
  auto& d = fs.Contents(DataFileName(kTable));
  // Exchanges the 41 title bytes (bytes 4 to 44) of records 2 and 9 without touching the key
  // files. The index order then disagrees with the record contents.
  std::swap_ranges(d.begin() + R * 2 + 4, d.begin() + R * 2 + 45, d.begin() + R * 9 + 4);
  auto problems = Joined(CheckTable(fs, kTable));
  EXPECT_NE(problems.find("index ByTitle (.ma1): record 3 does not sort after record 2"),
            std::string::npos)
      << problems;
  // The date index must stay out of the report, because the swap leaves its keys as they were.
  EXPECT_EQ(problems.find("ByDate"), std::string::npos) << problems;
}

}  // namespace
}  // namespace hf
