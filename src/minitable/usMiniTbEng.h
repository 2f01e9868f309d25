// The flat-file table engine: record manager, memo file, memo cache and the table engine itself.
//
//   TmtbRecMgr   the data file as a file of R-byte records: record reads and writes with their
//                range checks, seven work buffers, up to 32 pinned record slots, and the
//                free-record list with its on-disk chain.
//   TBlobFile    the memo file: block 0, chained value blocks, the free-block list and chain,
//                extension by five blocks, compaction at close.
//   TBlob        one memo field's cache entry: the value of one record as a byte stream.
//   TmtbDBEng    one open table: definition, record manager, indexes, memo file, info record,
//                memo cache, Open with its result codes and Close. The cursor, ranges, record
//                operations and filtering of the record engine build on it.
//
// Callers: the facade and dataset (through TmtbDBEng), the tools and the tests. Single-threaded:
// one engine serves one dataset on one thread. Files are reached only through the FileSystem
// given at construction. docs/formats/minitable-table.md and minitable-memo.md describe the bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "minitable/CachedFile.h"
#include "minitable/usMiniTbComm.h"
#include "minitable/usMiniTbConst.h"
#include "minitable/usMiniTbIdx.h"
#include "platform/FileSystem.h"

namespace hf {

class KeyOrder;

// ===============================================================================================
// Record manager

class TmtbRecMgr : public RecordSource {
 public:
  static constexpr int kWorkBuffers = 7;
  static constexpr int kMaxSlots = 32;
  static constexpr int32_t kFreeReserve = 10;  // free records appended at a time

  TmtbRecMgr();
  ~TmtbRecMgr() override;
  TmtbRecMgr(const TmtbRecMgr&) = delete;
  TmtbRecMgr& operator=(const TmtbRecMgr&) = delete;

  // Opens the data file as a file of recordSize-byte records and allocates the slots and work
  // buffers. Throws FileError when the file cannot be opened, EMiniTbRecMgrError when no slot fits
  // (a record of more than 65527 bytes) or the file holds more records than an int32 counts.
  void Open(FileSystem& fs, const std::string& path, int32_t recordSize, bool writable);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }
  bool Writable() const { return writable_; }

  int32_t RecordSize() const { return recordSize_; }
  int32_t RecordCount() const { return recordCount_; }
  // Requires: 0 <= i < kWorkBuffers. R bytes, zeroed at open.
  uint8_t* WorkBuffer(int i) { return work_[size_t(i)].data(); }

  // One existing record (0 .. count - 1). Reading a free record, a number outside the file or a
  // short read raises EMiniTbRecMgrError "I/O error on mtd file" + "n/count".
  void ReadRecord(uint8_t* buf, int32_t recNo);
  void WriteRecord(const uint8_t* buf, int32_t recNo);
  // RecordSource, for key comparisons: the record's bytes in a buffer of its own or in the read
  // cache (not a work buffer), valid until the next call.
  const uint8_t* ReadRecord(int32_t recNo) override;
  // Reads any record, free or not, into buf. Returns false when recNo lies outside the file.
  bool ReadRawRecord(uint8_t* buf, int32_t recNo);

  // ----- Record slots (record number modulo the slot count). Misuse raises EMiniTbRecMgrError
  // "Internal error - record cache is invalid".
  int SlotCount() const { return int(slots_.size()); }
  // Pins the record's slot and reads the record from disk into it.
  uint8_t* GetRecord(int32_t recNo);
  // Copies buf into the record's slot, pins it and writes the record to disk.
  void PutRecord(const uint8_t* buf, int32_t recNo);
  void Unpin(int32_t recNo);
  // Requires: pin count 0. Empties the slot.
  void ReleaseSlot(int32_t recNo);
  void ResetSlots();

  // ----- Free-record list (the numbers new records may take; the engine takes the first)
  const std::deque<int32_t>& FreeList() const { return freeList_; }
  int32_t FreeCount() const { return int32_t(freeList_.size()); }
  bool IsListedFree(int32_t recNo) const { return freeSet_.count(recNo) != 0; }
  // First listed free record, -1 when none.
  int32_t FirstFree() const { return freeList_.empty() ? -1 : freeList_.front(); }
  // Rebuilds the list from the chain that starts at head, taking at most count entries. The head
  // and every link inside the file must be a free record not yet listed ("I/O error on mtd file");
  // a link outside the file ends the walk.
  void LoadFreeList(int32_t count, int32_t head);
  // Appends ten free records n .. n + 9 (n = old count) chained to each other and lists them.
  // Requires the file to be exactly as long as the kept count ("I/O error on mtd file").
  void AddFreeRecords();
  // Removes recNo from the list (wherever it is).
  void RemoveFree(int32_t recNo);
  // Writes recNo as a free record linking to the list's first entry (or -1) and appends it to the
  // list. Throws EMiniTbDBError "Internal error in table operations" when it is already listed.
  void FreeRecord(int32_t recNo);
  // Writes every listed record, in list order, as a free record linking to the next listed one.
  void SaveFreeList();
  // Lists every record whose byte 0 is 0xFF, in ascending order.
  void ScanFreeRecords();
  void SortFreeList();
  void ClearFreeList();
  // Keeps the first n listed entries.
  void KeepFirstFree(int32_t n);

  // Cuts n records from the end of the file; n < 0 or n beyond the count cuts all.
  void Truncate(int32_t n);
  // Whether the kept record count matches the file's size exactly.
  bool SizeMatches();

 private:
  struct Slot {
    int32_t recNo = -1;
    int32_t pins = 0;
    std::vector<uint8_t> buf;
  };
  void CheckRange(int32_t recNo);
  [[noreturn]] void IoError(int32_t recNo);
  [[noreturn]] static void CacheInvalid();
  Slot& SlotOf(int32_t recNo) { return slots_[size_t(recNo) % slots_.size()]; }
  void ListFree(int32_t recNo);
  int32_t FileRecords();

  std::unique_ptr<File> file_;
  CachedFile* cached_ = nullptr;  // file_ when it is a read cache
  bool writable_ = false;
  int32_t recordSize_ = 0;
  int32_t recordCount_ = 0;
  std::vector<std::vector<uint8_t>> work_;
  std::vector<uint8_t> compareBuf_;
  std::vector<Slot> slots_;
  std::deque<int32_t> freeList_;
  std::unordered_set<int32_t> freeSet_;
};

// ===============================================================================================
// Memo file

// What the memo file's compaction needs from its table: moving a value's first block rewrites the
// owner record's reference.
class BlobOwnerSink {
 public:
  virtual ~BlobOwnerSink() = default;
  // Whether record recNo is a live record whose memo field `field` references `offset`.
  virtual bool HasMemoReference(int32_t recNo, int32_t field, int32_t offset) = 0;
  // Sets field `field` of record recNo to reference `offset` with presence flag 1.
  virtual void SetMemoReference(int32_t recNo, int32_t field, int32_t offset) = 0;
};

class TBlobFile {
 public:
  static constexpr int32_t kHeaderSize = 24;
  static constexpr int32_t kReserve = 5;     // free blocks appended at a time; left after compaction
  static constexpr int32_t kMaxListed = 10;  // longest free chain accepted at open
  static constexpr int32_t kReadAhead = 4096;  // bytes a value's read starts with

  struct ValueHeader {
    int32_t next = -1;
    int32_t prev = -1;
    int32_t used = 0;
    int32_t owner = -1;
    int32_t total = 0;
    int32_t field = 0;
  };

  TBlobFile();
  ~TBlobFile();
  TBlobFile(const TBlobFile&) = delete;
  TBlobFile& operator=(const TBlobFile&) = delete;

  // Opens the memo file, loads the free list and, when writable, makes sure five blocks are free.
  // Throws EBlobError or FileError; on failure the file is closed again.
  void Open(FileSystem& fs, const std::string& path, bool writable, BlobOwnerSink* owner);
  // Compacts a writable file with more than ten free blocks (a close does it anyway).
  void CompactIfDue();
  // Compacts a writable file with more than ten free blocks, then closes. Never throws.
  void Close() noexcept;
  bool IsOpen() const { return file_ != nullptr; }

  int32_t BlockSize() const { return blockSize_; }
  int32_t Payload() const { return blockSize_ - kHeaderSize; }
  int32_t FileLength();
  const std::vector<int32_t>& FreeBlocks() const { return freeList_; }

  // The whole value whose chain starts at `first`; firstHeader, when given, receives the header of
  // its first block.
  std::vector<uint8_t> ReadValue(int32_t first, ValueHeader* firstHeader = nullptr);
  ValueHeader ReadHeader(int32_t block);
  // Writes a new chain; returns its first block, or -1 for an empty value (nothing written).
  int32_t WriteValue(const uint8_t* data, int32_t length, int32_t owner, int32_t field);
  // Rewrites the chain at `first` in place with a new nonempty value; returns `first`.
  int32_t RewriteValue(int32_t first, const uint8_t* data, int32_t length);
  void FreeValue(int32_t first);
  void SetOwner(int32_t first, int32_t recNo);
  // Empties the file to block 0 alone.
  void Clear();
  // After a write that failed part way, blocks may be on no chain (taken and not referenced, or
  // half freed): every block that no chain starting at one of `firsts` (the references of the live
  // records) holds becomes free, and previous links are mended to agree with the next links. The
  // free chain is written anew, ascending, and a list longer than an open accepts is compacted at
  // once.
  void RelistFree(const std::vector<int32_t>& firsts);

 private:
  void CheckOffset(int64_t offset);
  // CheckOffset against a file of `length` bytes.
  void CheckOffsetWithin(int64_t offset, int64_t length);
  void WriteHeader(int32_t block, const ValueHeader& h);
  void WriteFreeHeader(int32_t block, int32_t nextFree);
  void WriteFirstFree(int32_t offset);
  void Extend();
  void EnsureReserve();
  // Writes `length` bytes as a chain of blocks taken from the list, each carrying `total`.
  int32_t WriteChain(const uint8_t* data, int32_t length, int32_t total, int32_t owner,
                     int32_t field, int32_t prev);
  // Reads blocks from .. to - 1 of the run that starts at block `first`: headers to runHeads_,
  // payloads to out[k * payload] (out grows to `to` payloads). Fails on a short read.
  void ReadRun(int32_t first, size_t from, size_t to, std::vector<uint8_t>& out);
  void FreeBlock(int32_t block);
  void Compact();
  int32_t MaxBlocks();
  [[noreturn]] static void Fail();

  std::unique_ptr<File> file_;
  bool writable_ = false;
  int32_t blockSize_ = 0;
  std::vector<uint8_t> block_;    // one block (also block 0 scratch)
  std::vector<uint8_t> scratch_;  // one payload
  std::vector<uint8_t> scratchRun_;  // blocks of a chain written in one call
  // ReadValue's scatter read of a run of blocks: their headers, and the slices of the read.
  std::vector<uint8_t> runHeads_;
  std::vector<IoSlice> runSlices_;
  std::vector<int32_t> freeList_;  // ascending
  BlobOwnerSink* owner_ = nullptr;
};

// One memo field's cache entry: the value of one record, loaded on first access and written back
// when the record is posted.
class TBlob {
 public:
  enum State { kNotLoaded = 0, kLoaded = 1, kChanged = 2 };

  explicit TBlob(int32_t field) : field_(field) {}
  int32_t Field() const { return field_; }
  int32_t RecNo() const { return recNo_; }
  State GetState() const { return state_; }
  const std::vector<uint8_t>& Data() const { return data_; }

  // Stream operations at a position. Read returns the bytes read (fewer at the end).
  int32_t Read(int64_t pos, void* buf, int32_t count) const;
  void Write(int64_t pos, const void* buf, int32_t count);
  void Truncate();
  int64_t Size() const { return int64_t(data_.size()); }

 private:
  friend class TmtbDBEng;
  int32_t field_;
  int32_t recNo_ = -1;
  std::vector<uint8_t> data_;
  State state_ = kNotLoaded;
};

// ===============================================================================================
// Table engine

class TmtbDBEng : public BlobOwnerSink {
 public:
  // Result codes of Open.
  static constexpr int32_t kOpenFailed = -1;        // the definition file cannot be opened
  static constexpr int32_t kBadDefinition = -2;     // the definition cannot be read or is refused
  static constexpr int32_t kNoDataFile = -3;        // the data file is missing or cannot be opened
  static constexpr int32_t kIndexOpenFailed = -4;   // an index cannot be opened
  static constexpr int32_t kInfoFailed = -5;        // memo file, info record or free list failed
  static constexpr int32_t kSelectFailed = -6;      // data-file compaction or index selection failed
  static constexpr int kRetryDelayMs = 200;

  explicit TmtbDBEng(FileSystem& fs);
  ~TmtbDBEng() override;
  TmtbDBEng(const TmtbDBEng&) = delete;
  TmtbDBEng& operator=(const TmtbDBEng&) = delete;

  // Opens the table whose definition file is `name` with an open mode (kFmOpen* | kFmShare*) and a
  // retry count. Returns a handle >= 0, or a negative result code; a failed open leaves nothing
  // open. The reason of the last failure is in LastError().
  int32_t Open(const std::string& name, int32_t mode, int32_t retries);
  // Saves (a writable table: change counter, info record, free chain) and closes everything.
  // Harmless on a closed table. Every file is closed even when saving fails; the first save
  // failure is then raised.
  void Close();
  bool IsOpen() const { return open_; }
  bool ReadOnly() const { return readOnly_; }
  const std::string& TableName() const { return tableName_; }
  const std::string& LastError() const { return lastError_; }

  // The wait between retries of the definition file's open; tests replace it.
  void SetSleep(std::function<void(int ms)> sleep) { sleep_ = std::move(sleep); }

  // ----- Descriptors
  const MtTableDef& Definition() const { return def_; }
  int32_t FieldCount() const { return def_.fieldCount; }
  int32_t RecordSize() const { return def_.recordSize; }
  int32_t IndexCount() const { return def_.indexCount; }
  int32_t Version10() const { return def_.version10; }
  // Requires: 0 <= f < FieldCount().
  const MtFieldDesc& Field(int32_t f) const { return def_.fields[size_t(f)]; }
  const std::string& FieldName(int32_t f) const { return Field(f).name; }
  char FieldType(int32_t f) const { return Field(f).type; }
  bool AttributePresent(int32_t f, int attr) const;
  std::string AttributeText(int32_t f, int attr) const { return Field(f).AttributeText(attr); }
  // Requires: 0 <= i < IndexCount().
  const MtIndexDesc& Index(int32_t i) const { return def_.indexes[size_t(i)]; }
  // Exact, case-sensitive comparison of names; -1 when absent.
  int32_t IndexNumber(const std::string& name) const;
  int32_t AutoIncField() const { return def_.autoIncField; }

  // ----- Parts
  TmtbRecMgr& RecMgr() { return recMgr_; }
  TMiniTableIndex& Indexes() { return indexes_; }
  TBlobFile& BlobFile() { return blobFile_; }
  bool HasMemoFile() const { return blobFile_.IsOpen(); }
  KeyOrder& Keys() { return *keys_; }

  // ----- Info record (its free values are taken from the free list when written)
  MtInfoRecord& Info() { return info_; }
  // Writes free count, first free record, AutoInc counter, change counter and the carried value
  // to index 0.
  void WriteInfoRecord();

  // ----- Memo cache (one entry per memo field, in field order)
  // The entry of field f loaded with the value of record recNo whose record bytes are `rec`;
  // nullptr when f is not a memo field. Raises EBlobError when the value's first block belongs to
  // another record.
  TBlob* GetBlob(int32_t f, const uint8_t* rec, int32_t recNo);
  // The entry of field f for a value about to be written whole: as GetBlob, but a stored value
  // that the entry does not hold already is not read (only its owner is checked); the entry
  // stays unloaded until the caller truncates or writes it.
  TBlob* GetBlobForWrite(int32_t f, const uint8_t* rec, int32_t recNo);
  // Writes every changed entry's value to the memo file for record recNo, updating `rec`'s memo
  // references; returns the number of references changed in `rec`. The chain of an emptied value
  // is only released: FreeReleasedBlobs frees it once the record is written without it, so that a
  // record write that fails leaves the record's old value whole. `stored`, for a changed record,
  // is the record as it is on disk: a memo field it references and `rec` leaves null was cleared,
  // and its chain is released (or rewritten, when the entry was written since).
  int WriteBackBlobs(int32_t recNo, uint8_t* rec, const uint8_t* stored = nullptr);
  // Frees the chains the last WriteBackBlobs released. A write failing here leaves them to
  // RelistMemoBlocks (no record references them any more) rather than failing a finished change.
  void FreeReleasedBlobs() noexcept;
  // Frees every memo value `rec` references.
  void DeleteBlobs(const uint8_t* rec);
  // Every entry back to not loaded.
  void ResetBlobs();
  const std::vector<TBlob>& Blobs() const { return blobs_; }
  // BlobOwnerSink: reads record recNo, checks or sets the reference (and writes it back).
  bool HasMemoReference(int32_t recNo, int32_t field, int32_t offset) override;
  void SetMemoReference(int32_t recNo, int32_t field, int32_t offset) override;

  // ----- Operations that run at open
  // Moves the live records at the end of the data file into free records nearer the start, keeps
  // ten free records and cuts the file. Returns false when the table does not allow it (ten free
  // records or fewer, or a live count that differs from index 0's key count).
  bool CompactDataFile();

  // ===== Record engine: cursor, ranges, record operations, filtering =====================
  //
  // The cursor stands on a current record of the current index's range (work buffer 0 holds it)
  // or on none (both flags set after an empty range, buffer 0 zero). The begin flag means that
  // the cursor is on the range's first record, the end flag that it has moved past the last.
  // Work buffers: 0 current record, 1 range low key, 2 range high key, 3 copy of the range's
  // first record, 4 of its last record, 5 record before an edit (and scratch), 6 search and
  // scratch. Whenever there is a current record the current index's position names it.

  // Filter tests supplied by the dataset; each is given the record's bytes.
  using FilterTest = std::function<bool(const uint8_t* record)>;

  // Makes index i current with its whole range and settles on its first record.
  void SetIndex(int32_t i);
  int32_t CurrentIndex() const { return curIndex_; }
  void CancelRange();
  // Range from key texts of the current index's key fields (up to ten each; lowLast and highLast
  // are the indexes of the last given text, -1 for none). Empty, "Nil", "Null", "NIL" and "NULL"
  // texts make a field null. EMiniTbDBError "Unable to convert array to field values" when a text
  // does not convert.
  void SetRange(const std::vector<std::string>& low, int lowLast,
                const std::vector<std::string>& high, int highLast);

  // Movement, plain or (in filtered mode) filtered.
  void First();
  void Last();
  void Next();
  void Prior();
  // Steps until the 1-based ordinal n of the range is reached (-1: stay), then applies the filter
  // check. Returns the number of positions moved.
  int32_t MoveBy(int32_t n);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  int32_t CurrentRecNo() const { return curRec_; }
  // 1-based ordinal of the current record in the range, 0 without one.
  int32_t RecOrdinal();
  // Whether the current index's position on the current record is still to be found (after a
  // Locate through another index); RecOrdinal and every movement find it first.
  bool PositionPending() const { return posPending_; }
  // 1-based ordinal in the range of record recNo (a record of the current index), found without
  // moving the cursor; 0 when it cannot be found.
  int32_t OrdinalOf(int32_t recNo);
  // Records in the range (filtered mode: those that pass).
  int32_t RangeCount();
  // Whether the last filtered movement found a passing record.
  bool FilterFound() const { return filterFound_; }

  // Work buffer 0 to and from a dataset's record buffer (R bytes).
  void CopyCurrentOut(uint8_t* buf);
  void CopyCurrentIn(const uint8_t* buf);
  void BeginEdit();
  void InitNewRecord();
  // Inserts buffer 0 as a new record; EDuplicateKeyError when index 0 has its key.
  void Insert();
  // Writes buffer 0 over the current record (buffer 5 holds it as it was).
  void PostChange();
  void DeleteCurrent();
  // Moves to record n when it lies in the range (and passes the filter); false otherwise.
  bool Goto(int32_t n);
  // Searches the fields `fields` of `search` (R bytes; on success the found record is copied
  // into it). partialLen > 0 compares the last field, when a string, over that many characters.
  // index >= 0 examines the one record that index leads to; -1 walks the range. Any error is a
  // negative answer.
  bool Locate(const std::vector<int32_t>& fields, uint8_t* search, bool move,
              bool caseInsensitive, int32_t partialLen, int32_t index);
  // Reads record n into buffer 6: n, or -1 when it cannot be read.
  int32_t ReadScratch(int32_t n);
  void EmptyTable();

  void SetFilterTests(FilterTest expression, FilterTest onFilterRecord);
  void SetFilterTestsInUse(bool expression, bool onFilterRecord);
  void SetFiltered(bool on);
  bool Filtered() const { return filtered_; }

  // Converts `text` to field f's type into `rec` (presence flag 1); an empty text makes it null.
  // B: "TRUE" or "FALSE" in any case (else EMTBError); C drops its first "$"; D is a date-time
  // text; S is cut to size - 1. Other types: EMTBError "Invalid field type for field " + name.
  // A malformed number or date throws std::invalid_argument.
  void TextToFieldValue(int32_t f, const std::string& text, uint8_t* rec);

 private:
  // The cursor and the range.
  struct CursorState {
    int32_t curRec = -1;
    bool bof = true;
    bool eof = true;
    int32_t curOrd = 0;
  };
  TIndex& Cur() { return indexes_.Get(curIndex_); }
  uint8_t* Buf(int i) { return recMgr_.WorkBuffer(i); }
  void LoadRecord(int32_t recNo, uint8_t* buf);
  void LoadCurrent();
  void ResetRange();
  bool CheckEmptyRange();
  void Settle();
  void ApplyLowEnd();
  void ApplyHighEnd();
  void RecountRange();
  // Puts the current index's position on record recNo (whose bytes are `rec`); its ordinal.
  int32_t PositionOn(int32_t recNo, const uint8_t* rec);
  void MakeCurrent(int32_t recNo, const uint8_t* rec);
  // Makes the record current without placing the current index's position on it (its ordinal is
  // found when first needed, by EnsurePosition).
  void MakeCurrentPending(int32_t recNo, const uint8_t* rec);
  void EnsurePosition();
  void DropCurrent();
  CursorState SaveCursor() const;
  void RestoreCursor(const CursorState& s);
  void PlainFirst();
  void PlainLast();
  bool PlainStep(bool forward);
  void PlaceAfterChange(bool hadCurrent);
  bool InRange(const uint8_t* rec);
  bool FieldsMatch(const std::vector<int32_t>& fields, const uint8_t* search, const uint8_t* rec,
                   bool caseInsensitive, int32_t partialLen);
  // Filtering.
  int FilterState(int32_t recNo) const;
  void SetFilterState(int32_t recNo, int state);
  bool Passes(int32_t recNo, const uint8_t* rec);
  void EvaluateRange(bool keepStates);
  void FilteredFirst();
  void FilteredLast();
  bool FilteredStep(bool forward);
  void FilterCheck();
  // After a write that failed part way: rebuilds every index from the data file's live records,
  // relists the free records and rewrites the info record, so that the files agree again.
  // Errors are swallowed (the indexes then stay refused and the next open reports the table).
  // The memo blocks are relisted as well.
  void RecoverAfterFailedWrite() noexcept;
  // After a write that failed part way: every memo block that no live record's value holds goes
  // back on the free chain. When that fails too, it is tried again at close.
  void RelistMemoBlocks() noexcept;

  int32_t curIndex_ = 0;
  int32_t curRec_ = -1;
  bool bof_ = true;
  bool eof_ = true;
  int32_t rangeFirst_ = -1;
  int32_t rangeLast_ = -1;
  int32_t rangeFirstOrd_ = 1;
  int32_t curOrd_ = 1;
  int32_t rangeCount_ = 0;
  // The current record is right, but the current index's position and curOrd_ are not yet on it.
  bool posPending_ = false;
  // The range is the whole current index (no SetRange since it was last reset).
  bool wholeRange_ = true;
  bool filtered_ = false;
  std::vector<uint8_t> filterList_;  // TFilterList: two bits per record number
  int32_t passCount_ = 0;
  FilterTest exprTest_;
  FilterTest recordTest_;
  bool exprInUse_ = false;
  bool recordInUse_ = false;
  bool filterFound_ = false;

 private:
  int32_t OpenSteps(const std::string& name, int32_t mode, int32_t retries);
  // Closes every file, all of them even when a closing write fails; returns the first failure of
  // the index files' closing writes (their free chains), or null.
  std::exception_ptr CloseFiles() noexcept;
  // Selects index 0 with its whole range after open.
  void SelectIndexAtOpen();

  // The data, memo and index files are opened through Files(): the read cache while no other
  // open may write the table (its definition file is open denying writes), fs_ otherwise.
  FileSystem& Files() { return cacheFs_ ? *cacheFs_ : fs_; }

  FileSystem& fs_;
  std::unique_ptr<CachingFileSystem> cacheFs_;
  std::function<void(int)> sleep_;
  bool open_ = false;
  bool readOnly_ = true;
  std::string tableName_;
  std::string lastError_;
  std::unique_ptr<File> defFile_;
  MtTableDef def_;
  TmtbRecMgr recMgr_;
  std::unique_ptr<KeyOrder> keys_;
  TMiniTableIndex indexes_;
  TBlobFile blobFile_;
  bool memoRelistDue_ = false;
  std::vector<int32_t> releasedChains_;  // first blocks of emptied values, freed after the record
  std::vector<TBlob> blobs_;
  MtInfoRecord info_;
};

}  // namespace hf
