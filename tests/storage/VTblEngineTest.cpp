// Record cache, write log and the engine's small containers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/FileSystem.h"
#include "storage/VTblEngine.h"
#include "storage/VTblFileManage.h"

namespace hf {
namespace {

// Each record holds a four-byte number followed by a four-byte tag.
constexpr int32_t kRecordSize = 8;
// Bytes before the first record, so record n starts at 12 + 8n; record 2, for example, starts at
// byte 28.
constexpr int32_t kDataStart = 12;
// Fake encryption XORs each stored byte with this value; applying it twice restores the record.
constexpr uint8_t kCipherByte = 0x5A;

std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing raised)";
}

// Record n of the fixtures: its number and a tag that changes when the record is rewritten.
std::vector<uint8_t> Record(int32_t number, int32_t tag = 0) {
  // The tag defaults to 0, so fixture records carry tag 0, and tests spot rewrites through a
  // nonzero tag.
  std::vector<uint8_t> r(kRecordSize);
  PutI32(r.data(), number);
  PutI32(r.data() + 4, tag);
  return r;
}

int32_t NumberOf(const uint8_t* record) {
  return GetI32(record);
}
int32_t TagOf(const uint8_t* record) {
  return GetI32(record + 4);
}

// A clock and a memory figure the test sets.
struct FakeSystem {
  // The clock starts at 5000 and the memory figure at 1 GiB; tests move both directly.
  uint32_t now = 5000;
  uint64_t memory = uint64_t(1) << 30;
  // The lambdas capture this, so later changes to now or memory are seen by the cache or log that
  // holds the figures. The FakeSystem must outlive them.
  SystemFigures Figures() {
    SystemFigures f;
    f.tickCount = [this] { return now; };
    f.availableMemory = [this] { return memory; };
    return f;
  }
};

// A table whose .dat file lives in a plain file system: a 12-byte header, then 8-byte records.
// With `encrypted`, stored records have every byte XORed with kCipherByte.
class FakeTable : public RecordCacheTable {
 public:
  // Writes a 12-byte header of 0xEE, then records 0..records-1 in their stored form. The files
  // start out open.
  FakeTable(TAbstractPlainFileSystem& pfs, int32_t records, bool encrypted = false,
            int32_t sizeHint = 1000)
      : pfs_(pfs), encrypted_(encrypted), sizeHint_(sizeHint), count_(records) {
    dat_ = pfs_.OpenFile("t.dat", true, false, false);
    std::vector<uint8_t> header(kDataStart, 0xEE);
    dat_->WriteBuffer(header.data(), kDataStart);
    for (int32_t n = 0; n < records; ++n) {
      auto r = Stored(Record(n));
      dat_->WriteBuffer(r.data(), kRecordSize);
    }
  }

  // Takes the vector by value and returns the encrypted copy, or the unchanged one.
  std::vector<uint8_t> Stored(std::vector<uint8_t> plain) const {
    if (encrypted_)
      for (auto& b : plain) b ^= kCipherByte;
    return plain;
  }
  // Seeks to record n and decodes it, so tests see the plain bytes whatever the table's mode.
  std::vector<uint8_t> OnDisk(int32_t n) {
    std::vector<uint8_t> r(kRecordSize);
    dat_->Seek(kDataStart + n * kRecordSize, 0);
    dat_->ReadBuffer(r.data(), kRecordSize);
    if (encrypted_)
      for (auto& b : r) b ^= kCipherByte;
    return r;
  }

  // Returns count_, which tests raise or lower themselves around Append and Delete.
  int32_t RecordCount() override { return count_; }
  int32_t RecordSize() override { return kRecordSize; }
  int32_t DataStart() override { return kDataStart; }
  int32_t SizeHint() override { return sizeHint_; }
  TAbstractFile& DataFile() override { return *dat_; }
  bool FilesOpen() override { return open_; }
  // opens_ counts how many times the cache had to open the files.
  void OpenFiles() override {
    open_ = true;
    ++opens_;
  }
  void CloseFiles() override { open_ = false; }
  bool Encrypted() override { return encrypted_; }
  // XOR with the same byte is its own inverse, so this also matches Stored.
  void DecryptRecord(uint8_t* record) override {
    for (int32_t i = 0; i < kRecordSize; ++i) record[i] ^= kCipherByte;
  }
  // Null until a test attaches a log through log_.
  TaaBufferLogArray* WriteLog() override { return log_; }

  TAbstractPlainFileSystem& pfs_;
  TAbstractFile* dat_;
  TaaBufferLogArray* log_ = nullptr;
  bool encrypted_;
  int32_t sizeHint_;
  int32_t count_;
  bool open_ = true;
  int32_t opens_ = 0;
};

// Counts slots that hold a page with a page number of zero or more.
int32_t UsedSlots(const TaaRecordsArray& cache) {
  int32_t used = 0;
  for (int32_t s = 0; s < cache.SlotCount(); ++s)
    if (cache.Slot(s) && cache.Slot(s)->PageNo() >= 0) ++used;
  return used;
}

// ---- Containers ---------------------------------------------------------------------------------

TEST(VTblContainers, IntArrayEditsKeepOrder) {
  TaaIntArray a;
  for (int32_t v : {10, 20, 30, 40}) a.Add(v);
  a.Insert(0, 5);
  a.Insert(a.Count(), 50);
  a.Delete(2);   // 5 10 30 40 50
  a.Move(0, 3);  // 10 30 40 5 50
  a.Move(4, 1);  // 10 50 30 40 5
  std::vector<int32_t> out;
  a.CopyTo(out);
  EXPECT_EQ(out, (std::vector<int32_t>{10, 50, 30, 40, 5}));
  a.CopyTo(out, 1, 2);
  EXPECT_EQ(out, (std::vector<int32_t>{50, 30}));
  EXPECT_TRUE(a.Contains(40));
  EXPECT_FALSE(a.Contains(20));
  // Insert accepts positions 0..Count(), so position 7 on five elements is out of range; Delete(5)
  // and CopyTo(out, 4, 2) run past the end.
  EXPECT_THROW(a.Insert(7, 1), EVTblStorageError);
  EXPECT_THROW(a.Delete(5), EVTblStorageError);
  EXPECT_THROW(a.CopyTo(out, 4, 2), EVTblStorageError);
}

TEST(VTblContainers, SortedIntArrayFindsInsertsAndRefusesMissingKeys) {
  TaaSortedIntArray m;
  EXPECT_EQ(MessageOf([&] { m.Delete(1); }), "TaaSortedIntArray.Delete - no elements in array!");
  for (int32_t k : {40, -3, 17, 0, 99}) m.Insert(k, k * 2);
  m.Insert(17, 1);  // a present key takes the new value
  EXPECT_EQ(m.Count(), 5);
  for (int32_t i = 1; i < m.Count(); ++i) EXPECT_LT(m.KeyAt(i - 1), m.KeyAt(i));
  EXPECT_EQ(m.Value(17), 1);
  EXPECT_EQ(m.Value(-3), -6);
  // A key that is not present gives -1.
  EXPECT_EQ(m.Value(18), -1);
  // The keys are -3, 0, 17, 40, 99, so the first key not less than 18 is 40, at index 3. A key
  // above all of them gives Count().
  EXPECT_EQ(m.LowerBound(18), 3);
  EXPECT_EQ(m.LowerBound(100), 5);
  EXPECT_EQ(MessageOf([&] { m.Delete(18); }),
            "TaaSortedIntArray.Delete - element not found, key = 18, itemCount = 5!");
  m.Delete(0);
  EXPECT_EQ(m.Value(0), -1);
  EXPECT_EQ(m.Count(), 4);
}

TEST(VTblContainers, BitsArrayLogic) {
  // Data() holds one byte per element, 0 or 1, which is why the comparisons read six bytes.
  TBitsArray a(6), b(4);
  a.Set(1, true);
  a.Set(4, true);
  b.Fill(true);
  b.Set(2, false);
  TBitsArray both = a;
  both.And(b);  // elements past b's end count as 0
  EXPECT_EQ(std::vector<uint8_t>(both.Data(), both.Data() + 6),
            (std::vector<uint8_t>{0, 1, 0, 0, 0, 0}));
  TBitsArray either = a;
  either.Or(b);
  // a is {0,1,0,0,1,0} and b is {1,1,0,1}, so OR gives {1,1,0,1,1,0}; elements past b's end keep
  // a's values.
  EXPECT_EQ(std::vector<uint8_t>(either.Data(), either.Data() + 6),
            (std::vector<uint8_t>{1, 1, 0, 1, 1, 0}));
  a.Not();
  // Two of six set before Not, so four after.
  EXPECT_EQ(a.CountSet(), 4);
  EXPECT_FALSE(a.Get(1));
  EXPECT_THROW(a.Get(6), EVTblStorageError);
}

TEST(VTblContainers, BuffersArrayKeepsRunningTotals) {
  TaaBuffersArray buffers;
  buffers.Add(std::vector<uint8_t>(3));
  buffers.Add(std::vector<uint8_t>(0));
  buffers.Add(std::vector<uint8_t>(10));
  // Inclusive running sums: 3, 3 + 0, 3 + 0 + 10.
  EXPECT_EQ(buffers.RunningTotal(0), 3);
  EXPECT_EQ(buffers.RunningTotal(1), 3);
  EXPECT_EQ(buffers.RunningTotal(2), 13);
  EXPECT_EQ(buffers.TotalSize(), 13);
  buffers.Clear();
  EXPECT_EQ(buffers.TotalSize(), 0);
}

// ---- Records page -------------------------------------------------------------------------------

TEST(VTblRecordsPage, GuardsItsBounds) {
  TMemoryPlainFileSystem pfs("mem");
  FakeTable table(pfs, 5);
  FakeSystem sys;
  const SystemFigures figures = sys.Figures();
  // With at most 2 records per page, page 1 covers records 2 and 3.
  TRecordsPage page(table, figures);
  page.SetMaxRecordCount(2);
  page.Load(1);  // records 2 and 3
  uint8_t out[kRecordSize * 3];
  struct Case {
    std::function<void()> action;
    const char* message;
  } cases[] = {
      {[&] { page.ReadRecords(0, 3); }, "TRecordsPage.ReadRecords - Cannot read so many records."},
      {[&] { page.GetRecordPtr(4); }, "TRecordsPage.GetRecordPtr - Cannot find record"},
      {[&] { page.GetRecordPtr(1); }, "TRecordsPage.GetRecordPtr - Cannot find record"},
      {[&] { page.AppendRecord(nullptr); }, "TRecordsPage.AppendRecord - Page overflow."},
      {[&] { page.CopyRecords(1, out, 1); },
       "TRecordsPage.CopyRecords - StartRecNo is not in this page."},
      {[&] { page.CopyRecords(3, out, 2); },
       "TRecordsPage.CopyRecords - Copy more records than available."},
  };
  // The cases check a read past the page, a record before or after the page, appending to a full
  // page, a start outside the page, and a copy longer than what remains.
  for (const Case& c : cases) EXPECT_EQ(MessageOf(c.action), c.message);
  // Two DeleteLastRecord calls empty the two-record page; a third must throw.
  page.CopyRecords(2, out, 2);
  EXPECT_EQ(NumberOf(out), 2);
  EXPECT_EQ(NumberOf(out + kRecordSize), 3);
  page.DeleteLastRecord();
  page.DeleteLastRecord();
  EXPECT_EQ(MessageOf([&] { page.DeleteLastRecord(); }),
            "TRecordsPage.DeleteLastRecord - Page is already empty.");
}

// With the table's files closed, Load opens them once for the read and closes them again
// afterwards.
TEST(VTblRecordsPage, OpensClosedTableFilesForTheReadAndClosesThemAgain) {
  TMemoryPlainFileSystem pfs("mem");
  FakeTable table(pfs, 3);
  table.open_ = false;
  FakeSystem sys;
  const SystemFigures figures = sys.Figures();
  TRecordsPage page(table, figures);
  page.SetMaxRecordCount(4);
  page.Load(0);
  EXPECT_EQ(page.Count(), 3);  // the last page holds what is left
  EXPECT_EQ(table.opens_, 1);
  EXPECT_FALSE(table.open_);
}

// ---- Record cache -------------------------------------------------------------------------------

TEST(VTblRecordsArray, SmallTableIsOnePageLoadedOnce) {
  TMemoryPlainFileSystem pfs("mem");
  FakeTable table(pfs, 10);
  FakeSystem sys;
  // An enabled cache with room pages the table into 50 slots. Ten records fit in one page of 334
  // records.
  TaaRecordsArray cache(table, false, sys.Figures());
  ASSERT_TRUE(cache.Paged());
  EXPECT_EQ(cache.SlotCount(), 50);
  EXPECT_EQ(cache.RecordsPerPage(), 334);  // hint 1000 div 3 + 1
  const uint8_t* first = cache.RecordAddress(7);
  for (int32_t n : {0, 9, 3, 7}) EXPECT_EQ(NumberOf(cache.RecordAddress(n)), n);
  // Same address as before, so no read replaced the page.
  EXPECT_EQ(cache.RecordAddress(7), first);  // same memory: the page was never reloaded
  EXPECT_EQ(UsedSlots(cache), 1);
  EXPECT_EQ(cache.Slot(cache.SlotOfPage(0))->Count(), 10);
  EXPECT_EQ(MessageOf([&] { cache.RecordAddress(10); }),
            "TRecordsPage.GetRecordPtr - Cannot find record");
}

// A hint of -1 gives 1000 records per page. A disabled cache uses 25 single-record slots. Paging
// also needs memory of at least 3 x records x record size (240 here). With hint 2, R = 2 div 3 + 1
// = 1, so 51 records would need 51 pages but only 50 slots exist.
TEST(VTblRecordsArray, ConfigurationFollowsCacheSwitchMemoryAndHint) {
  struct Case {
    const char* name;
    bool disabled;
    uint64_t memory;
    int32_t hint;
    int32_t records;
    bool paged;
    int32_t perPage;
  } cases[] = {
      {"enabled", false, 1 << 20, 1000, 10, true, 334},
      {"no hint", false, 1 << 20, -1, 10, true, 1000},
      {"disabled", true, 1 << 20, 1000, 10, false, 1},
      {"memory a third too small", false, 3 * 10 * kRecordSize - 1, 1000, 10, false, 1},
      {"memory just enough", false, 3 * 10 * kRecordSize, 1000, 10, true, 334},
      {"more records than 50 pages", false, 1 << 20, 2, 51, false, 1},  // R = 1
      {"exactly 50 pages", false, 1 << 20, 2, 50, true, 1},
  };
  for (const Case& c : cases) {
    TMemoryPlainFileSystem pfs("mem");
    FakeTable table(pfs, c.records, false, c.hint);
    FakeSystem sys;
    sys.memory = c.memory;
    TaaRecordsArray cache(table, c.disabled, sys.Figures());
    EXPECT_EQ(cache.Paged(), c.paged) << c.name;
    EXPECT_EQ(cache.SlotCount(), c.paged ? 50 : 25) << c.name;
    EXPECT_EQ(cache.RecordsPerPage(), c.perPage) << c.name;
  }
}

TEST(VTblRecordsArray, DisabledCacheReusesTheLeastRecentlyUsedPage) {
  TMemoryPlainFileSystem pfs("mem");
  FakeTable table(pfs, 40);
  FakeSystem sys;
  // A disabled cache keeps one record per page in 25 slots.
  TaaRecordsArray cache(table, true, sys.Figures());
  ASSERT_EQ(cache.SlotCount(), 25);
  // The append page (record 39) takes slot 0; records 0..23 fill the other 24 slots, 200 ms apart.
  for (int32_t n = 0; n < 24; ++n) {
    // Pages are spaced 200 ms apart so their ages differ.
    sys.now += 200;
    EXPECT_EQ(NumberOf(cache.RecordAddress(n)), n);
  }
  EXPECT_EQ(cache.Slot(cache.AppendSlot())->PageNo(), 39);
  sys.now += 200;
  cache.RecordAddress(0);  // record 0 is now the most recent; record 1 the least
  const int32_t slotOf1 = cache.SlotOfPage(1);
  sys.now += 200;
  EXPECT_EQ(NumberOf(cache.RecordAddress(24)), 24);
  // Page 24 takes the slot of page 1, the one least recently used.
  EXPECT_EQ(cache.SlotOfPage(24), slotOf1);
  EXPECT_EQ(cache.SlotOfPage(1), -1);
  EXPECT_GE(cache.SlotOfPage(0), 0);
  EXPECT_TRUE(cache.Overflow());  // a page with hits was dropped

  // Within 100 ms of their last use no page is old enough: the first unlocked one goes.
  for (int32_t n = 2; n < 24; ++n) cache.RecordAddress(n);
  cache.RecordAddress(0);
  cache.RecordAddress(24);
  // The append slot is skipped; the first other slot holds the page that must give way.
  const int32_t firstSlot = cache.AppendSlot() == 0 ? 1 : 0;
  const int32_t firstPage = cache.Slot(firstSlot)->PageNo();
  sys.now += 50;
  cache.RecordAddress(30);
  EXPECT_EQ(cache.SlotOfPage(30), firstSlot);
  EXPECT_EQ(cache.SlotOfPage(firstPage), -1);
}

TEST(VTblRecordsArray, LockedPagesAreNeverReused) {
  TMemoryPlainFileSystem pfs("mem");
  FakeTable table(pfs, 40);
  FakeSystem sys;
  TaaRecordsArray cache(table, true, sys.Figures());
  // Pages 0..23 are locked and the append page holds the 25th slot, so no slot can be reused
  // however old it is.
  for (int32_t n = 0; n < 24; ++n) cache.LockRecordPage(n);
  sys.now += 10000;
  EXPECT_EQ(MessageOf([&] { cache.RecordAddress(30); }),
            "TaaRecordsArray.GetPageToUse - There are no free pages.");
  cache.UnlockRecordPage(5);
  EXPECT_EQ(NumberOf(cache.RecordAddress(30)), 30);
  EXPECT_EQ(cache.SlotOfPage(5), -1);
  // Unlocking page 5 again fails because reading record 30 has unloaded it; page 40 was never
  // loaded at all.
  EXPECT_EQ(MessageOf([&] { cache.UnlockRecordPage(5); }),
            "TaaRecordsArray.UnlockRecordPage - Page is already unloaded.");
  EXPECT_EQ(MessageOf([&] { cache.LockRecordPage(40); }),
            "TaaRecordsArray.LockRecordPage - Page is already unloaded.");
  for (int32_t n = 0; n < 24; ++n) {
    if (n == 5) continue;
    EXPECT_EQ(NumberOf(cache.RecordAddress(n)), n);
  }
}

TEST(VTblRecordsArray, AppendTakesTheNextPageWhenTheAppendPageIsFull) {
  TMemoryPlainFileSystem pfs("mem");
  // The hint gives R = 2: page 0 holds records 0 and 1, page 1 holds record 2.
  FakeTable table(pfs, 3, false, 5);  // R = 5 div 3 + 1 = 2: pages {0,1} {2}
  FakeSystem sys;
  TaaRecordsArray cache(table, false, sys.Figures());
  ASSERT_EQ(cache.RecordsPerPage(), 2);
  for (int32_t n = 3; n <= 4; ++n) {
    const auto r = Record(n, 77);
    // Append returns the address of the cached copy. Record 3 fills page 1; record 4 starts page
    // 2.
    EXPECT_EQ(TagOf(cache.Append(r.data())), 77);
    // The cache reads the table's count, so the count is raised after each Append.
    ++table.count_;
  }
  const TRecordsPage* append = cache.Slot(cache.AppendSlot());
  EXPECT_EQ(append->PageNo(), 2);
  EXPECT_EQ(append->First(), 4);
  EXPECT_EQ(append->Count(), 1);
  EXPECT_EQ(cache.Slot(cache.SlotOfPage(1))->Count(), 2);
  for (int32_t n = 0; n <= 4; ++n) EXPECT_EQ(NumberOf(cache.RecordAddress(n)), n);
  EXPECT_EQ(TagOf(cache.RecordAddress(3)), 77);
}

TEST(VTblRecordsArray, AppendIntoAnEmptyTable) {
  TMemoryPlainFileSystem pfs("mem");
  FakeTable table(pfs, 0);
  FakeSystem sys;
  // Both the paged and the single-page cache must accept appends when no pages have been loaded.
  for (bool disabled : {false, true}) {
    table.count_ = 0;
    TaaRecordsArray cache(table, disabled, sys.Figures());
    for (int32_t n = 0; n < 3; ++n) {
      cache.Append(Record(n, 5).data());
      ++table.count_;
    }
    for (int32_t n = 0; n < 3; ++n) EXPECT_EQ(NumberOf(cache.RecordAddress(n)), n) << disabled;
  }
}

TEST(VTblRecordsArray, DeleteMovesTheLastRecordIntoTheHole) {
  for (bool disabled : {false, true}) {
    SCOPED_TRACE(disabled ? "single" : "paged");
    TMemoryPlainFileSystem pfs("mem");
    FakeTable table(pfs, 10);
    FakeSystem sys;
    TaaRecordsArray cache(table, disabled, sys.Figures());
    cache.RecordAddress(3);
    // The cache fills the hole with the record at the new count, here record 9.
    table.count_ = 9;  // the table lowers its count first
    cache.Delete(3);
    EXPECT_EQ(NumberOf(cache.RecordAddress(3)), 9);
    EXPECT_EQ(MessageOf([&] { cache.RecordAddress(9); }),
              "TRecordsPage.GetRecordPtr - Cannot find record");
    // Deleting the last record moves nothing; the append page steps back when it empties.
    table.count_ = 8;
    cache.Delete(8);
    // The append page's end must step back to the new count of 8.
    EXPECT_EQ(cache.Slot(cache.AppendSlot())->First() + cache.Slot(cache.AppendSlot())->Count(), 8);
    const auto r = Record(8, 1);
    cache.Append(r.data());
    table.count_ = 9;
    EXPECT_EQ(TagOf(cache.RecordAddress(8)), 1);
    for (int32_t n : {0, 1, 2, 4, 5, 6, 7}) EXPECT_EQ(NumberOf(cache.RecordAddress(n)), n);
  }
}

// A paged cache whose table outgrows its slots drops pages it had read, then falls back to single
// pages at the next append; every record stays readable through the change.
TEST(VTblRecordsArray, PagedCacheThatOutgrowsItsSlotsFallsBackToSinglePages) {
  TMemoryPlainFileSystem pfs("mem");
  // R = 5 div 3 + 1 = 2; appending up to 150 records goes past the 100 that the slots can hold.
  FakeTable table(pfs, 10, false, 5);  // R = 2: 50 slots hold 100 records
  FakeSystem sys;
  TaaRecordsArray cache(table, false, sys.Figures());
  ASSERT_TRUE(cache.Paged());
  for (int32_t n = 10; n < 150; ++n) {
    const auto r = Record(n, 1);
    // No log is attached here, so a reloaded page comes from the file. The record is written first
    // so that dropped pages can be read back.
    table.dat_->Seek(kDataStart + n * kRecordSize, 0);
    table.dat_->WriteBuffer(r.data(), kRecordSize);  // as the log would at its flush
    cache.Append(r.data());
    ++table.count_;
    // 150 ms per append ages pages past 100 ms, so older pages can be dropped.
    sys.now += 150;
    // After each append, every seventh record back to 0 is read to confirm nothing went missing.
    for (int32_t m = n; m >= 0; m -= 7) ASSERT_EQ(NumberOf(cache.RecordAddress(m)), m) << n;
  }
  EXPECT_FALSE(cache.Paged());
  EXPECT_EQ(cache.SlotCount(), 25);
  for (int32_t n = 0; n < 150; ++n) EXPECT_EQ(NumberOf(cache.RecordAddress(n)), n);
}

// ---- Reads through the log ----------------------------------------------------------------------

TEST(VTblRecordsArray, RecordsStillInTheLogAreReadFromTheLog) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    TMemoryPlainFileSystem pfs("mem");
    FakeTable table(pfs, 5, encrypted);
    FakeSystem sys;
    // The fourth argument acts as the blob block size; a later test reports 1024 bytes for two
    // blocks at 512.
    TaaBufferLogArray log(*table.dat_, kDataStart, nullptr, 512, sys.Figures());
    table.log_ = &log;
    log.AddRecord(2, table.Stored(Record(2, 1)).data(), kRecordSize);
    log.AddRecord(2, table.Stored(Record(2, 2)).data(), kRecordSize);  // the newest copy wins
    // The log keeps the stored form. XORing each of the tag's four bytes with 0x5A recovers tag 2.
    EXPECT_EQ(TagOf(log.PendingRecord(2)) ^ (encrypted ? 0x5A5A5A5A : 0), 2);
    EXPECT_EQ(log.PendingRecord(3), nullptr);
    TaaRecordsArray cache(table, false, sys.Figures());
    EXPECT_EQ(NumberOf(cache.RecordAddress(2)), 2);
    EXPECT_EQ(TagOf(cache.RecordAddress(2)), 2);  // plain in the cache
    // The file is not updated until the log is flushed, so the cache had to take record 2 from the
    // log.
    EXPECT_EQ(TagOf(table.OnDisk(2).data()), 0);  // the file still has the old record
    EXPECT_EQ(TagOf(cache.RecordAddress(4)), 0);
    log.FlushBuffers();
    EXPECT_EQ(TagOf(table.OnDisk(2).data()), 2);
  }
}

// ---- Write log ----------------------------------------------------------------------------------

TEST(VTblBufferLog, FlushesWhenALimitIsReached) {
  struct Case {
    const char* name;
    int32_t entries;
    uint32_t wait;
    uint64_t memory;
    bool due;
  } cases[] = {
      {"young and small", 1, 1000, uint64_t(1) << 30, false},
      {"older than a second", 1, 1001, uint64_t(1) << 30, true},
      {"10000 entries", 10000, 0, uint64_t(1) << 30, true},
      {"9999 entries", 9999, 0, uint64_t(1) << 30, false},
      {"a twentieth of the memory", 3, 0, 20 * 23, true},  // limit 24 bytes, 3 * 8 buffered
      {"just below a twentieth", 3, 0, 20 * 24, false},    // limit 25 bytes
  };
  // A log is due once its oldest entry is more than 1000 ms old, once it holds 10000 entries, or
  // once its buffered bytes reach the memory limit noted in each case.
  for (const Case& c : cases) {
    TMemoryPlainFileSystem pfs("mem");
    FakeTable table(pfs, 0);
    FakeSystem sys;
    sys.memory = c.memory;
    TaaBufferLogArray log(*table.dat_, kDataStart, nullptr, 512, sys.Figures());
    for (int32_t n = 0; n < c.entries; ++n) log.AddRecord(n, Record(n, 9).data(), kRecordSize);
    sys.now += c.wait;
    EXPECT_EQ(log.Due(), c.due) << c.name;
    if (c.due) {
      log.FlushBuffers();
      // The table starts empty, so the flush writes records past the file's end.
      EXPECT_EQ(TagOf(table.OnDisk(c.entries - 1).data()), 9) << c.name;
    }
  }
  TMemoryPlainFileSystem pfs("mem");
  FakeTable table(pfs, 0);
  FakeSystem sys;
  TaaBufferLogArray empty(*table.dat_, kDataStart, nullptr, 512, sys.Figures());
  sys.now += 100000;
  // An empty log is never due, however much time passes.
  EXPECT_FALSE(empty.Due());
}

TEST(VTblBufferLog, WritesRecordsAndBlobRunsInOrder) {
  TMemoryPlainFileSystem pfs("mem");
  FakeTable table(pfs, 4);
  TAbstractFile* bdf = pfs.OpenFile("t.bdf", true, false, false);
  FakeSystem sys;
  // Blocks are 4 bytes here, so run {3,1} covers file bytes 12..15 and run {0,2} bytes 0..7.
  TaaBufferLogArray log(*table.dat_, kDataStart, bdf, 4, sys.Figures());
  log.AddRecord(3, Record(3, 1).data(), kRecordSize);
  // Ten bytes over block 3 and blocks 0-1: the buffer is padded to the 12 bytes of its runs.
  log.AddBLOB({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {{3, 1}, {0, 2}});
  log.AddRecord(0, Record(0, 2).data(), kRecordSize);
  log.AddRecord(3, Record(3, 3).data(), kRecordSize);
  log.FlushBuffers();
  EXPECT_TRUE(log.Empty());
  EXPECT_EQ(log.BufferedBytes(), 0);
  EXPECT_EQ(TagOf(table.OnDisk(3).data()), 3);
  EXPECT_EQ(TagOf(table.OnDisk(0).data()), 2);
  // Record 1 was never logged and keeps tag 0.
  EXPECT_EQ(TagOf(table.OnDisk(1).data()), 0);
  std::vector<uint8_t> blob(16);
  bdf->Seek(0, 0);
  bdf->ReadBuffer(blob.data(), 16);
  // Runs are filled in order: bytes 1..4 go to block 3, then 5..10 plus two zero pad bytes to
  // blocks 0..1. Bytes 8..11 were never written.
  EXPECT_EQ(blob, (std::vector<uint8_t>{5, 6, 7, 8, 9, 10, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}));
}

TEST(VTblBufferLog, ShortBlobWriteIsReportedAndTheLogKept) {
  TMemoryPlainFileSystem pfs("mem");
  FakeTable table(pfs, 1);
  TAbstractFile* bdf = pfs.OpenFile("t.bdf", true, false, false);
  // Reopening the blob file read-only makes the blob write fail.
  bdf = pfs.OpenFile("t.bdf", false, true, false);  // the same file, now read-only
  FakeSystem sys;
  TaaBufferLogArray log(*table.dat_, kDataStart, bdf, 512, sys.Figures());
  log.AddRecord(0, Record(0, 4).data(), kRecordSize);
  log.AddBLOB(std::vector<uint8_t>(700, 1), {{0, 2}});
  EXPECT_EQ(MessageOf([&] { log.FlushBuffers(); }),
            "TaaBufferLogArray.FlushBuffers - error writing data to blob file, xx = 0, bc = 1024");
  EXPECT_EQ(log.Count(), 2);
  EXPECT_NE(log.PendingRecord(0), nullptr);
}

// A write that fails half-way through a flush is raised, and nothing is taken as written: every
// entry stays in the log and the next flush writes them all.
TEST(VTblBufferLog, FailedFlushWriteKeepsEveryEntry) {
  MemoryFileSystem disk;
  disk.MakeDirectory("/db");
  FaultInjectingFileSystem faulty(disk);
  TDiskPlainFileSystem pfs(faulty, "/db");
  FakeTable table(pfs, 3);
  FakeSystem sys;
  TaaBufferLogArray log(*table.dat_, kDataStart, nullptr, 512, sys.Figures());
  for (int32_t n = 0; n < 3; ++n) log.AddRecord(n, Record(n, 6).data(), kRecordSize);
  // A later write of the flush is made to fail, after the flush has begun.
  faulty.FailWriteAt(2);
  EXPECT_EQ(MessageOf([&] { log.FlushBuffers(); }),
            "TAbstractFile.WriteBuffer - Stream write error");
  EXPECT_TRUE(faulty.Fired());
  EXPECT_EQ(log.Count(), 3);
  // The entries stay in the log after the failure (count 3), and record 1 on disk still has tag 0.
  EXPECT_EQ(TagOf(table.OnDisk(1).data()), 0);
  TaaRecordsArray cache(table, false, sys.Figures());
  // The log is attached only after the cache is built, and reads still see the logged copy.
  table.log_ = &log;
  EXPECT_EQ(TagOf(cache.RecordAddress(1)), 6);  // reads still see the logged copy
  // Once the fault is disarmed, the next flush writes all three kept entries.
  faulty.Disarm();
  log.FlushBuffers();
  for (int32_t n = 0; n < 3; ++n) EXPECT_EQ(TagOf(table.OnDisk(n).data()), 6);
}

}  // namespace
}  // namespace hf
