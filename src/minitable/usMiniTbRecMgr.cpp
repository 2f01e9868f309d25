// TmtbRecMgr: the data file of R-byte records, work buffers, record slots and the free-record list.
#include <algorithm>
#include <climits>
#include <cstring>

#include "minitable/usMiniTbEng.h"
#include "platform/ByteOrder.h"

namespace hf {

TmtbRecMgr::TmtbRecMgr() = default;
TmtbRecMgr::~TmtbRecMgr() = default;

// Closes any open file first, so a failed open leaves the manager closed. Slot-count example: a
// record of 2041 bytes gives 2048 × 32 > 65534, so the count halves to 16, and 2048 × 16 = 32768
// fits.
void TmtbRecMgr::Open(FileSystem& fs, const std::string& path, int32_t recordSize, bool writable) {
  Close();
  if (recordSize < kMtMinRecordSize) throw EMiniTbRecMgrError(kSmtRecordCacheInvalid);
  // The slot count starts at 32 and halves while the slots would take more than 65534 bytes; a
  // record too large for a single slot makes the table unusable.
  size_t slots = kMaxSlots;
  while (slots > 0 && (uint64_t(recordSize) + 7) * slots > 65534) slots /= 2;
  // A record longer than 65527 bytes gets no slot at all, since R + 7 then exceeds 65534 even for
  // one slot.
  if (slots == 0) CacheInvalid();

  file_ = fs.Open(path, TableFileOpenOptions(writable));
  cached_ = dynamic_cast<CachedFile*>(file_.get());
  writable_ = writable;
  recordSize_ = recordSize;
  // The count is the file size divided by R, rounded down, so the bytes of a trailing partial
  // record are not counted; SizeMatches detects them later.
  uint64_t records = file_->Size() / uint64_t(recordSize);
  // A file with more records than an int32_t record number can address is closed again before the
  // throw.
  if (records > uint64_t(INT32_MAX)) {
    Close();
    throw EMiniTbRecMgrError(kSmtMtdIoError);
  }
  recordCount_ = int32_t(records);
  // Every slot buffer, work buffer and the compare buffer gets exactly R zero bytes; the slots
  // start as default Slot values.
  slots_.assign(slots, Slot{});
  for (auto& s : slots_) s.buf.assign(size_t(recordSize), 0);
  work_.assign(kWorkBuffers, std::vector<uint8_t>(size_t(recordSize), 0));
  compareBuf_.assign(size_t(recordSize), 0);
}

// Returns to the closed state; after it, every check that tests file_ fails with an I/O error.
void TmtbRecMgr::Close() {
  cached_ = nullptr;
  file_.reset();
  writable_ = false;
  recordCount_ = 0;
  slots_.clear();
  work_.clear();
  compareBuf_.clear();
  ClearFreeList();
}

void TmtbRecMgr::IoError(int32_t recNo) { throw EMiniTbRecMgrError(MtdIoErrorText(recNo, FileRecords())); }
void TmtbRecMgr::CacheInvalid() { throw EMiniTbRecMgrError(kSmtRecordCacheInvalid); }

// Counts the whole records in the file as it is now, capped at INT32_MAX. recordCount_, by
// contrast, changes only in Open, Close, AddFreeRecords and Truncate.
int32_t TmtbRecMgr::FileRecords() {
  if (!file_) return 0;
  return int32_t(std::min<uint64_t>(file_->Size() / uint64_t(recordSize_), INT32_MAX));
}

void TmtbRecMgr::CheckRange(int32_t recNo) {
  if (!file_ || recNo < 0 || recNo >= recordCount_) IoError(recNo);
}

// Reads without the free-record check and reports failure instead of throwing: false when closed,
// when recNo is out of range, or when fewer than R bytes come back.
bool TmtbRecMgr::ReadRawRecord(uint8_t* buf, int32_t recNo) {
  if (!file_ || recNo < 0 || recNo >= recordCount_) return false;
  size_t got = file_->ReadAt(uint64_t(recNo) * uint64_t(recordSize_), buf, size_t(recordSize_));
  return got == size_t(recordSize_);
}

void TmtbRecMgr::ReadRecord(uint8_t* buf, int32_t recNo) {
  CheckRange(recNo);
  // A short read and a record carrying the free mark both raise the I/O error, so callers never
  // get a free record as data.
  if (!ReadRawRecord(buf, recNo) || IsFreeRecord(buf)) IoError(recNo);
}

const uint8_t* TmtbRecMgr::ReadRecord(int32_t recNo) {
  if (cached_) {
    // Key comparisons read records all the time: straight from the read cache when the record
    // lies inside one of its pages.
    CheckRange(recNo);
    if (const uint8_t* p =
            cached_->Peek(uint64_t(recNo) * uint64_t(recordSize_), size_t(recordSize_))) {
      if (IsFreeRecord(p)) IoError(recNo);
      return p;
    }
  }
  // Reached when the file is no CachedFile or Peek finds no page holding the record. The returned
  // compareBuf_ is overwritten by the next call that falls back here.
  ReadRecord(compareBuf_.data(), recNo);
  return compareBuf_.data();
}

void TmtbRecMgr::WriteRecord(const uint8_t* buf, int32_t recNo) {
  CheckRange(recNo);
  // Writes without checking what the bytes are; the caller decides whether they form data or a
  // free record.
  file_->WriteAt(uint64_t(recNo) * uint64_t(recordSize_), buf, size_t(recordSize_));
}

// ----- Slots

uint8_t* TmtbRecMgr::GetRecord(int32_t recNo) {
  CheckRange(recNo);
  // Each record number maps to a slot through SlotOf, so two records sharing a slot cannot both be
  // pinned.
  Slot& s = SlotOf(recNo);
  if (s.recNo != recNo && s.pins != 0) CacheInvalid();
  // A slot is a consistency check, not a cache: the record is always read again. A record that
  // cannot be read leaves the slot as it was.
  ReadRecord(s.buf.data(), recNo);
  // Repeated GetRecord and PutRecord calls on the same record stack up pins, and each one needs
  // its own Unpin before ReleaseSlot accepts the slot.
  if (s.recNo == recNo) {
    ++s.pins;
  } else {
    s.recNo = recNo;
    s.pins = 1;
  }
  return s.buf.data();
}

void TmtbRecMgr::PutRecord(const uint8_t* buf, int32_t recNo) {
  CheckRange(recNo);
  Slot& s = SlotOf(recNo);
  if (s.recNo != recNo && s.recNo != -1 && s.pins != 0) CacheInvalid();
  // Taking the slot over for another record restarts its pin count at zero before this call's pin
  // is added.
  if (s.recNo != recNo) s.pins = 0;
  s.recNo = recNo;
  // The bytes are copied into the slot before the write, so the slot holds them even if
  // WriteRecord then throws.
  std::memcpy(s.buf.data(), buf, size_t(recordSize_));
  ++s.pins;
  WriteRecord(s.buf.data(), recNo);
}

void TmtbRecMgr::Unpin(int32_t recNo) {
  if (slots_.empty() || recNo < 0) CacheInvalid();
  Slot& s = SlotOf(recNo);
  if (s.recNo != recNo) CacheInvalid();
  // A record that is not held by its slot raises the cache error; a pin count already at zero
  // stays at zero.
  if (s.pins > 0) --s.pins;
}

void TmtbRecMgr::ReleaseSlot(int32_t recNo) {
  if (slots_.empty() || recNo < 0) CacheInvalid();
  Slot& s = SlotOf(recNo);
  // Empties whichever slot recNo maps to, provided it holds no pins.
  if (s.pins != 0) CacheInvalid();
  s.recNo = -1;
}

void TmtbRecMgr::ResetSlots() {
  // Drops every slot whatever its pins.
  for (auto& s : slots_) {
    s.recNo = -1;
    s.pins = 0;
  }
}

// ----- Free-record list

void TmtbRecMgr::ListFree(int32_t recNo) {
  // freeSet_ mirrors freeList_ for membership tests; a record listed twice means a corrupt chain
  // and raises the I/O error.
  if (!freeSet_.insert(recNo).second) throw EMiniTbRecMgrError(kSmtMtdIoError);
  freeList_.push_back(recNo);
}

void TmtbRecMgr::ClearFreeList() {
  freeList_.clear();
  freeSet_.clear();
}

// Rebuilds the list by following the links stored in the free records themselves, from head, until
// count records are listed or a link leaves the file.
void TmtbRecMgr::LoadFreeList(int32_t count, int32_t head) {
  ClearFreeList();
  // A non-positive count or a head of -1 means there are no free records.
  if (count <= 0 || head == -1) return;
  std::vector<uint8_t> rec(static_cast<size_t>(recordSize_));
  // The head must itself be a free record inside the file: the next insert overwrites it.
  if (!ReadRawRecord(rec.data(), head) || !IsFreeRecord(rec.data())) IoError(head);
  ListFree(head);
  // Every step lists one more record and a record is never listed twice, so the walk ends within
  // the file's record count.
  while (FreeCount() < count) {
    int32_t link = FreeRecordLink(rec.data());
    // A link outside the file, -1 included, ends the walk early, so fewer than count records may
    // be listed.
    if (link < 0 || link >= recordCount_) break;
    // A link to a record already listed would loop, so it is treated as an I/O error.
    if (!ReadRawRecord(rec.data(), link) || !IsFreeRecord(rec.data()) || IsListedFree(link))
      IoError(link);
    ListFree(link);
  }
}

void TmtbRecMgr::AddFreeRecords() {
  // The file must hold exactly recordCount_ records, so that the new block starts right after the
  // last one.
  if (!SizeMatches()) IoError(recordCount_);
  int32_t n = recordCount_;
  if (n > INT32_MAX - kFreeReserve) IoError(n);
  int32_t lastListed = freeList_.empty() ? -1 : freeList_.back();
  std::vector<uint8_t> block(size_t(recordSize_) * kFreeReserve);
  // Chains the new records to one another. Example: for n = 100 and a reserve of three, 100 links
  // to 101, 101 to 102, and 102 ends with -1.
  for (int32_t k = 0; k < kFreeReserve; ++k)
    MakeFreeRecord(block.data() + size_t(k) * size_t(recordSize_), recordSize_,
                   k + 1 < kFreeReserve ? n + k + 1 : -1);
  file_->WriteAt(uint64_t(n) * uint64_t(recordSize_), block.data(), block.size());
  // The count and the list change only after the block is written, so a failed write leaves both
  // as they were.
  recordCount_ = n + kFreeReserve;
  for (int32_t k = 0; k < kFreeReserve; ++k) ListFree(n + k);
  // Rewrites the old last listed record to link to n, so the on-disk chain continues into the new
  // block.
  if (lastListed > 0) {
    std::vector<uint8_t> rec(static_cast<size_t>(recordSize_));
    MakeFreeRecord(rec.data(), recordSize_, n);
    WriteRecord(rec.data(), lastListed);
  }
}

void TmtbRecMgr::RemoveFree(int32_t recNo) {
  // A record that is not listed is ignored; the front entry, the common case, is removed without a
  // search.
  if (!freeSet_.erase(recNo)) return;
  if (!freeList_.empty() && freeList_.front() == recNo) {
    freeList_.pop_front();
    return;
  }
  freeList_.erase(std::find(freeList_.begin(), freeList_.end(), recNo));
}

void TmtbRecMgr::FreeRecord(int32_t recNo) {
  // Listing a record twice is a table operation error. The record is written as a free record
  // linking to FirstFree() and then appended at the back of freeList_.
  if (IsListedFree(recNo)) throw EMiniTbDBError(kSmtTableOpError);
  std::vector<uint8_t> rec(static_cast<size_t>(recordSize_));
  MakeFreeRecord(rec.data(), recordSize_, FirstFree());
  WriteRecord(rec.data(), recNo);
  ListFree(recNo);
}

// Rewrites the on-disk links in freeList_ order: each record links to the next and the last to -1.
// Example: the list 7, 3, 9 writes 7 to 3, 3 to 9, and 9 to -1.
void TmtbRecMgr::SaveFreeList() {
  std::vector<uint8_t> rec(static_cast<size_t>(recordSize_));
  for (size_t i = 0; i < freeList_.size(); ++i) {
    MakeFreeRecord(rec.data(), recordSize_, i + 1 < freeList_.size() ? freeList_[i + 1] : -1);
    WriteRecord(rec.data(), freeList_[i]);
  }
}

// Rebuilds the list from the records' free marks alone, in record-number order, without following
// the stored links.
void TmtbRecMgr::ScanFreeRecords() {
  ClearFreeList();
  // Read in runs of records rather than one at a time.
  constexpr int32_t kRun = 256;
  std::vector<uint8_t> run(size_t(recordSize_) * kRun);
  for (int32_t first = 0; first < recordCount_; first += kRun) {
    int32_t n = std::min(kRun, recordCount_ - first);
    size_t want = size_t(n) * size_t(recordSize_);
    size_t got = file_->ReadAt(uint64_t(first) * uint64_t(recordSize_), run.data(), want);
    // A short read reports the first record that was not read in full.
    if (got != want) IoError(first + int32_t(got / size_t(recordSize_)));
    for (int32_t k = 0; k < n; ++k)
      if (IsFreeRecord(run.data() + size_t(k) * size_t(recordSize_))) ListFree(first + k);
  }
}

// Sorting changes only the order in memory; SaveFreeList rewrites the links to match it.
void TmtbRecMgr::SortFreeList() { std::sort(freeList_.begin(), freeList_.end()); }

void TmtbRecMgr::KeepFirstFree(int32_t n) {
  // Drops records from the back until at most n remain, and a negative n empties the list. The
  // dropped records keep their free marks on disk.
  while (FreeCount() > std::max(n, 0)) {
    freeSet_.erase(freeList_.back());
    freeList_.pop_back();
  }
}

void TmtbRecMgr::Truncate(int32_t n) {
  // Cuts n records off the end, and an n below zero or above the count cuts them all. Example:
  // with 10 records, n = 3 keeps 7 and n = 12 keeps 0.
  int32_t keep = (n < 0 || n > recordCount_) ? 0 : recordCount_ - n;
  file_->SetSize(uint64_t(keep) * uint64_t(recordSize_));
  recordCount_ = keep;
  // Slots holding cut records are emptied, their pins included.
  for (auto& s : slots_)
    if (s.recNo >= keep) {
      s.recNo = -1;
      s.pins = 0;
    }
}

bool TmtbRecMgr::SizeMatches() {
  // False when closed or when the size is not exactly recordCount_ whole records, for example
  // after a partial record was appended.
  return file_ && file_->Size() == uint64_t(recordCount_) * uint64_t(recordSize_);
}

}  // namespace hf
