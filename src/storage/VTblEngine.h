// The memory structures between a relational table and its files: the record cache
// (TaaRecordsArray of TRecordsPage), which holds plain copies of records in pages of consecutive
// record numbers, and the write log (TaaBufferLogArray), which holds record and blob writes until
// they are flushed; plus the engine's small growable containers.
//
// Record n of a table lies at dataStart + n * recordSize of its .dat file; there are no record
// pages on disk. The cache and the log reach their table through the RecordCacheTable interface,
// which the table manager implements (tests use a fake).
//
// The cache and the log belong to one table and are used under that table's re-entrant lock; they
// have no locks of their own. Pointers into cached pages stay valid while the page is locked
// (LockRecordPage), otherwise only until the next call into the cache.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/SystemInfo.h"
#include "storage/VTblEngineConst.h"

namespace hf {

class TAbstractFile;
class TaaBufferLogArray;

// ---- Growable containers ------------------------------------------------------------------------
// ---------------------------------------------------------------------------- Their capacity
// management is std::vector's (it grows geometrically and is given back by the shrinking
// operations); an index outside a list raises kListIndex.

class TaaIntArray {
 public:
  int32_t Count() const { return int32_t(items_.size()); }
  int32_t operator[](int32_t index) const;
  void Set(int32_t index, int32_t value);
  int32_t Add(int32_t value);                 // returns the new index
  void Insert(int32_t index, int32_t value);  // 0 <= index <= Count()
  void Delete(int32_t index);
  // Moves the item at `from` to `to`; the items between close up.
  void Move(int32_t from, int32_t to);
  bool Contains(int32_t value) const;
  // Copies `count` items from `start` into `out` (resized to fit).
  void CopyTo(std::vector<int32_t>& out, int32_t start = 0, int32_t count = -1) const;
  void Clear();
  void SetCount(int32_t count);  // new items are 0

 private:
  void Check(int32_t index, int32_t limit) const;
  std::vector<int32_t> items_;
};

// Sorted 32-bit keys with a 32-bit value each. Keys are unique: inserting a present key replaces
// its value.
class TaaSortedIntArray {
 public:
  int32_t Count() const { return int32_t(items_.size()); }
  // The first index whose key is >= key (Count() when none).
  int32_t LowerBound(int32_t key) const;
  void Insert(int32_t key, int32_t value);
  // The value of `key`, -1 when absent.
  int32_t Value(int32_t key) const;
  // Raises the "no elements" or "element not found" message.
  void Delete(int32_t key);
  int32_t KeyAt(int32_t index) const { return items_.at(size_t(index)).key; }
  int32_t ValueAt(int32_t index) const { return items_.at(size_t(index)).value; }
  void Clear() { items_.clear(); }

 private:
  struct Item {
    int32_t key;
    int32_t value;
  };
  std::vector<Item> items_;
};

// One byte per element, 0 or 1.
class TBitsArray {
 public:
  explicit TBitsArray(int32_t count = 0) : bits_(size_t(count < 0 ? 0 : count), 0) {}
  int32_t Count() const { return int32_t(bits_.size()); }
  void SetCount(int32_t count);  // new elements are 0
  bool Get(int32_t index) const;
  void Set(int32_t index, bool value);
  void Fill(bool value);
  void Not();
  // Element-wise with `other`; elements past other's end count as 0.
  void And(const TBitsArray& other);
  void Or(const TBitsArray& other);
  int32_t CountSet() const;
  const uint8_t* Data() const { return bits_.data(); }

 private:
  std::vector<uint8_t> bits_;
};

// Owned buffers with their sizes and the running total of the sizes.
class TaaBuffersArray {
 public:
  int32_t Count() const { return int32_t(items_.size()); }
  // Takes the buffer over; returns its index.
  int32_t Add(std::vector<uint8_t> buffer);
  const std::vector<uint8_t>& Buffer(int32_t index) const { return items_.at(size_t(index)).data; }
  // Sum of the sizes of buffers 0..index.
  int64_t RunningTotal(int32_t index) const { return items_.at(size_t(index)).total; }
  int64_t TotalSize() const { return items_.empty() ? 0 : items_.back().total; }
  void Clear() { items_.clear(); }

 private:
  struct Item {
    std::vector<uint8_t> data;
    int64_t total;
  };
  std::vector<Item> items_;
};

// A run of blob blocks: `BlockCount` blocks from `StartBlock`.
struct TaaBLOBPart {
  int32_t StartBlock = 0;
  int32_t BlockCount = 0;
};
using TaaBLOBPartsArray = std::vector<TaaBLOBPart>;

// ---- The table as the cache and the log see it --------------------------------------------------

// Implemented by the table manager. Figures are the table's current ones (the record count moves
// as records are added and deleted).
class RecordCacheTable {
 public:
  virtual ~RecordCacheTable() = default;
  virtual int32_t RecordCount() = 0;
  virtual int32_t RecordSize() = 0;
  virtual int32_t DataStart() = 0;
  // The record count hint of the table (1000 unless a dataset set another; -1 for none).
  virtual int32_t SizeHint() = 0;
  // The table's .dat file; valid while the files are open.
  virtual TAbstractFile& DataFile() = 0;
  virtual bool FilesOpen() = 0;
  virtual void OpenFiles() = 0;
  virtual void CloseFiles() = 0;
  virtual bool Encrypted() = 0;
  // Deciphers a stored record in place and checks it; raises the table's error when the check
  // fails. Called only when Encrypted().
  virtual void DecryptRecord(uint8_t* record) = 0;
  // The table's write log, or nullptr while there is none.
  virtual TaaBufferLogArray* WriteLog() = 0;
};

// Where the cache and the log take the time and the memory figure from; tests set their own.
struct SystemFigures {
  std::function<uint32_t()> tickCount = TickCount;
  std::function<uint64_t()> availableMemory = AvailablePhysicalMemory;
};

// ---- Record cache -------------------------------------------------------------------------------

// Memory for MaxRecordCount() records of the table, holding records First .. First + Count - 1.
class TRecordsPage {
 public:
  TRecordsPage(RecordCacheTable& table, const SystemFigures& figures);

  // Raises kPageRealloc when the memory cannot be had; keeps the records that still fit.
  void SetMaxRecordCount(int32_t count);
  int32_t MaxRecordCount() const { return maxRecordCount_; }
  // Counts a hit; raises kCannotFindRecord when `recNo` is not in the page.
  uint8_t* GetRecordPtr(int32_t recNo);
  // Copies `record` (zeros for nullptr) in as the new last record; returns its address.
  uint8_t* AppendRecord(const uint8_t* record);
  void CopyRecords(int32_t startRecNo, uint8_t* destination, int32_t count);
  void DeleteLastRecord();
  // Reads records first .. first + count - 1 into the page (newest logged copy first, else the
  // .dat file), deciphering them in an encrypted table. The page then holds exactly them.
  void ReadRecords(int32_t first, int32_t count);
  // Assigns page `pageNo` and reads its records (fewer for the last page).
  void Load(int32_t pageNo);
  // Takes page number `pageNo` (-1: holds nothing): first record, count 0, hits 0, tick now.
  void Assign(int32_t pageNo);

  int32_t PageNo() const { return pageNo_; }
  int32_t First() const { return first_; }
  int32_t Count() const { return count_; }
  int32_t Hits() const { return hits_; }
  uint32_t Tick() const { return tick_; }
  int32_t LockCount() const { return lockCount_; }
  bool Full() const { return count_ >= maxRecordCount_; }
  void Lock() { ++lockCount_; }
  void Unlock() {
    if (lockCount_ > 0) --lockCount_;
  }

 private:
  RecordCacheTable& table_;
  const SystemFigures& figures_;
  int32_t recordSize_;
  std::vector<uint8_t> memory_;
  int32_t maxRecordCount_ = 0;
  int32_t pageNo_ = -1;
  int32_t first_ = 0;
  int32_t count_ = 0;
  int32_t hits_ = 0;
  uint32_t tick_ = 0;
  int32_t lockCount_ = 0;
};

// The table's record cache: a fixed number of page slots in one of two configurations.
//  - paged: 50 slots of R = SizeHint div 3 + 1 records (1000 when the hint is -1), chosen when the
//    cache is enabled, a third of the available memory holds every record and 50 * R >= the record
//    count;
//  - single: 25 slots of one record, otherwise.
// The cache only ever falls back from paged to single. The page holding the last record is the
// append page; it is never chosen for reuse.
class TaaRecordsArray {
 public:
  static constexpr int32_t kPagedSlots = 50;
  static constexpr int32_t kSingleSlots = 25;
  // A page not accessed for longer than this (ms) may be reused ahead of the first unlocked one.
  static constexpr uint32_t kReuseAge = 100;

  TaaRecordsArray(RecordCacheTable& table, bool cacheDisabled, SystemFigures figures = {});
  ~TaaRecordsArray();
  // The pages refer to the array's figures: the array stays where it was made.
  TaaRecordsArray(const TaaRecordsArray&) = delete;
  TaaRecordsArray& operator=(const TaaRecordsArray&) = delete;

  // The address of record `recNo`, loading its page when needed.
  uint8_t* RecordAddress(int32_t recNo);
  // Called before the table raises its record count: `record` (record size bytes) becomes record
  // RecordCount(). Returns its address in the cache.
  uint8_t* Append(const uint8_t* record);
  // Called after the table lowered its record count: the old last record (now numbered
  // RecordCount()) moves into record `recNo`'s place where that is cached, and the last slot goes.
  void Delete(int32_t recNo);
  // Copies records first .. first + count - 1 into `out` (count x record size bytes) as
  // RecordAddress gives them, without taking them into the cache: a cached record from its page,
  // the others from the write log or the .dat file (read in one piece), deciphered. For passes
  // over many records, which would otherwise push every page out of the cache one by one.
  void CopyRecordsOut(int32_t first, int32_t count, uint8_t* out);
  void LockRecordPage(int32_t recNo);
  void UnlockRecordPage(int32_t recNo);
  int32_t PageNumber(int32_t recNo) const { return recNo / recordsPerPage_; }

  bool Paged() const { return paged_; }
  bool Overflow() const { return overflow_; }
  bool CacheDisabled() const { return cacheDisabled_; }
  int32_t SlotCount() const { return int32_t(slots_.size()); }
  int32_t RecordsPerPage() const { return recordsPerPage_; }
  // The page in slot `slot`, or nullptr while the slot is empty.
  const TRecordsPage* Slot(int32_t slot) const { return slots_.at(size_t(slot)).get(); }
  // The slot holding page `pageNo`, -1 when it is not cached.
  int32_t SlotOfPage(int32_t pageNo) const;
  int32_t AppendSlot() const { return appendSlot_; }

 private:
  void Configure(bool paged);
  void SwitchToSingle();
  bool AnyLocked() const;
  int32_t GetPageToUse(int32_t pageNo);
  // Makes sure the append page is set for a table of `recordCount` records.
  void SetAppendPage(int32_t recordCount);
  int32_t CachePage(int32_t pageNo);  // the slot of the page, loading it when needed

  RecordCacheTable& table_;
  SystemFigures figures_;
  std::vector<std::unique_ptr<TRecordsPage>> slots_;
  int32_t recordsPerPage_ = 1;
  TaaSortedIntArray pageMap_;
  int32_t appendSlot_ = -1;
  bool paged_ = false;
  bool overflow_ = false;
  bool cacheDisabled_;
};

// ---- Write log ----------------------------------------------------------------------------------

// Record and blob writes waiting for the table's files. Flushed when it has entries and the
// buffered bytes reach (available memory at creation) div 20 + 1, or it holds 10,000 entries, or
// its oldest entry is older than 1,000 ms.
class TaaBufferLogArray {
 public:
  static constexpr int32_t kMaxEntries = 10000;
  static constexpr uint32_t kMaxAge = 1000;
  enum Kind : uint8_t { kRecord = 0, kBLOB = 1 };

  struct Entry {
    uint32_t tick;
    int32_t number;  // record number (kRecord)
    Kind kind;
    int32_t buffer;           // index into the buffer list
    TaaBLOBPartsArray parts;  // kBLOB: the block runs the buffer fills, in order
  };

  // `blobFile` may be nullptr for a table without blob fields.
  TaaBufferLogArray(TAbstractFile& dataFile, int32_t dataStart, TAbstractFile* blobFile,
                    int32_t blockSize, SystemFigures figures = {});

  // A private copy of `size` bytes of the record in its stored form, for record `number`.
  void AddRecord(int32_t number, const void* record, int32_t size);
  // Takes the buffer over: its bytes fill the runs in order (a buffer shorter than the runs is
  // padded with zeros).
  void AddBLOB(std::vector<uint8_t> buffer, TaaBLOBPartsArray parts);
  // Whether a limit is reached (bytes buffered, entries, or the age of the oldest entry), so that
  // the log should be flushed.
  bool Due() const;
  // Writes the entries in the order they were added, then empties the log. On an error the log
  // keeps every entry (writing them again later is harmless) and the error is raised.
  void FlushBuffers();
  // Writes the blob entries and drops them; the record entries stay, in their order. Blob bytes
  // only ever go to blocks that no saved blob information names, so they may go first.
  void FlushBLOBs();
  // The newest logged copy of record `number`, or nullptr; `size` (when given) gets its length.
  const uint8_t* PendingRecord(int32_t number, int32_t* size = nullptr) const;

  int32_t Count() const { return int32_t(entries_.size()); }
  bool Empty() const { return entries_.empty(); }
  int64_t BufferedBytes() const { return buffers_.TotalSize(); }
  int64_t ByteLimit() const { return byteLimit_; }
  const Entry& EntryAt(int32_t index) const { return entries_.at(size_t(index)); }
  void SetDataStart(int32_t dataStart) { dataStart_ = dataStart; }
  void SetBlobFile(TAbstractFile* blobFile, int32_t blockSize) {
    blobFile_ = blobFile;
    blockSize_ = blockSize;
  }

 private:
  void Write(const Entry& entry);

  TAbstractFile& dataFile_;
  int32_t dataStart_;
  TAbstractFile* blobFile_;
  int32_t blockSize_;
  SystemFigures figures_;
  int64_t byteLimit_;
  std::vector<Entry> entries_;
  TaaBuffersArray buffers_;
  // Record number -> the entry of its newest logged copy, so that reading a record through a long
  // log does not walk it.
  std::unordered_map<int32_t, int32_t> newestRecord_;
};

}  // namespace hf
