/*
 * Implements the engine's small containers, the record cache and the write log. A record request
 * goes RecordAddress → SetAppendPage → CachePage, which finds the page's slot through pageMap_ or
 * takes one with GetPageToUse and fills it with Load → ReadRecords; ReadRecords takes the newest
 * logged copy of a record before the .dat file and deciphers it in an encrypted table. pageMap_
 * (page number → slot) and appendSlot_ are shared by every cache method, and SlotOfPage rechecks
 * each map entry against the slot's page. The write log keeps copies in a TaaBuffersArray until
 * FlushBuffers or FlushBLOBs write them through Write, with newestRecord_ indexing the latest copy
 * of each record.
 */
#include "storage/VTblEngine.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "storage/VTblFileManage.h"

namespace hf {

namespace {

// [[noreturn]] lets callers use it as the last step of a failing branch.
[[noreturn]] void Raise(const char* text) {
  throw EVTblStorageError(text);
}

// The file position of `count` units of `unit` bytes after `base`, or -1 when it does not fit
// the signed 32-bit positions of the engine files.
int32_t Position32(int64_t base, int64_t count, int64_t unit) {
  // Example: base 64, count 10, unit 100 gives 1064; a negative argument or an end past INT32_MAX
  // gives -1, which callers turn into their read or write error.
  const int64_t at = base + count * unit;
  if (base < 0 || count < 0 || unit < 0 || at > std::numeric_limits<int32_t>::max()) return -1;
  return int32_t(at);
}

// Opens the table's files for one call when they are closed, and closes them again after it.
class FilesOpenForCall {
 public:
  // opened_ records whether this call did the opening, so files another caller opened stay open;
  // the destructor also runs when an exception leaves the call.
  explicit FilesOpenForCall(RecordCacheTable& table) : table_(table), opened_(!table.FilesOpen()) {
    if (opened_) table_.OpenFiles();
  }
  ~FilesOpenForCall() {
    if (opened_) table_.CloseFiles();
  }
  // Copying is barred so the files cannot be closed twice.
  FilesOpenForCall(const FilesOpenForCall&) = delete;
  FilesOpenForCall& operator=(const FilesOpenForCall&) = delete;

 private:
  RecordCacheTable& table_;
  const bool opened_;
};

}  // namespace

// ---- TaaIntArray --------------------------------------------------------------------------------

void TaaIntArray::Check(int32_t index, int32_t limit) const {
  // `limit` is Count() for reading, replacing and deleting, and Count() + 1 for Insert, which may
  // add at the end.
  if (index < 0 || index >= limit)
    throw EVTblStorageError(vtbl_msg::kListIndex + std::to_string(index));
}

int32_t TaaIntArray::operator[](int32_t index) const {
  Check(index, Count());
  return items_[size_t(index)];
}

void TaaIntArray::Set(int32_t index, int32_t value) {
  Check(index, Count());
  items_[size_t(index)] = value;
}

int32_t TaaIntArray::Add(int32_t value) {
  items_.push_back(value);
  return Count() - 1;
}

void TaaIntArray::Insert(int32_t index, int32_t value) {
  Check(index, Count() + 1);
  items_.insert(items_.begin() + index, value);
}

void TaaIntArray::Delete(int32_t index) {
  Check(index, Count());
  items_.erase(items_.begin() + index);
  // Memory is given back only when a large list is mostly empty: for example, capacity 256 with 63
  // items left.
  if (items_.capacity() > 64 && items_.size() < items_.capacity() / 4) items_.shrink_to_fit();
}

void TaaIntArray::Move(int32_t from, int32_t to) {
  Check(from, Count());
  Check(to, Count());
  // Example on [a,b,c,d]: from 1 to 3 gives [a,c,d,b]; from 3 to 1 gives [a,d,b,c]. Equal indexes
  // change nothing.
  if (from < to)
    std::rotate(items_.begin() + from, items_.begin() + from + 1, items_.begin() + to + 1);
  else if (from > to)
    std::rotate(items_.begin() + to, items_.begin() + from, items_.begin() + from + 1);
}

bool TaaIntArray::Contains(int32_t value) const {
  return std::find(items_.begin(), items_.end(), value) != items_.end();
}

void TaaIntArray::CopyTo(std::vector<int32_t>& out, int32_t start, int32_t count) const {
  // Any negative count means "through the end".
  if (count < 0) count = Count() - start;
  // Comparing start with Count() - count avoids computing start + count, which could overflow.
  if (start < 0 || count < 0 || start > Count() - count)
    throw EVTblStorageError(vtbl_msg::kListIndex + std::to_string(start));
  out.assign(items_.begin() + start, items_.begin() + start + count);
}

void TaaIntArray::Clear() {
  items_.clear();
  // Unlike Delete, Clear always releases the capacity.
  items_.shrink_to_fit();
}

void TaaIntArray::SetCount(int32_t count) {
  // A negative count empties the list.
  items_.resize(size_t(std::max(count, 0)), 0);
}

// ---- TaaSortedIntArray --------------------------------------------------------------------------

int32_t TaaSortedIntArray::LowerBound(int32_t key) const {
  // Binary search; the items are kept sorted by key because Insert only ever adds at the lower
  // bound.
  auto it = std::lower_bound(items_.begin(), items_.end(), key,
                             [](const Item& item, int32_t k) { return item.key < k; });
  return int32_t(it - items_.begin());
}

void TaaSortedIntArray::Insert(int32_t key, int32_t value) {
  const int32_t at = LowerBound(key);
  // An existing key keeps its place and only its value changes, so keys stay unique.
  if (at < Count() && items_[size_t(at)].key == key) {
    items_[size_t(at)].value = value;
    return;
  }
  items_.insert(items_.begin() + at, Item{key, value});
}

int32_t TaaSortedIntArray::Value(int32_t key) const {
  const int32_t at = LowerBound(key);
  return at < Count() && items_[size_t(at)].key == key ? items_[size_t(at)].value : -1;
}

void TaaSortedIntArray::Delete(int32_t key) {
  // An empty list and a missing key raise different messages; the missing-key text carries the key
  // and the item count.
  if (items_.empty()) Raise(vtbl_msg::kSortedDeleteEmpty);
  const int32_t at = LowerBound(key);
  if (at >= Count() || items_[size_t(at)].key != key)
    throw EVTblStorageError(std::string(vtbl_msg::kSortedDeleteMissing) + std::to_string(key) +
                            vtbl_msg::kSortedDeleteCount + std::to_string(Count()) +
                            vtbl_msg::kSortedDeleteEnd);
  items_.erase(items_.begin() + at);
}

// ---- TBitsArray ---------------------------------------------------------------------------------

void TBitsArray::SetCount(int32_t count) {
  bits_.resize(size_t(std::max(count, 0)), 0);
}

bool TBitsArray::Get(int32_t index) const {
  if (index < 0 || index >= Count())
    throw EVTblStorageError(vtbl_msg::kListIndex + std::to_string(index));
  return bits_[size_t(index)] != 0;
}

void TBitsArray::Set(int32_t index, bool value) {
  if (index < 0 || index >= Count())
    throw EVTblStorageError(vtbl_msg::kListIndex + std::to_string(index));
  bits_[size_t(index)] = value ? 1 : 0;
}

void TBitsArray::Fill(bool value) {
  std::fill(bits_.begin(), bits_.end(), uint8_t(value ? 1 : 0));
}

void TBitsArray::Not() {
  // XOR with 1 flips the element, which holds because Set and the other operations only ever store
  // 0 or 1.
  for (auto& b : bits_) b = uint8_t(b ^ 1);
}

void TBitsArray::And(const TBitsArray& other) {
  const size_t common = std::min(bits_.size(), other.bits_.size());
  for (size_t i = 0; i < common; ++i) bits_[i] &= other.bits_[i];
  // Elements past the end of `other` are cleared, while Or below leaves them as they are.
  std::fill(bits_.begin() + common, bits_.end(), 0);
}

void TBitsArray::Or(const TBitsArray& other) {
  const size_t common = std::min(bits_.size(), other.bits_.size());
  for (size_t i = 0; i < common; ++i) bits_[i] |= other.bits_[i];
}

int32_t TBitsArray::CountSet() const {
  return int32_t(std::count(bits_.begin(), bits_.end(), uint8_t(1)));
}

// ---- TaaBuffersArray ----------------------------------------------------------------------------

int32_t TaaBuffersArray::Add(std::vector<uint8_t> buffer) {
  // Each item stores the total through itself: sizes 10 and 20 give totals 10 and 30, and
  // TotalSize() reads the last one.
  const int64_t total = TotalSize() + int64_t(buffer.size());
  items_.push_back(Item{std::move(buffer), total});
  return Count() - 1;
}

// ---- TRecordsPage -------------------------------------------------------------------------------

TRecordsPage::TRecordsPage(RecordCacheTable& table, const SystemFigures& figures)
    : table_(table), figures_(figures), recordSize_(std::max(table.RecordSize(), 0)) {}

// A negative count means an empty page.
void TRecordsPage::SetMaxRecordCount(int32_t count) {
  if (count < 0) count = 0;
  try {
    // Both failures are reported as kPageRealloc; the resize then has no effect, so the memory,
    // maxRecordCount_ and count_ stay as they were.
    memory_.resize(size_t(count) * size_t(recordSize_));
  } catch (const std::bad_alloc&) {
    Raise(vtbl_msg::kPageRealloc);
  } catch (const std::length_error&) {
    Raise(vtbl_msg::kPageRealloc);
  }
  maxRecordCount_ = count;
  // Records beyond the new capacity are dropped from the count.
  count_ = std::min(count_, count);
}

uint8_t* TRecordsPage::GetRecordPtr(int32_t recNo) {
  // A page assigned -1 holds nothing, whatever its first_ and count_.
  if (pageNo_ < 0 || recNo < first_ || recNo - first_ >= count_) Raise(vtbl_msg::kCannotFindRecord);
  ++hits_;
  // The hit count and the tick feed GetPageToUse: the tick sets the page's age, and an evicted
  // page with hits marks the cache overflowed.
  tick_ = figures_.tickCount();
  return memory_.data() + size_t(recNo - first_) * size_t(recordSize_);
}

uint8_t* TRecordsPage::AppendRecord(const uint8_t* record) {
  // memory_ has room for exactly maxRecordCount_ records, so nothing is written past it.
  if (count_ >= maxRecordCount_) Raise(vtbl_msg::kPageOverflow);
  uint8_t* at = memory_.data() + size_t(count_) * size_t(recordSize_);
  if (record)
    std::memcpy(at, record, size_t(recordSize_));
  else
    std::memset(at, 0, size_t(recordSize_));
  ++count_;
  return at;
}

void TRecordsPage::CopyRecords(int32_t startRecNo, uint8_t* destination, int32_t count) {
  if (startRecNo < first_ || startRecNo - first_ >= count_) Raise(vtbl_msg::kCopyStart);
  // A count of 0 is allowed; the count may not run past the page's last record.
  if (count < 0 || count > count_ - (startRecNo - first_)) Raise(vtbl_msg::kCopyTooMany);
  std::memcpy(destination, memory_.data() + size_t(startRecNo - first_) * size_t(recordSize_),
              size_t(count) * size_t(recordSize_));
}

void TRecordsPage::DeleteLastRecord() {
  if (count_ <= 0) Raise(vtbl_msg::kPageEmpty);
  // Only the count drops; the record's bytes stay in memory until overwritten.
  --count_;
}

void TRecordsPage::ReadRecords(int32_t first, int32_t count) {
  // The check comes before negative counts are clamped, so it only rejects counts above the page
  // capacity.
  if (count > maxRecordCount_) Raise(vtbl_msg::kReadTooMany);
  if (count < 0) count = 0;
  first_ = first;
  count_ = 0;
  if (count == 0) return;

  // Opened only when there is something to read.
  const FilesOpenForCall filesOpen(table_);

  const TaaBufferLogArray* log = table_.WriteLog();
  const int32_t dataStart = table_.DataStart();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t recNo = first + i;
    uint8_t* out = memory_.data() + size_t(i) * size_t(recordSize_);
    int32_t pendingSize = 0;
    const uint8_t* pending = log ? log->PendingRecord(recNo, &pendingSize) : nullptr;
    // The log is consulted first because its copy is newer than what the file holds.
    if (pending) {
      // A logged copy of another length is not a record of this table.
      if (pendingSize != recordSize_) Raise(vtbl_msg::kReadBuffer);
      std::memcpy(out, pending, size_t(recordSize_));
    } else {
      TAbstractFile& dat = table_.DataFile();
      const int32_t at = Position32(dataStart, recNo, recordSize_);
      if (at < 0) Raise(vtbl_msg::kReadBuffer);
      // Seeking is skipped when the file already stands at the record, as it does for consecutive
      // records.
      if (dat.GetPosition() != at && dat.Seek(at, 0) != at) Raise(vtbl_msg::kReadBuffer);
      dat.ReadBuffer(out, recordSize_);
    }
    if (table_.Encrypted()) table_.DecryptRecord(out);
    // Updated per record, so if a read or decipher step raises, the page holds exactly the records
    // before it.
    count_ = i + 1;
  }
}

void TRecordsPage::Load(int32_t pageNo) {
  Assign(pageNo);
  // Example: 1000 records per page and 2500 records; page 2 starts at 2000, so 500 remain and 500
  // are read. A page past the end reads none.
  const int64_t first = int64_t(pageNo) * maxRecordCount_;
  const int64_t left = int64_t(table_.RecordCount()) - first;
  // first_ comes from Assign, which has clamped the first record number to int32.
  ReadRecords(first_, int32_t(std::clamp<int64_t>(left, 0, maxRecordCount_)));
}

void TRecordsPage::Assign(int32_t pageNo) {
  pageNo_ = pageNo;
  // A negative page number holds nothing and starts at 0.
  first_ = pageNo < 0 ? 0
                      : int32_t(std::min<int64_t>(int64_t(pageNo) * maxRecordCount_,
                                                  std::numeric_limits<int32_t>::max()));
  count_ = 0;
  hits_ = 0;
  tick_ = figures_.tickCount();
}

// ---- TaaRecordsArray ----------------------------------------------------------------------------

TaaRecordsArray::TaaRecordsArray(RecordCacheTable& table, bool cacheDisabled, SystemFigures figures)
    : table_(table), figures_(std::move(figures)), cacheDisabled_(cacheDisabled) {
  bool paged = false;
  if (!cacheDisabled_) {
    const int32_t hint = table_.SizeHint();
    // Example: a hint of 1000 gives 334 records per page, so paging allows at most 50 × 334 =
    // 16,700 records.
    recordsPerPage_ = hint == -1 ? 1000 : std::max(hint, 0) / 3 + 1;
    const uint64_t bytes =
        uint64_t(std::max(table_.RecordCount(), 0)) * uint64_t(std::max(table_.RecordSize(), 0));
    // A disabled cache is never paged.
    paged = bytes <= figures_.availableMemory() / 3 &&
            int64_t(kPagedSlots) * recordsPerPage_ >= table_.RecordCount();
  }
  Configure(paged);
}

TaaRecordsArray::~TaaRecordsArray() = default;

void TaaRecordsArray::Configure(bool paged) {
  paged_ = paged;
  // Single mode always has one record per page, whatever the hint gave.
  if (!paged) recordsPerPage_ = 1;
  slots_.clear();
  // Slots start empty; GetPageToUse creates a page the first time it reaches an empty slot.
  slots_.resize(size_t(paged ? kPagedSlots : kSingleSlots));
  pageMap_.Clear();
  appendSlot_ = -1;
}

void TaaRecordsArray::SwitchToSingle() {
  // Every cached page is dropped; pages are plain copies, so nothing is lost.
  Configure(false);
  overflow_ = false;
}

bool TaaRecordsArray::AnyLocked() const {
  for (const auto& page : slots_)
    if (page && page->LockCount() > 0) return true;
  return false;
}

int32_t TaaRecordsArray::SlotOfPage(int32_t pageNo) const {
  const int32_t slot = pageMap_.Value(pageNo);
  // The map entry is trusted only while its slot still holds that page.
  if (slot < 0 || slot >= SlotCount() || !slots_[size_t(slot)] ||
      slots_[size_t(slot)]->PageNo() != pageNo)
    return -1;
  return slot;
}

int32_t TaaRecordsArray::GetPageToUse(int32_t pageNo) {
  int32_t chosen = -1;
  bool fresh = false;
  const uint32_t now = figures_.tickCount();
  uint32_t chosenAge = 0;
  for (int32_t slot = 0; slot < SlotCount(); ++slot) {
    // The append page is never taken.
    if (slot == appendSlot_) continue;
    auto& page = slots_[size_t(slot)];
    if (!page) {
      // The slot takes the page only once its memory is there.
      auto made = std::make_unique<TRecordsPage>(table_, figures_);
      made->SetMaxRecordCount(recordsPerPage_);
      page = std::move(made);
      chosen = slot;
      fresh = true;
      break;
    }
    // Locked pages are skipped; when every usable slot is locked, kNoFreePages is raised.
    if (page->LockCount() != 0) continue;
    // A page assigned -1 is taken at once, like an empty slot.
    if (page->PageNo() == -1) {
      chosen = slot;
      fresh = true;
      break;
    }
    // Unsigned subtraction gives the elapsed time even after the tick counter wraps.
    const uint32_t age = now - page->Tick();
    // The first unlocked page is taken, and a later page replaces it only if it is older than
    // kReuseAge and older than the current choice. Example with ages 50, 300, 200: the choice goes
    // to the 300 page; 200 does not beat it.
    if (chosen < 0 || (age > kReuseAge && age > chosenAge)) {
      chosen = slot;
      chosenAge = age;
    }
  }
  if (chosen < 0) Raise(vtbl_msg::kNoFreePages);
  TRecordsPage& page = *slots_[size_t(chosen)];
  if (!fresh) {
    // The page leaves the map whatever its hits: a map entry left behind would name a slot that now
    // holds another page.
    if (page.Hits() > 0) overflow_ = true;
    // The check avoids Delete raising when the map no longer names this slot for the old page.
    if (pageMap_.Value(page.PageNo()) == chosen) pageMap_.Delete(page.PageNo());
  }
  pageMap_.Insert(pageNo, chosen);
  page.Assign(pageNo);
  return chosen;
}

int32_t TaaRecordsArray::CachePage(int32_t pageNo) {
  int32_t slot = SlotOfPage(pageNo);
  if (slot >= 0) return slot;
  slot = GetPageToUse(pageNo);
  try {
    // Load reassigns the page, so pageMap_ already names this slot before the read.
    slots_[size_t(slot)]->Load(pageNo);
  } catch (...) {
    // A page that could not be read holds nothing.
    pageMap_.Delete(pageNo);
    slots_[size_t(slot)]->Assign(-1);
    throw;
  }
  return slot;
}

void TaaRecordsArray::SetAppendPage(int32_t recordCount) {
  if (appendSlot_ >= 0) return;
  // When the records outgrow the 50 pages and no page is locked, the cache drops to single mode
  // and is marked overflowed.
  if (paged_ && int64_t(SlotCount()) * recordsPerPage_ < recordCount && !AnyLocked()) {
    SwitchToSingle();
    overflow_ = true;
  }
  // The page of the last record; with no records, page 0, left empty to take the first append.
  const int32_t pageNo = recordCount > 0 ? (recordCount - 1) / recordsPerPage_ : 0;
  int32_t slot = SlotOfPage(pageNo);
  if (slot < 0) {
    slot = GetPageToUse(pageNo);
    if (recordCount > 0) {
      try {
        TRecordsPage& page = *slots_[size_t(slot)];
        // Example: 334 records per page and 1000 records; page 2 starts at 668, so 332 records are
        // read and the page has room for two appends.
        page.ReadRecords(page.First(), std::min(recordsPerPage_, recordCount - page.First()));
      } catch (...) {
        pageMap_.Delete(pageNo);
        slots_[size_t(slot)]->Assign(-1);
        throw;
      }
    }
  }
  appendSlot_ = slot;
}

uint8_t* TaaRecordsArray::RecordAddress(int32_t recNo) {
  // The append page is fixed first so that loading another page cannot take its slot.
  SetAppendPage(table_.RecordCount());
  if (recNo < 0 || recNo >= table_.RecordCount()) Raise(vtbl_msg::kCannotFindRecord);
  return slots_[size_t(CachePage(PageNumber(recNo)))]->GetRecordPtr(recNo);
}

uint8_t* TaaRecordsArray::Append(const uint8_t* record) {
  // Hits on evicted pages mean the cache is thrashing; the next append falls back to single mode
  // when no page is locked.
  if (overflow_ && paged_ && !AnyLocked()) SwitchToSingle();
  SetAppendPage(table_.RecordCount());
  // A full append page stays cached as an ordinary page; GetPageToUse still skips it while
  // choosing, so the next page gets another slot.
  if (slots_[size_t(appendSlot_)]->Full()) {
    const int32_t next = slots_[size_t(appendSlot_)]->PageNo() + 1;
    appendSlot_ = GetPageToUse(next);
  }
  return slots_[size_t(appendSlot_)]->AppendRecord(record);
}

void TaaRecordsArray::Delete(int32_t recNo) {
  // The record count is already lowered, so this number is the new count.
  const int32_t last = table_.RecordCount();  // the old last record's number
  // Passing last + 1 makes the append page the one that holds the old last record.
  SetAppendPage(last + 1);
  TRecordsPage& append = *slots_[size_t(appendSlot_)];
  if (recNo != last) {
    const int32_t slot = SlotOfPage(PageNumber(recNo));
    if (slot >= 0) {
      TRecordsPage& target = *slots_[size_t(slot)];
      // Only a cached copy is overwritten; the moved record reaches the .dat file through whatever
      // writes the table does.
      if (recNo >= target.First() && recNo - target.First() < target.Count())
        append.CopyRecords(last, target.GetRecordPtr(recNo), 1);
    }
  }
  append.DeleteLastRecord();
  // Page 0 stays the append page even when empty.
  if (append.Count() == 0 && append.PageNo() > 0) {
    const int32_t previous = append.PageNo() - 1;
    pageMap_.Delete(append.PageNo());
    append.Assign(-1);
    // Clearing appendSlot_ first lets GetPageToUse reuse the slot just freed, which it would
    // otherwise skip.
    appendSlot_ = -1;
    // The previous page holds full records up to the new count, so the next Append moves on to a
    // fresh page.
    appendSlot_ = CachePage(previous);
  }
}

void TaaRecordsArray::CopyRecordsOut(int32_t first, int32_t count, uint8_t* out) {
  // The bounds are checked in 64 bits so first + count cannot overflow.
  if (first < 0 || count < 0 || int64_t(first) + count > table_.RecordCount())
    Raise(vtbl_msg::kCannotFindRecord);
  if (count == 0) return;
  const FilesOpenForCall filesOpen(table_);

  const int32_t size = table_.RecordSize();
  const int32_t dataStart = table_.DataStart();
  TAbstractFile& dat = table_.DataFile();
  // The records the .dat file holds from `first` on; appended ones may still be in the log only.
  const int64_t inFile = size > 0 ? (int64_t(dat.GetSize()) - dataStart) / size : 0;
  // Example: the file holds 100 records and 20 are asked from 90, so 10 come from the file and the
  // rest must be cached or logged.
  const int32_t fromFile = int32_t(std::clamp<int64_t>(inFile - first, 0, count));
  if (fromFile > 0) {
    const int32_t at = Position32(dataStart, first, size);
    // Both the start and the end of the single read must fit the 32-bit positions.
    if (at < 0 || Position32(at, fromFile, size) < 0) Raise(vtbl_msg::kReadBuffer);
    if (dat.GetPosition() != at && dat.Seek(at, 0) != at) Raise(vtbl_msg::kReadBuffer);
    dat.ReadBuffer(out, fromFile * size);
  }
  const TaaBufferLogArray* log = table_.WriteLog();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t recNo = first + i;
    uint8_t* record = out + size_t(i) * size_t(size);
    const int32_t slot = SlotOfPage(PageNumber(recNo));
    if (slot >= 0) {
      TRecordsPage& page = *slots_[size_t(slot)];
      // A cached record is already plain and is the copy RecordAddress hands out, so it goes first
      // and skips deciphering.
      if (recNo >= page.First() && recNo - page.First() < page.Count()) {
        page.CopyRecords(recNo, record, 1);
        continue;
      }
    }
    int32_t pendingSize = 0;
    const uint8_t* pending = log ? log->PendingRecord(recNo, &pendingSize) : nullptr;
    if (pending) {
      if (pendingSize != size) Raise(vtbl_msg::kReadBuffer);
      std::memcpy(record, pending, size_t(size));
    } else if (i >= fromFile) {
      Raise(vtbl_msg::kReadBuffer);
    }
    if (table_.Encrypted()) table_.DecryptRecord(record);
  }
}

void TaaRecordsArray::LockRecordPage(int32_t recNo) {
  SetAppendPage(table_.RecordCount());
  // An out-of-range record number is not loaded; its page is locked only when it is already
  // cached.
  if (recNo >= 0 && recNo < table_.RecordCount()) CachePage(PageNumber(recNo));
  const int32_t slot = SlotOfPage(PageNumber(recNo));
  if (slot < 0) Raise(vtbl_msg::kLockUnloaded);
  slots_[size_t(slot)]->Lock();
}

void TaaRecordsArray::UnlockRecordPage(int32_t recNo) {
  const int32_t slot = SlotOfPage(PageNumber(recNo));
  // Unlocking needs the page still cached; a locked page cannot be evicted, so this raises only
  // when the page was never locked.
  if (slot < 0) Raise(vtbl_msg::kUnlockUnloaded);
  slots_[size_t(slot)]->Unlock();
}

// ---- TaaBufferLogArray --------------------------------------------------------------------------

TaaBufferLogArray::TaaBufferLogArray(TAbstractFile& dataFile, int32_t dataStart,
                                     TAbstractFile* blobFile, int32_t blockSize,
                                     SystemFigures figures)
    : dataFile_(dataFile),
      dataStart_(dataStart),
      blobFile_(blobFile),
      blockSize_(blockSize),
      figures_(std::move(figures)),
      byteLimit_(int64_t(std::min<uint64_t>(figures_.availableMemory() / 20,
                                            uint64_t(std::numeric_limits<int64_t>::max() - 1))) +
                 1) {}

void TaaBufferLogArray::AddRecord(int32_t number, const void* record, int32_t size) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  // A negative size stores an empty copy.
  std::vector<uint8_t> copy(bytes, bytes + std::max(size, 0));
  const int32_t buffer = buffers_.Add(std::move(copy));
  entries_.push_back(Entry{figures_.tickCount(), number, kRecord, buffer, {}});
  // Older copies of the same record stay logged and are written first in FlushBuffers, so the file
  // ends up with the newest.
  newestRecord_[number] = int32_t(entries_.size()) - 1;
}

void TaaBufferLogArray::AddBLOB(std::vector<uint8_t> buffer, TaaBLOBPartsArray parts) {
  int64_t runBytes = 0;
  for (const TaaBLOBPart& part : parts)
    runBytes += int64_t(std::max(part.BlockCount, 0)) * blockSize_;
  // Example: 512-byte blocks and runs of 2 and 3 blocks need 2560 bytes; a 2000-byte buffer gets
  // 560 zero bytes, so Write can take each run's full length.
  if (int64_t(buffer.size()) < runBytes) buffer.resize(size_t(runBytes), 0);
  const int32_t index = buffers_.Add(std::move(buffer));
  entries_.push_back(Entry{figures_.tickCount(), 0, kBLOB, index, std::move(parts)});
}

bool TaaBufferLogArray::Due() const {
  if (entries_.empty()) return false;
  // Entries are added in tick order, so only the front entry's age is checked.
  return BufferedBytes() >= byteLimit_ || Count() >= kMaxEntries ||
         figures_.tickCount() - entries_.front().tick > kMaxAge;
}

void TaaBufferLogArray::FlushBuffers() {
  for (const Entry& entry : entries_) Write(entry);
  // Nothing is cleared until every entry has been written.
  entries_.clear();
  buffers_.Clear();
  newestRecord_.clear();
}

void TaaBufferLogArray::FlushBLOBs() {
  if (std::none_of(entries_.begin(), entries_.end(),
                   [](const Entry& e) { return e.kind == kBLOB; }))
    return;
  // If a blob write raises, the log is left untouched.
  for (const Entry& entry : entries_)
    if (entry.kind == kBLOB) Write(entry);
  std::vector<Entry> records;
  TaaBuffersArray buffers;
  for (Entry entry : entries_) {
    if (entry.kind != kRecord) continue;
    // The record buffers are copied into a fresh list, so the blob buffers' memory goes and the
    // running totals count record bytes only.
    entry.buffer = buffers.Add(buffers_.Buffer(entry.buffer));
    records.push_back(std::move(entry));
  }
  entries_ = std::move(records);
  buffers_ = std::move(buffers);
}

void TaaBufferLogArray::Write(const Entry& entry) {
  const std::vector<uint8_t>& data = buffers_.Buffer(entry.buffer);
  if (entry.kind == kRecord) {
    const int32_t size = int32_t(data.size());
    // Each record entry is written at the position its own buffer length gives for its number.
    const int32_t at = Position32(dataStart_, entry.number, size);
    if (at < 0) Raise(vtbl_msg::kWriteBuffer);
    if (dataFile_.GetPosition() != at && dataFile_.Seek(at, 0) != at) Raise(vtbl_msg::kWriteBuffer);
    dataFile_.WriteBuffer(data.data(), size);
    return;
  }
  size_t taken = 0;
  for (const TaaBLOBPart& part : entry.parts) {
    const int64_t expected = int64_t(std::max(part.BlockCount, 0)) * blockSize_;
    int64_t written = 0;
    const int32_t at = Position32(0, part.StartBlock, blockSize_);
    // With no blob file, an out-of-range run or a failed seek, `written` stays 0, so any run of
    // nonzero length raises the short-write error with both counts.
    if (blobFile_ && at >= 0 && Position32(at, 1, expected) >= 0 &&
        (blobFile_->GetPosition() == at || blobFile_->Seek(at, 0) == at))
      written = blobFile_->Write(data.data() + taken, int32_t(expected));
    if (written != expected)
      throw EVTblStorageError(std::string(vtbl_msg::kBlobShortWrite) + std::to_string(written) +
                              vtbl_msg::kBlobShortWriteExpected + std::to_string(expected));
    // The buffer is consumed run by run, in the order the parts were given.
    taken += size_t(expected);
  }
}

const uint8_t* TaaBufferLogArray::PendingRecord(int32_t number, int32_t* size) const {
  const auto newest = newestRecord_.find(number);
  // A map lookup instead of a walk over the log.
  if (newest == newestRecord_.end()) return nullptr;
  const std::vector<uint8_t>& buffer = buffers_.Buffer(entries_[size_t(newest->second)].buffer);
  if (size) *size = int32_t(buffer.size());
  return buffer.data();
}

}  // namespace hf
