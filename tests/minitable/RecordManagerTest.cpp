// The record manager: record range checks, slots and pins, and the free-record list and chain.
#include <gtest/gtest.h>

#include <cstring>

#include "minitable/usMiniTbEng.h"
#include "platform/ByteOrder.h"

namespace hf {
namespace {

// Tests TmtbRecMgr directly on a memory data file of fixed 16-byte records. It covers range and
// free checks on read and write, the pinned record cache, slot count by record size, and the
// free-record list both in memory and as a chain on disk. The fixture writes live records with
// byte 0 set to 1 and byte 1 set to the record number. It reads the free marker (0xFF at byte 0)
// and the link (a 32-bit value at byte 4) straight from the file contents. R is the record size in
// every test except the slot-count one.
constexpr int32_t R = 16;
const char* kPath = "/t/data.MTD";

class RecordManagerTest : public ::testing::Test {
 protected:
  // A data file of `live` live records (byte 0 = 1, byte 1 = record number).
  void MakeFile(int32_t live) {
    // The file is exactly live * R bytes, with no header before record 0.
    std::vector<uint8_t> bytes(size_t(live) * R, 0);
    for (int32_t r = 0; r < live; ++r) {
      bytes[size_t(r) * R] = 1;
      bytes[size_t(r) * R + 1] = uint8_t(r);
    }
    OpenOptions o{FileAccess::ReadWrite, FileShare::DenyNone, FileCreation::CreateAlways};
    fs_.Open(kPath, o)->WriteAt(0, bytes.data(), bytes.size());
  }
  void MarkFree(int32_t r, int32_t next) {
    // The marker and link are written into the file bytes in place, so this must run after
    // MakeFile and before the manager opens the file.
    MakeFreeRecord(fs_.Contents(kPath).data() + size_t(r) * R, R, next);
  }
  int32_t LinkOnDisk(int32_t r) { return GetI32(fs_.Contents(kPath).data() + size_t(r) * R + 4); }
  bool FreeOnDisk(int32_t r) { return fs_.Contents(kPath)[size_t(r) * R] == 0xFF; }
  std::vector<int32_t> List() { return {mgr_.FreeList().begin(), mgr_.FreeList().end()}; }

  MemoryFileSystem fs_;
  TmtbRecMgr mgr_;
};

TEST_F(RecordManagerTest, RecordsOutsideTheFileOrFreeAreIoErrorsWithTheirNumber) {
  MakeFile(5);
  MarkFree(2, -1);
  mgr_.Open(fs_, kPath, R, true);
  uint8_t buf[R];
  mgr_.ReadRecord(buf, 4);
  EXPECT_EQ(buf[1], 4);
  struct Case {
    int32_t recNo;
    const char* text;
  };
  // Each message ends with the record number, a slash and the record count. Record 2 lies inside
  // the file but is marked free, so reading it fails too.
  const Case cases[] = {{5, "I/O error on mtd file5/5"},
                        {-1, "I/O error on mtd file-1/5"},
                        {2, "I/O error on mtd file2/5"}};
  for (const auto& c : cases) {
    try {
      mgr_.ReadRecord(buf, c.recNo);
      ADD_FAILURE() << c.recNo;
    } catch (const EMiniTbRecMgrError& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  EXPECT_THROW(mgr_.WriteRecord(buf, 5), EMiniTbRecMgrError);
  // A file cut short after open: the record is missing and reading it is the same error.
  fs_.Contents(kPath).resize(4 * R + 3);
  EXPECT_THROW(mgr_.ReadRecord(buf, 4), EMiniTbRecMgrError);
}

TEST_F(RecordManagerTest, SlotsArePinnedPerRecordNumberModuloTheSlotCount) {
  MakeFile(40);
  mgr_.Open(fs_, kPath, R, true);
  // With 40 records and 32 slots, record 35 maps to the same slot as record 3 (35 mod 32 = 3).
  ASSERT_EQ(mgr_.SlotCount(), 32);
  uint8_t* r3 = mgr_.GetRecord(3);
  EXPECT_EQ(r3[1], 3);
  EXPECT_EQ(mgr_.GetRecord(3), r3);  // pinned twice
  EXPECT_THROW(mgr_.GetRecord(35), EMiniTbRecMgrError);  // same slot, still pinned
  uint8_t buf[R] = {1, 99};
  EXPECT_THROW(mgr_.PutRecord(buf, 35), EMiniTbRecMgrError);
  EXPECT_THROW(mgr_.Unpin(35), EMiniTbRecMgrError);
  // Pins are counted: each GetRecord adds one, and every pin needs its own Unpin before
  // ReleaseSlot succeeds.
  mgr_.Unpin(3);
  EXPECT_THROW(mgr_.ReleaseSlot(3), EMiniTbRecMgrError);  // one pin left
  mgr_.Unpin(3);
  mgr_.ReleaseSlot(3);
  mgr_.PutRecord(buf, 35);  // the slot is free again
  // PutRecord writes through to the file at once.
  EXPECT_EQ(fs_.Contents(kPath)[35 * R + 1], 99);
  // A slot is re-read on every get: a change on disk shows.
  fs_.Contents(kPath)[35 * R + 1] = 7;
  mgr_.Unpin(35);
  EXPECT_EQ(mgr_.GetRecord(35)[1], 7);
  // Slot 3 now holds record 35, so asking for record 3 reports the cache as invalid instead of
  // reloading it.
  try {
    mgr_.GetRecord(3);
    ADD_FAILURE();
  } catch (const EMiniTbRecMgrError& e) {
    EXPECT_STREQ(e.what(), "Internal error - record cache is invalid");
  }
}

TEST_F(RecordManagerTest, SlotCountHalvesForLargeRecords) {
  struct Case {
    int32_t recordSize;
    int slots;
  };
  // Record sizes up to 2040 get 32 slots and 2041 drops to 16; 32760 gets 2 and 65527 gets 1.
  const Case cases[] = {{2040, 32}, {2041, 16}, {32760, 2}, {65527, 1}};
  for (const auto& c : cases) {
    MakeFile(0);
    mgr_.Open(fs_, kPath, c.recordSize, false);
    EXPECT_EQ(mgr_.SlotCount(), c.slots) << c.recordSize;
    mgr_.Close();
  }
  // A record size of 65528 is refused, and the manager is left closed.
  EXPECT_THROW(mgr_.Open(fs_, kPath, 65528, false), EMiniTbRecMgrError);
  EXPECT_FALSE(mgr_.IsOpen());
}

TEST_F(RecordManagerTest, FreeRecordsAreReservedInTensAndChained) {
  MakeFile(3);
  mgr_.Open(fs_, kPath, R, true);
  // Ten new records are appended at the end, each marked free, linked in ascending order with -1
  // after the last, and zero from byte 8 on.
  mgr_.AddFreeRecords();
  EXPECT_EQ(mgr_.RecordCount(), 13);
  EXPECT_EQ(List(), (std::vector<int32_t>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  for (int32_t r = 3; r < 13; ++r) {
    EXPECT_TRUE(FreeOnDisk(r));
    EXPECT_EQ(LinkOnDisk(r), r < 12 ? r + 1 : -1);
    for (int32_t b = 8; b < R; ++b) EXPECT_EQ(fs_.Contents(kPath)[size_t(r) * R + b], 0);
  }
  // The file must be exactly as long as the kept count.
  fs_.Contents(kPath).push_back(0);
  // With the file one byte longer than the kept count says, reserving more records throws.
  EXPECT_THROW(mgr_.AddFreeRecords(), EMiniTbRecMgrError);
}

TEST_F(RecordManagerTest, DeletedRecordsLinkToTheListHeadAndCloseWritesAnAscendingChain) {
  MakeFile(15);
  mgr_.Open(fs_, kPath, R, true);
  // The list keeps the order of the calls; on disk each freed record links to the head the list
  // had at that moment.
  for (int32_t r : {7, 3, 12}) mgr_.FreeRecord(r);
  EXPECT_EQ(List(), (std::vector<int32_t>{7, 3, 12}));
  EXPECT_EQ(LinkOnDisk(3), 7);  // the list's first entry when it was freed
  // Freeing an already free record throws EMiniTbDBError, not the record manager's own error type.
  EXPECT_THROW(mgr_.FreeRecord(3), EMiniTbDBError);
  // Sorting and then saving rewrites the chain in ascending order: 3 to 7 to 12 to -1.
  mgr_.SortFreeList();
  mgr_.SaveFreeList();
  EXPECT_EQ(LinkOnDisk(3), 7);
  EXPECT_EQ(LinkOnDisk(7), 12);
  EXPECT_EQ(LinkOnDisk(12), -1);
  // Loading with count 3 from head 3 rebuilds the sorted list from disk, and scanning for free
  // markers finds the same three records.
  mgr_.LoadFreeList(3, 3);
  EXPECT_EQ(List(), (std::vector<int32_t>{3, 7, 12}));
  mgr_.ScanFreeRecords();
  EXPECT_EQ(List(), (std::vector<int32_t>{3, 7, 12}));
}

TEST_F(RecordManagerTest, LoadFreeListFollowsTheChainAndRefusesDamagedLinks) {
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, int32_t>> free;  // record, link
    int32_t count, head;
    std::vector<int32_t> expected;  // empty with throws
    bool throws;
  };
  // A walk stops without error at the count or at a link past the file. A head or link that
  // reaches a live record, a head past the file, or a loop (2 to 5 to 2 with count 5) throws.
  const Case cases[] = {
      {"whole chain", {{2, 5}, {5, 1}, {1, -1}}, 3, 2, {2, 5, 1}, false},
      {"count stops the walk", {{2, 5}, {5, 1}, {1, -1}}, 2, 2, {2, 5}, false},
      {"link outside the file ends it", {{2, 5}, {5, 99}}, 3, 2, {2, 5}, false},
      {"no free records", {}, 0, -1, {}, false},
      {"head is a live record", {}, 1, 4, {}, true},
      {"head outside the file", {}, 1, 9, {}, true},
      {"link to a live record", {{2, 4}}, 2, 2, {}, true},
      {"loop", {{2, 5}, {5, 2}}, 5, 2, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeFile(8);
    for (auto [r, link] : c.free) MarkFree(r, link);
    TmtbRecMgr mgr;
    // A fresh manager each time, over a file that MakeFile rewrites, keeps list state from leaking
    // between cases.
    mgr.Open(fs_, kPath, R, false);
    if (c.throws) {
      EXPECT_THROW(mgr.LoadFreeList(c.count, c.head), EMiniTbRecMgrError);
    } else {
      mgr.LoadFreeList(c.count, c.head);
      EXPECT_EQ(std::vector<int32_t>(mgr.FreeList().begin(), mgr.FreeList().end()), c.expected);
    }
  }
}

TEST_F(RecordManagerTest, TruncateCutsRecordsFromTheEnd) {
  MakeFile(10);
  mgr_.Open(fs_, kPath, R, true);
  // Three records come off the end, leaving 7, and the file size still matches the count.
  mgr_.Truncate(3);
  EXPECT_EQ(mgr_.RecordCount(), 7);
  EXPECT_TRUE(mgr_.SizeMatches());
  // Truncate(-1) leaves no records and an empty file.
  mgr_.Truncate(-1);
  EXPECT_EQ(mgr_.RecordCount(), 0);
  EXPECT_EQ(fs_.Contents(kPath).size(), 0u);
}

}  // namespace
}  // namespace hf
