// The record engine's cursor: ranges, movement, ordinals, record operations with the upkeep of
// every index and of the memo file, Goto, Locate, filtering and EmptyTable (see usMiniTbEng.h).
//
// A write that fails part way undoes what it already did to the indexes and the memo file before
// the error goes on, so the files stay as they were before the operation; then the cursor returns
// to where it was.
#include <algorithm>
#include <cstring>

#include "dataset/DbCommon.h"
#include "minitable/KeyOrder.h"
#include "minitable/usMiniTbEng.h"

namespace hf {

namespace {

// Empty text and the four listed spellings mean null. The match is exact, so "nil", or "Null "
// with a trailing space, goes to the field conversion like any other text.
bool IsNullText(const std::string& text) {
  if (text.empty()) return true;
  for (const char* t : kSmtNullTexts) {
    if (text == t) return true;
  }
  return false;
}

}  // namespace

// ---- helpers --------------------------------------------------------------------------------

void TmtbDBEng::LoadRecord(int32_t recNo, uint8_t* buf) { recMgr_.ReadRecord(buf, recNo); }

// Buffer 0 holds the current record's bytes, or all zeros when there is none. The blob state is
// reset in both cases because it belonged to whatever buffer 0 held before.
void TmtbDBEng::LoadCurrent() {
  uint8_t* b0 = Buf(0);
  if (curRec_ >= 0) {
    LoadRecord(curRec_, b0);
  } else {
    std::memset(b0, 0, size_t(def_.recordSize));
  }
  ResetBlobs();
}

// Leaves the current index positioned on recNo and returns its ordinal in the whole index (1 for
// its first entry), not in the range; callers subtract rangeFirstOrd_ for that. Any engine error,
// and a search that ends on another record, become the table-corrupt error, so callers see one
// kind of failure.
int32_t TmtbDBEng::PositionOn(int32_t recNo, const uint8_t* rec) {
  bool found;
  try {
    // A record number appears once in an index: a position already on it needs no search, and
    // neither does the index's first or last record.
    TIndex& ix = Cur();
    if (ix.RecAtPos() == recNo) return ix.Ordinal();
    // The last entry's ordinal equals the key count, so a range boundary that is also the index's
    // last record needs no search.
    if (recNo == rangeLast_ && ix.Last() == recNo) return ix.KeyCount();
    if (recNo == rangeFirst_ && ix.First() == recNo) return 1;
    // An equal key that names another record counts as not found.
    found = Cur().Search(rec) && Cur().RecAtPos() == recNo;
  } catch (const EMTBError&) {
    throw EMTBError(kSmtTableCorrupt);
  }
  if (!found) throw EMTBError(kSmtTableCorrupt);
  return Cur().Ordinal();
}

// Positioning comes first: when PositionOn throws, buffer 0, curRec_ and the flags are still as
// they were.
void TmtbDBEng::MakeCurrent(int32_t recNo, const uint8_t* rec) {
  curOrd_ = PositionOn(recNo, rec);
  if (rec != Buf(0)) std::memcpy(Buf(0), rec, size_t(def_.recordSize));
  curRec_ = recNo;
  bof_ = false;
  eof_ = false;
  posPending_ = false;
  ResetBlobs();
}

// Skips positioning: curOrd_ stays stale until EnsurePosition runs, which the stepping, ordinal
// and write paths call before they rely on the index position.
void TmtbDBEng::MakeCurrentPending(int32_t recNo, const uint8_t* rec) {
  if (rec != Buf(0)) std::memcpy(Buf(0), rec, size_t(def_.recordSize));
  curRec_ = recNo;
  bof_ = false;
  eof_ = false;
  posPending_ = true;
  ResetBlobs();
}

void TmtbDBEng::EnsurePosition() {
  if (!posPending_) return;
  if (curRec_ >= 0) curOrd_ = PositionOn(curRec_, Buf(0));
  posPending_ = false;
}

// Example: with rangeFirstOrd_ 5 and the record at index ordinal 7 the result is 3. The index
// position is saved and put back only when the cursor has a settled position; with no current
// record, or a pending one, nothing depends on it. A negative number, or a record the index does
// not name, gives 0.
int32_t TmtbDBEng::OrdinalOf(int32_t recNo) {
  if (recNo < 0) return 0;
  if (recNo == curRec_) return RecOrdinal();
  try {
    std::vector<uint8_t> rec(size_t(def_.recordSize));
    LoadRecord(recNo, rec.data());
    TIndex& ix = Cur();
    const IndexPosition at = ix.Position();
    const bool found = ix.Search(rec.data()) && ix.RecAtPos() == recNo;
    const int32_t ord = ix.Ordinal();
    if (!posPending_ && curRec_ >= 0) ix.SetPosition(at);
    return found ? ord - rangeFirstOrd_ + 1 : 0;
  } catch (const std::exception&) {
    // Recovery: the index goes back onto the current record; if even that fails, the position is
    // marked pending so that EnsurePosition searches again later.
    try {
      if (!posPending_ && curRec_ >= 0) PositionOn(curRec_, Buf(0));
    } catch (const std::exception&) {
      posPending_ = curRec_ >= 0;  // found again when next needed
    }
    return 0;
  }
}

// No current record: both end flags set, buffer 0 zeroed, any pending position dropped.
void TmtbDBEng::DropCurrent() {
  posPending_ = false;
  curRec_ = -1;
  bof_ = true;
  eof_ = true;
  std::memset(Buf(0), 0, size_t(def_.recordSize));
  ResetBlobs();
}

TmtbDBEng::CursorState TmtbDBEng::SaveCursor() const { return {curRec_, bof_, eof_, curOrd_}; }

// The record is read again from the file, since a failed write may have changed or removed it. The
// index is then searched again for it, since a rebuild recreates the index files and their
// positions.
void TmtbDBEng::RestoreCursor(const CursorState& s) {
  curRec_ = s.curRec;
  bof_ = s.bof;
  eof_ = s.eof;
  curOrd_ = s.curOrd;
  posPending_ = false;
  try {
    LoadCurrent();
    if (curRec_ >= 0) curOrd_ = PositionOn(curRec_, Buf(0));
  } catch (const std::exception&) {
    // The record is gone (a delete that completed before its failure): the range's first.
    try {
      // Fallback: the range's first record with the begin flag; when the range is empty, or even
      // that fails, the cursor has no record.
      bof_ = false;
      if (!CheckEmptyRange()) {
        MakeCurrent(rangeFirst_, Buf(3));
        curOrd_ = rangeFirstOrd_;
        bof_ = true;
      }
    } catch (const std::exception&) {
      DropCurrent();
    }
  }
}

// Range membership by key order in the current index, between the boundary records in buffers 3
// and 4 inclusive; false while either boundary is missing.
bool TmtbDBEng::InRange(const uint8_t* rec) {
  if (rangeFirst_ < 0 || rangeLast_ < 0) return false;
  return keys_->Compare(curIndex_, rec, Buf(3)) >= 0 && keys_->Compare(curIndex_, rec, Buf(4)) <= 0;
}

// ---- ranges ---------------------------------------------------------------------------------

void TmtbDBEng::ResetRange() {
  // Makes the range the whole index. Buffers 1 and 2 get the low-end and high-end sentinel keys,
  // and buffers 3 and 4 the first and last records, or sentinels when the index is empty.
  // rangeFirstOrd_ and rangeCount_ are left to the caller.
  TIndex& ix = Cur();
  rangeLast_ = ix.Last();
  rangeFirst_ = ix.First();
  curRec_ = rangeFirst_;
  posPending_ = false;
  wholeRange_ = true;
  eof_ = curRec_ < 0;
  bof_ = true;
  keys_->MakeSentinelKey(curIndex_, Buf(1), false);
  keys_->MakeSentinelKey(curIndex_, Buf(2), true);
  if (rangeFirst_ >= 0) {
    LoadRecord(rangeFirst_, Buf(3));
  } else {
    keys_->MakeSentinelKey(curIndex_, Buf(3), true);
  }
  if (rangeLast_ >= 0) {
    LoadRecord(rangeLast_, Buf(4));
  } else {
    keys_->MakeSentinelKey(curIndex_, Buf(4), false);
  }
  LoadCurrent();
}

// The range is empty when a boundary is missing or the last boundary sorts before the first; then
// the cursor is dropped and the count zeroed. Callers take a false result as the go-ahead to move
// onto the first record.
bool TmtbDBEng::CheckEmptyRange() {
  if (rangeFirst_ >= 0 && rangeLast_ >= 0 && keys_->Compare(curIndex_, Buf(4), Buf(3)) >= 0) {
    return false;
  }
  DropCurrent();
  rangeCount_ = 0;
  return true;
}

// bof_ is cleared first because PlainFirst returns early when the begin flag is set on the first
// record, which would skip MakeCurrent and its index positioning after a range change. With a
// filter, states already cached are kept and the cursor goes to the first passing record.
void TmtbDBEng::Settle() {
  bof_ = false;
  if (!CheckEmptyRange()) PlainFirst();
  if (filtered_) {
    EvaluateRange(true);
    FilteredFirst();
  }
}

// An invalid number throws before anything changes. The index is selected before ResetRange, which
// reads the first and last records through Cur().
void TmtbDBEng::SetIndex(int32_t i) {
  if (i < 0 || i >= indexes_.Count()) throw EMiniTbDBError(kSmtTableOpError);
  indexes_.SelectCurrent(i);
  curIndex_ = i;
  ResetRange();
  rangeFirstOrd_ = 1;
  curOrd_ = 1;
  rangeCount_ = Cur().KeyCount();
  Settle();
}

void TmtbDBEng::CancelRange() {
  ResetRange();
  rangeFirstOrd_ = 1;
  curOrd_ = 1;
  rangeCount_ = Cur().KeyCount();
  Settle();
}

// Low boundary: the record whose key equals buffer 1, else the next one after it. Its ordinal
// becomes rangeFirstOrd_ and the cursor's ordinal. With no such record, rangeFirst_ is -1 and
// buffer 3 gets the high-end sentinel.
void TmtbDBEng::ApplyLowEnd() {
  TIndex& ix = Cur();
  int32_t rec = ix.Search(Buf(1)) ? ix.RecAtPos() : ix.AtOrAfterPos();
  if (rec < 0) {
    keys_->MakeSentinelKey(curIndex_, Buf(3), true);
    rangeFirst_ = -1;
    return;
  }
  rangeFirst_ = rec;
  rangeFirstOrd_ = ix.Ordinal();
  curOrd_ = rangeFirstOrd_;
  LoadRecord(rec, Buf(3));
}

// High boundary: the record equal to buffer 2, else the one before it. The count uses
// rangeFirstOrd_, so ApplyLowEnd must run first: a low end at ordinal 4 and a high end at ordinal
// 9 give 6 records.
void TmtbDBEng::ApplyHighEnd() {
  TIndex& ix = Cur();
  int32_t rec = ix.Search(Buf(2)) ? ix.RecAtPos() : ix.BeforePos();
  if (rec < 0) {
    keys_->MakeSentinelKey(curIndex_, Buf(4), false);
    rangeLast_ = -1;
    rangeCount_ = 0;
    return;
  }
  rangeLast_ = rec;
  rangeCount_ = ix.Ordinal() - rangeFirstOrd_ + 1;
  LoadRecord(rec, Buf(4));
}

// The range's first ordinal and count from its two boundary records.
void TmtbDBEng::RecountRange() {
  if (rangeFirst_ < 0 || rangeLast_ < 0) {
    rangeCount_ = 0;
    return;
  }
  // wholeRange_ is set only by ResetRange and cleared by SetRange, so here the boundaries are the
  // index ends and no search is needed.
  if (wholeRange_) {  // the index's first and last record
    rangeFirstOrd_ = 1;
    rangeCount_ = Cur().KeyCount();
    return;
  }
  // The position is put back where it was, so that the current record keeps naming it.
  TIndex& ix = Cur();
  const IndexPosition at = ix.Position();
  // Both boundaries are searched to read their ordinals. A last boundary that sorts before the
  // first gives a negative difference, which is floored: first at 4 and last at 2 give 0.
  rangeFirstOrd_ = PositionOn(rangeFirst_, Buf(3));
  int32_t lastOrd = PositionOn(rangeLast_, Buf(4));
  rangeCount_ = std::max(0, lastOrd - rangeFirstOrd_ + 1);
  // The old position is restored only when it named an entry.
  if (at.entry >= 0) ix.SetPosition(at);
}

// low and high hold texts for the index's key fields in key order; lowLast and highLast are the
// last key positions to use. Key fields past them keep the sentinel of their end. For example,
// with a two-field key, low {"5"} and lowLast 0 set the first field to 5 and leave the second at
// the low-end sentinel.
void TmtbDBEng::SetRange(const std::vector<std::string>& low, int lowLast,
                         const std::vector<std::string>& high, int highLast) {
  const MtIndexDesc& ix = def_.indexes[size_t(curIndex_)];
  auto build = [&](const std::vector<std::string>& texts, int last, uint8_t* buf, bool highEnd) {
    keys_->MakeSentinelKey(curIndex_, buf, highEnd);
    for (int k = 0; k <= last && k < ix.keyCount && k < int(texts.size()); ++k) {
      const MtFieldDesc& f = def_.fields[size_t(ix.keyFields[size_t(k)])];
      if (IsNullText(texts[size_t(k)])) {
        SetFieldNull(buf, f);
        continue;
      }
      try {
        // Null texts set the null flag; any conversion failure, whatever its type, is reported as
        // the array conversion error.
        TextToFieldValue(f.number, texts[size_t(k)], buf);
      } catch (const std::exception&) {
        throw EMiniTbDBError(kSmtArrayConvert);
      }
    }
  };
  wholeRange_ = false;  // the key buffers change from here on
  build(low, lowLast, Buf(1), false);
  build(high, highLast, Buf(2), true);
  // Low end before high end: ApplyHighEnd counts from the rangeFirstOrd_ that ApplyLowEnd sets.
  ApplyLowEnd();
  ApplyHighEnd();
  Settle();
}

// ---- movement -------------------------------------------------------------------------------

void TmtbDBEng::PlainFirst() {
  // Already on the first record with the begin flag, there is nothing to reload. Otherwise the
  // cursor moves onto the first boundary with the range's starting ordinal.
  if (bof_ && curRec_ == rangeFirst_) return;
  if (rangeFirst_ < 0) return;
  MakeCurrent(rangeFirst_, Buf(3));
  curOrd_ = rangeFirstOrd_;
  bof_ = true;
}

void TmtbDBEng::PlainLast() {
  if (rangeLast_ < 0) return;
  MakeCurrent(rangeLast_, Buf(4));
  // Example: a range starting at index ordinal 4 with 6 records ends at ordinal 9.
  curOrd_ = rangeFirstOrd_ + rangeCount_ - 1;
  eof_ = true;
}

// One step to the next (prior) record of the range; at the range's end (begin) the end (begin)
// flag is set and the cursor stays on its record.
bool TmtbDBEng::PlainStep(bool forward) {
  // atEnd is the flag for the direction of travel, and moving clears the opposite one. The walk
  // stops at the range's boundary record, not at the index end, and also on -1 from Next or Prior
  // when the index itself ends. A failed step leaves the cursor on its record.
  bool& atEnd = forward ? eof_ : bof_;
  if (atEnd || curRec_ < 0) return false;
  EnsurePosition();
  (forward ? bof_ : eof_) = false;
  if (curRec_ == (forward ? rangeLast_ : rangeFirst_)) {
    atEnd = true;
    return false;
  }
  const int32_t rec = forward ? Cur().Next() : Cur().Prior();
  if (rec < 0) {
    atEnd = true;
    return false;
  }
  curRec_ = rec;
  LoadCurrent();
  // The ordinal is kept by counting steps, so a move needs no search: from ordinal 7 a forward
  // step gives 8.
  curOrd_ += forward ? 1 : -1;
  return true;
}

void TmtbDBEng::First() {
  if (filtered_) {
    FilteredFirst();
    return;
  }
  // Same early return as in PlainFirst; clearing bof_ afterwards makes PlainFirst really move.
  if (bof_ && curRec_ == rangeFirst_) return;
  bof_ = false;
  if (!CheckEmptyRange()) PlainFirst();
}

void TmtbDBEng::Last() {
  if (filtered_) {
    FilteredLast();
    return;
  }
  if (!CheckEmptyRange()) PlainLast();
}

void TmtbDBEng::Next() {
  if (filtered_) {
    FilteredStep(true);
  } else {
    PlainStep(true);
  }
}

void TmtbDBEng::Prior() {
  if (filtered_) {
    FilteredStep(false);
  } else {
    PlainStep(false);
  }
}

// Range-relative: index ordinal 7 in a range starting at 5 gives 3; without a current record the
// result is 0.
int32_t TmtbDBEng::RecOrdinal() {
  if (curRec_ < 0) return 0;
  EnsurePosition();
  return curOrd_ - rangeFirstOrd_ + 1;
}

int32_t TmtbDBEng::RangeCount() {
  // With a filter, the range is walked again to count passing records. States already cached are
  // kept, and the write paths reset the state of each record they change.
  if (!filtered_) return rangeCount_;
  EvaluateRange(true);
  return passCount_;
}

// n is the target range ordinal, not a distance; the result counts the steps taken. From ordinal 2
// with n 5, the cursor takes three forward steps and returns 3. A negative n, or no current
// record, moves nothing. Steps ignore the filter; FilterCheck then moves off a record that does
// not pass.
int32_t TmtbDBEng::MoveBy(int32_t n) {
  int32_t moved = 0;
  if (n >= 0 && curRec_ >= 0) {
    // Bounded by the range: every step either moves or sets the flag that ends its loop.
    while (RecOrdinal() < n && !eof_) {
      if (!PlainStep(true)) break;
      ++moved;
    }
    while (RecOrdinal() > n && !bof_) {
      if (!PlainStep(false)) break;
      ++moved;
    }
  }
  FilterCheck();
  return moved;
}

// ---- record buffers -------------------------------------------------------------------------

void TmtbDBEng::CopyCurrentOut(uint8_t* buf) { std::memcpy(buf, Buf(0), size_t(def_.recordSize)); }
void TmtbDBEng::CopyCurrentIn(const uint8_t* buf) { std::memcpy(Buf(0), buf, size_t(def_.recordSize)); }

// Buffer 5 keeps the record as it was before buffer 0 is edited.
void TmtbDBEng::BeginEdit() { std::memcpy(Buf(5), Buf(0), size_t(def_.recordSize)); }

void TmtbDBEng::InitNewRecord() {
  std::memset(Buf(0), 0, size_t(def_.recordSize));
  ResetBlobs();
}

// Reads record n raw into scratch buffer 6. A read that fails, throws or finds a free record gives
// -1.
int32_t TmtbDBEng::ReadScratch(int32_t n) {
  try {
    if (!recMgr_.ReadRawRecord(Buf(6), n) || IsFreeRecord(Buf(6))) return -1;
  } catch (const std::exception&) {
    return -1;
  }
  return n;
}

// ---- insert, change, delete -----------------------------------------------------------------

// Cursor placement after a new or changed record (buffer 0, record curRec_ already written) whose
// key in the current index may have moved it in or out of the range.
void TmtbDBEng::PlaceAfterChange(bool hadCurrent) {
  // The written record is copied to buffer 6 because MakeCurrent below may fill buffer 0 with a
  // boundary record instead.
  const int x = curIndex_;
  uint8_t* rec = Buf(6);
  std::memcpy(rec, Buf(0), size_t(def_.recordSize));
  const int32_t recNo = curRec_;
  // A key below the first boundary but not below the low key extends the range downward and
  // becomes its first record. In the same way, a key above the last boundary but not above the
  // high key becomes the last record.
  if (keys_->Compare(x, rec, Buf(3)) < 0 && keys_->Compare(x, rec, Buf(1)) >= 0) {
    rangeFirst_ = recNo;
    std::memcpy(Buf(3), rec, size_t(def_.recordSize));
  }
  if (keys_->Compare(x, rec, Buf(4)) > 0 && keys_->Compare(x, rec, Buf(2)) <= 0) {
    rangeLast_ = recNo;
    std::memcpy(Buf(4), rec, size_t(def_.recordSize));
  }
  // An empty range with no previous current record needs no recount.
  bool empty = rangeFirst_ < 0 || rangeLast_ < 0 || keys_->Compare(x, Buf(4), Buf(3)) < 0;
  if (empty) {
    rangeCount_ = 0;
    if (!hadCurrent) {
      DropCurrent();
      return;
    }
  }
  RecountRange();
  // The cursor lands on the changed record when it lies within the range, otherwise on the nearer
  // boundary, or nowhere when the range is empty.
  if (empty) {
    DropCurrent();
  } else if (keys_->Compare(x, rec, Buf(3)) < 0) {
    MakeCurrent(rangeFirst_, Buf(3));
  } else if (keys_->Compare(x, rec, Buf(4)) > 0) {
    MakeCurrent(rangeLast_, Buf(4));
  } else {
    MakeCurrent(recNo, rec);
  }
}

// Order: duplicate check and entry in each index, memo values, the record, its removal from the
// free list, then the counters, the cursor and the info record. A key that Search finds in any
// index counts as a duplicate.
void TmtbDBEng::Insert() {
  if (readOnly_) throw EMiniTbDBError(kSmtTableOpError);
  EnsurePosition();
  const CursorState saved = SaveCursor();
  const bool hadCurrent = curRec_ >= 0;
  uint8_t* rec = Buf(0);
  // The free list is grown when it is empty, so that FirstFree has a slot to give.
  if (recMgr_.FreeCount() == 0) recMgr_.AddFreeRecords();
  const int32_t n = recMgr_.FirstFree();
  // The auto-increment field takes the counter's present value; the counter moves on only after
  // the record is written.
  if (def_.autoIncField >= 0) SetFieldInt(rec, def_.fields[size_t(def_.autoIncField)], info_.autoInc);

  // inserted, memoWritten and recordWritten record how far the write got, so that the undo below
  // reverses exactly those steps.
  int inserted = 0;  // indexes that hold n
  bool memoWritten = false, recordWritten = false;
  try {
    for (int i = 0; i < indexes_.Count(); ++i) {
      TIndex& ix = indexes_.Get(i);
      if (ix.Search(rec)) throw EDuplicateKeyError();
      ix.Insert(n, rec);
      ++inserted;
    }
    if (!blobs_.empty()) {
      WriteBackBlobs(n, rec);
      memoWritten = true;
    }
    recMgr_.WriteRecord(rec, n);
    recordWritten = true;
    recMgr_.RemoveFree(n);
    if (def_.autoIncField >= 0) ++info_.autoInc;
    ++info_.changeCount;
    curRec_ = n;
    PlaceAfterChange(hadCurrent);
    WriteInfoRecord();
  } catch (const EDuplicateKeyError&) {
    RestoreCursor(saved);
    throw;
  } catch (...) {
    // Undo: the record back to a free one, its memo values freed, its index entries removed.
    bool undone = true;
    try {
      if (recordWritten) {
        std::vector<uint8_t> freeRec(size_t(def_.recordSize));
        MakeFreeRecord(freeRec.data(), def_.recordSize, -1);
        recMgr_.WriteRecord(freeRec.data(), n);
      }
      if (memoWritten) DeleteBlobs(rec);
      for (int i = inserted - 1; i >= 0; --i) {
        TIndex& ix = indexes_.Get(i);
        if (ix.Search(rec) && ix.RecAtPos() == n) ix.Delete(true);
      }
    } catch (...) {
      undone = false;
    }
    // A full rebuild follows when the undo failed, when some index never received the record, or
    // when the record reached the data file; otherwise only the memo block list is listed again.
    if (!undone || inserted < indexes_.Count() || recordWritten)
      RecoverAfterFailedWrite();
    else if (!blobs_.empty())
      RelistMemoBlocks();
    RestoreCursor(saved);
    throw;
  }
  // The new record's filter state is reset and computed again; with no passing record left, the
  // cursor is dropped.
  if (filtered_) {
    SetFilterState(n, 0);
    if (Passes(n, Buf(0))) ++passCount_;
    if (passCount_ == 0) DropCurrent();
    FilterCheck();
  }
}

// With a single live record, the indexes are cleared and rebuilt from it and the range is reset.
// Otherwise only the indexes whose key changed are updated, with the old record read again from
// the file into buffer 5.
void TmtbDBEng::PostChange() {
  if (readOnly_) throw EMiniTbDBError(kSmtTableOpError);
  if (curRec_ < 0) throw EMiniTbDBError(kSmtRangeEmpty);
  EnsurePosition();
  const CursorState saved = SaveCursor();
  const int32_t n = curRec_;
  uint8_t* rec = Buf(0);
  uint8_t* old = Buf(5);
  std::vector<uint8_t> oldCopy;
  try {
    if (recMgr_.RecordCount() - recMgr_.FreeCount() == 1) {
      recMgr_.ReadRecord(old, n);
      oldCopy.assign(old, old + def_.recordSize);
      recMgr_.WriteRecord(rec, n);
      // A positive result from WriteBackBlobs writes the record a second time, so the data file
      // holds buffer 0 as the memo write left it.
      if (WriteBackBlobs(n, rec, oldCopy.data()) > 0) recMgr_.WriteRecord(rec, n);
      FreeReleasedBlobs();
      indexes_.ClearAll();
      for (int i = 0; i < indexes_.Count(); ++i) {
        TIndex& ix = indexes_.Get(i);
        // The index was just cleared; Search comes before Insert here as it does before every
        // Insert in this file.
        ix.Search(rec);
        ix.Insert(n, rec);
      }
      ResetRange();
      rangeFirstOrd_ = 1;
      rangeCount_ = Cur().KeyCount();
      bof_ = false;
      if (!CheckEmptyRange()) {
        if (InRange(rec)) {
          MakeCurrent(n, rec);
        } else {
          PlainFirst();
        }
      }
    } else {
      recMgr_.ReadRecord(old, n);
      oldCopy.assign(old, old + def_.recordSize);
      TIndex& ix0 = indexes_.Get(0);
      // Only index 0 is checked for duplicates: an equal key naming another record throws, while
      // the record's own entry does not.
      if (ix0.Search(rec) && ix0.RecAtPos() != n) throw EDuplicateKeyError();
      std::vector<int> changed;
      for (int i = 0; i < indexes_.Count(); ++i) {
        // Indexes whose key compares equal to the old record are left alone, so editing a field
        // that is in no key changes no index.
        if (keys_->Compare(i, rec, oldCopy.data()) != 0) changed.push_back(i);
      }
      const bool curChanged =
          std::find(changed.begin(), changed.end(), curIndex_) != changed.end();
      const bool wasFirst = n == rangeFirst_, wasLast = n == rangeLast_;
      size_t removed = 0, added = 0;
      try {
        for (int i : changed) {
          TIndex& ix = indexes_.Get(i);
          // The old key must name this record; otherwise the indexes do not match the data file.
          if (!ix.Search(oldCopy.data()) || ix.RecAtPos() != n) throw EMiniTbDBError(kSmtTableOpError);
          ix.Delete(!(i == curIndex_ && (wasFirst || wasLast)));
          ++removed;
        }
        recMgr_.WriteRecord(rec, n);
        if (WriteBackBlobs(n, rec, oldCopy.data()) > 0) recMgr_.WriteRecord(rec, n);
        for (int i : changed) {
          TIndex& ix = indexes_.Get(i);
          // A new key that is already present is reported here as an operation error, not as a
          // duplicate.
          if (ix.Search(rec)) throw EMiniTbDBError(kSmtTableOpError);
          ix.Insert(n, rec);
          ++added;
        }
      } catch (...) {
        // Undo: the new keys out, the old keys and the old record back.
        try {
          // Undo: the new entries come out, the old record goes back and the old entries go in
          // again. A failure during the undo is left to the rebuild that follows in any case.
          for (size_t k = 0; k < added; ++k) {
            TIndex& ix = indexes_.Get(changed[k]);
            if (ix.Search(rec) && ix.RecAtPos() == n) ix.Delete(true);
          }
          recMgr_.WriteRecord(oldCopy.data(), n);
          for (size_t k = 0; k < removed; ++k) {
            TIndex& ix = indexes_.Get(changed[k]);
            if (!ix.Search(oldCopy.data())) ix.Insert(n, oldCopy.data());
          }
        } catch (...) {
        }
        RecoverAfterFailedWrite();
        throw;
      }
      // Memo values that the change released are freed only after every index holds the new key.
      FreeReleasedBlobs();
      if (curChanged) {
        // A boundary record whose current-index key changed may no longer be the boundary, so the
        // boundary is searched again from the key buffers and reloaded if it is still this record.
        // With an unchanged key, the boundary buffer just takes the new bytes.
        if (wasFirst) {
          ApplyLowEnd();
          if (rangeFirst_ == n) LoadRecord(n, Buf(3));
        }
        if (wasLast) {
          ApplyHighEnd();
          if (rangeLast_ == n) LoadRecord(n, Buf(4));
        }
      } else {
        if (wasFirst) std::memcpy(Buf(3), rec, size_t(def_.recordSize));
        if (wasLast) std::memcpy(Buf(4), rec, size_t(def_.recordSize));
      }
      // The deletes and inserts moved the current index's position, so it is searched again for
      // this record.
      curOrd_ = PositionOn(n, rec);  // the current index must name this record
      if (curChanged) {
        PlaceAfterChange(true);
      } else {
        curRec_ = n;
      }
    }
    ++info_.changeCount;
    WriteInfoRecord();
  } catch (const EDuplicateKeyError&) {
    RestoreCursor(saved);
    throw;
  } catch (...) {
    RecoverAfterFailedWrite();
    RestoreCursor(saved);
    throw;
  }
  if (filtered_) {
    // The count moves by the difference: a record that passed before and fails now lowers it by
    // one, and a new pass raises it by one.
    bool passedBefore = FilterState(n) == 1;
    SetFilterState(n, 0);
    bool passesNow = Passes(n, rec);
    passCount_ += int(passesNow) - int(passedBefore);
    FilterCheck();
  }
}

// Needs a current record in a non-empty range. Deleting the last live record empties every file.
// Otherwise the record leaves every index, then its slot is freed and its memo values deleted, and
// the cursor moves to a neighbour in the range.
void TmtbDBEng::DeleteCurrent() {
  if (readOnly_) throw EMiniTbDBError(kSmtTableOpError);
  if (curRec_ < 0 || rangeFirst_ < 0 || rangeLast_ < 0) throw EMiniTbDBError(kSmtRangeEmpty);
  EnsurePosition();
  const CursorState saved = SaveCursor();
  const int32_t n = curRec_;
  uint8_t* rec = Buf(0);
  const bool passedBefore = filtered_ && FilterState(n) == 1;
  try {
    LoadRecord(n, rec);
    if (recMgr_.RecordCount() - recMgr_.FreeCount() == 1) {
      recMgr_.Truncate(-1);
      indexes_.ClearAll();
      recMgr_.ClearFreeList();
      if (blobFile_.IsOpen()) blobFile_.Clear();
      rangeFirst_ = rangeLast_ = -1;
      keys_->MakeSentinelKey(curIndex_, Buf(3), true);
      keys_->MakeSentinelKey(curIndex_, Buf(4), false);
      rangeCount_ = 0;
      rangeFirstOrd_ = curOrd_ = 1;
      DropCurrent();
    } else {
      const bool wasFirst = n == rangeFirst_, wasLast = n == rangeLast_;
      int removed = 0;
      try {
        for (int i = 0; i < indexes_.Count(); ++i) {
          TIndex& ix = indexes_.Get(i);
          if (!ix.Search(rec) || ix.RecAtPos() != n) throw EMiniTbDBError(kSmtTableOpError);
          ix.Delete(!(i == curIndex_ && (wasFirst || wasLast)));
          ++removed;
        }
        // A slot already on the free list after its index entries were found means the files
        // disagree; the entries are put back.
        if (recMgr_.IsListedFree(n)) throw EMiniTbDBError(kSmtTableOpError);
      } catch (...) {
        try {
          for (int i = removed - 1; i >= 0; --i) {
            TIndex& ix = indexes_.Get(i);
            if (!ix.Search(rec)) ix.Insert(n, rec);
          }
        } catch (...) {
        }
        RecoverAfterFailedWrite();
        throw;
      }
      // From here on the record is gone from every index: freeing it finishes the delete. The
      // record goes first, so that a failure leaves it whole; its memo values follow.
      recMgr_.FreeRecord(n);
      DeleteBlobs(rec);
      // A record that was both boundaries was the range's only record, so the range is now empty.
      if (wasFirst && wasLast) {
        rangeFirst_ = rangeLast_ = -1;
        rangeCount_ = 0;
        DropCurrent();
      } else if (wasFirst) {
        // Deleting the first boundary: the record at or after the low key becomes the new first,
        // and the cursor moves to it.
        ApplyLowEnd();
        RecountRange();
        bof_ = false;
        if (!CheckEmptyRange()) PlainFirst();
      } else if (wasLast) {
        // Deleting the last boundary: the cursor goes to the new last boundary with the range's
        // last ordinal.
        ApplyHighEnd();
        RecountRange();
        if (!CheckEmptyRange()) {
          MakeCurrent(rangeLast_, Buf(4));
          curOrd_ = rangeFirstOrd_ + rangeCount_ - 1;
        }
      } else {
        // The entry that followed the deleted one now stands at its position.
        --rangeCount_;
        bool placed = false;
        // The search for the deleted key leaves the position where that key would stand, so
        // AtOrAfterPos gives the entry that followed it. When that entry lies past the range, the
        // cursor goes to the last boundary instead.
        Cur().Search(rec);
        int32_t next = Cur().AtOrAfterPos();
        if (next >= 0) {
          LoadRecord(next, Buf(6));
          if (InRange(Buf(6))) {
            MakeCurrent(next, Buf(6));
            placed = true;
          }
        }
        if (!placed) MakeCurrent(rangeLast_, Buf(4));
      }
    }
    ++info_.changeCount;
    WriteInfoRecord();
  } catch (const EMiniTbDBError& e) {
    // An error with the empty-range text skips the rebuild; any other error rebuilds the files
    // before the cursor is restored.
    if (std::string(e.what()) != kSmtRangeEmpty) RecoverAfterFailedWrite();
    RestoreCursor(saved);
    throw;
  } catch (...) {
    RecoverAfterFailedWrite();
    RestoreCursor(saved);
    throw;
  }
  if (filtered_) {
    SetFilterState(n, 0);
    // A record that passed before lowers the count; at zero, the cursor is dropped and the count
    // is held at 0.
    if (passedBefore) --passCount_;
    if (passCount_ <= 0) {
      passCount_ = 0;
      DropCurrent();
    }
    FilterCheck();
  }
}

// Makes the files agree again with the data file. The free list is scanned anew, every index's
// files are recreated empty (index 0's with the info record), and each live record is inserted
// again. The range becomes the whole index, replacing one set by SetRange. Any error ends the
// rebuild silently; the memo block list is listed again in every case.
void TmtbDBEng::RecoverAfterFailedWrite() noexcept {
  try {
    recMgr_.ScanFreeRecords();
    info_.freeCount = recMgr_.FreeCount();
    info_.freeHead = recMgr_.FirstFree();
    const bool large = def_.IsLargeIndexLayout();
    for (int i = 0; i < indexes_.Count(); ++i) {
      TIndex& ix = indexes_.Get(i);
      try {
        ix.Close();
      } catch (...) {
        // Its files are made anew next.
      }
      const std::string keyPath = IndexKeyFileName(tableName_, i);
      const std::string dirPath = IndexDirFileName(tableName_, i);
      CreateEmptyIndexFiles(Files(), keyPath, dirPath, large, i == 0 ? &info_ : nullptr);
      ix.Open(Files(), keyPath, dirPath, false);
    }
    indexes_.SelectCurrent(curIndex_);
    std::vector<uint8_t> rec(size_t(def_.recordSize));
    for (int32_t r = 0; r < recMgr_.RecordCount(); ++r) {
      // Unreadable and free records are skipped. Search before Insert also keeps a key that is
      // already present from being added twice.
      if (!recMgr_.ReadRawRecord(rec.data(), r) || IsFreeRecord(rec.data())) continue;
      for (int i = 0; i < indexes_.Count(); ++i) {
        TIndex& ix = indexes_.Get(i);
        if (!ix.Search(rec.data())) ix.Insert(r, rec.data());
      }
    }
    WriteInfoRecord();
    ResetRange();
    RecountRange();
  } catch (...) {
  }
  RelistMemoBlocks();
}

// ---- goto and locate ------------------------------------------------------------------------

bool TmtbDBEng::Goto(int32_t n) {
  const CursorState saved = SaveCursor();
  try {
    if (ReadScratch(n) < 0) return false;
    uint8_t* rec = Buf(6);
    if (keys_->CompareOwn(curIndex_, rec, Buf(1)) < 0 ||
        keys_->CompareOwn(curIndex_, rec, Buf(4)) > 0 || rangeLast_ < 0) {
      return false;
    }
    TIndex& ix = Cur();
    int32_t found = ix.Search(rec) ? ix.RecAtPos() : ix.AtOrAfterPos();
    // These errors are caught below and end in false, with the cursor restored.
    if (found < 0) throw EMTBError(kSmtTableCorrupt);
    std::vector<uint8_t> target(size_t(def_.recordSize));
    LoadRecord(found, target.data());
    if (keys_->CompareOwn(curIndex_, rec, target.data()) != 0) throw EMTBError(kSmtTableCorrupt);
    if (filtered_ && !Passes(found, target.data())) throw EMTBError(kSmtTableCorrupt);
    MakeCurrent(found, target.data());
    return true;
  } catch (const std::exception&) {
    RestoreCursor(saved);
    return false;
  }
}

// Every listed field must compare equal. partialLen applies only to the last listed field, and
// only when it is a string: with fields {2, 5}, partialLen 3 and field 5 a string, field 5 is
// compared with partial length 3 and field 2 in full.
bool TmtbDBEng::FieldsMatch(const std::vector<int32_t>& fields, const uint8_t* search,
                            const uint8_t* rec, bool caseInsensitive, int32_t partialLen) {
  for (size_t k = 0; k < fields.size(); ++k) {
    int32_t f = fields[k];
    int partial = 0;
    if (k + 1 == fields.size() && partialLen > 0 && def_.fields[size_t(f)].type == kMtString) {
      partial = partialLen;
    }
    if (keys_->CompareField(f, search, rec, caseInsensitive, partial) != 0) return false;
  }
  return true;
}

// With index >= 0, that index is searched for the key in search, and only the one record found is
// checked. With index < 0, the range is walked from its first (passing) record. The found record's
// bytes are copied into search, and move decides whether the cursor stays on it. A field number
// outside the definition gives false.
bool TmtbDBEng::Locate(const std::vector<int32_t>& fields, uint8_t* search, bool move,
                       bool caseInsensitive, int32_t partialLen, int32_t index) {
  const CursorState saved = SaveCursor();
  std::vector<uint8_t> found(size_t(def_.recordSize));
  int32_t foundRec = -1;
  try {
    for (int32_t f : fields) {
      if (f < 0 || f >= def_.fieldCount) return false;
    }
    if (index >= 0) {
      if (curRec_ < 0) throw EMiniTbDBError(kSmtRangeEmpty);
      if (index >= indexes_.Count()) return false;
      const MtIndexDesc& desc = def_.indexes[size_t(index)];
      std::vector<uint8_t> key(search, search + def_.recordSize);
      // In a descending index, a key field whose flag is not 1 takes the flag byte of the low-end
      // sentinel; only the flag bytes change.
      if (desc.IsDescending()) {
        std::vector<uint8_t> sentinel(size_t(def_.recordSize));
        keys_->MakeSentinelKey(index, sentinel.data(), false);
        for (int k = 0; k < desc.keyCount; ++k) {
          int32_t f = desc.keyFields[size_t(k)];
          if (key[size_t(f)] != kMtFlagPresent) key[size_t(f)] = sentinel[size_t(f)];
        }
      }
      TIndex& li = indexes_.Get(index);
      // With no key at or after the search key, the index's last record is the one tested.
      int32_t rec = li.Search(key.data()) ? li.RecAtPos() : li.AtOrAfterPos();
      if (rec < 0) rec = li.Last();
      if (rec >= 0) {
        // Range membership is a key comparison; the current index is searched only when the
        // cursor moves onto the record (MakeCurrent).
        LoadRecord(rec, found.data());
        if (InRange(found.data()) &&
            FieldsMatch(fields, search, found.data(), caseInsensitive, partialLen) &&
            (!filtered_ || Passes(rec, found.data()))) {
          foundRec = rec;
        }
      }
    } else if (filtered_ ? (FilteredFirst(), curRec_ >= 0) : (bof_ = false, !CheckEmptyRange())) {
      if (!filtered_) PlainFirst();
      // Bounded: each step moves one record on along the range, or stops.
      for (;;) {
        if (FieldsMatch(fields, search, Buf(0), caseInsensitive, partialLen)) {
          foundRec = curRec_;
          std::memcpy(found.data(), Buf(0), size_t(def_.recordSize));
          break;
        }
        if (!(filtered_ ? FilteredStep(true) : PlainStep(true))) break;
      }
    }
  } catch (const std::exception&) {
    foundRec = -1;
  }
  // The walk moved the cursor; it is put back when nothing was found or the caller asked not to
  // move.
  if (foundRec < 0 || !move) {
    RestoreCursor(saved);
  }
  if (foundRec < 0) return false;
  std::memcpy(search, found.data(), size_t(def_.recordSize));
  if (move) {
    try {
      // Found through another index: the current index's position is found when first needed.
      if (index >= 0 && index != curIndex_ && !filtered_) {
        MakeCurrentPending(foundRec, found.data());
        return true;
      }
      MakeCurrent(foundRec, found.data());
    } catch (const std::exception&) {
      RestoreCursor(saved);
      return false;
    }
  }
  return true;
}

// ---- filtering ------------------------------------------------------------------------------

int TmtbDBEng::FilterState(int32_t recNo) const {
  size_t byte = size_t(recNo) / 4;
  if (recNo < 0 || byte >= filterList_.size()) return 0;
  return (filterList_[byte] >> ((recNo % 4) * 2)) & 3;
}

void TmtbDBEng::SetFilterState(int32_t recNo, int state) {
  if (recNo < 0) return;
  size_t byte = size_t(recNo) / 4;
  // The list grows with a fifth to spare: record 40 needs byte 10, and the list grows to 13 bytes.
  if (byte >= filterList_.size()) filterList_.resize(byte + byte / 5 + 1, 0);
  int shift = (recNo % 4) * 2;
  filterList_[byte] = uint8_t((filterList_[byte] & ~(3 << shift)) | (state << shift));
}

// Only the expression result is cached in the state. The record test runs on each call, and only
// for records whose expression passed.
bool TmtbDBEng::Passes(int32_t recNo, const uint8_t* rec) {
  int state = FilterState(recNo);
  if (state == 0) {
    state = !exprInUse_ || exprTest_(rec) ? 1 : 2;
    SetFilterState(recNo, state);
  }
  if (state != 1) return false;
  return !recordInUse_ || recordTest_(rec);
}

void TmtbDBEng::SetFilterTests(FilterTest expression, FilterTest onFilterRecord) {
  exprTest_ = std::move(expression);
  recordTest_ = std::move(onFilterRecord);
}

void TmtbDBEng::SetFilterTestsInUse(bool expression, bool onFilterRecord) {
  exprInUse_ = expression;
  recordInUse_ = onFilterRecord;
}

// With keepStates false, the cache is cleared first. An empty range counts 0 without a walk.
// Otherwise the walk goes from the first to the last boundary through the current index, counting
// passing records, and then restores the cursor.
void TmtbDBEng::EvaluateRange(bool keepStates) {
  if (!keepStates) filterList_.assign(size_t(recMgr_.RecordCount()) / 4 + 1, 0);
  passCount_ = 0;
  if (rangeFirst_ < 0 || rangeLast_ < 0 || keys_->Compare(curIndex_, Buf(4), Buf(3)) < 0) return;
  const CursorState saved = SaveCursor();
  std::vector<uint8_t> rec(size_t(def_.recordSize));
  TIndex& ix = Cur();
  PositionOn(rangeFirst_, Buf(3));
  int32_t r = rangeFirst_;
  // Bounded by the data file: a longer walk means the index is damaged.
  for (int32_t steps = 0; r >= 0; ++steps) {
    if (steps > recMgr_.RecordCount()) throw EMTBError(kSmtTableCorrupt);
    LoadRecord(r, rec.data());
    if (Passes(r, rec.data())) ++passCount_;
    if (r == rangeLast_) break;
    r = ix.Next();
  }
  RestoreCursor(saved);
}

// Turning on requires both tests to be set, whether or not they are in use, and evaluates the
// range afresh. Turning off drops the cache; without a current record, the cursor goes to the
// range's first record.
void TmtbDBEng::SetFiltered(bool on) {
  if (on) {
    if (!exprTest_ || !recordTest_) throw EMiniTbDBError(kSmtFilterOpError);
    filtered_ = true;
    filterList_.assign(size_t(recMgr_.RecordCount() + 1) / 4 + 1, 0);
    EvaluateRange(false);
    return;
  }
  filtered_ = false;
  filterList_.clear();
  passCount_ = 0;
  if (curRec_ < 0) {
    bof_ = false;
    if (!CheckEmptyRange()) PlainFirst();
  }
}

// Walks forward from the range's first record to the first one that passes; when none passes, the
// cursor is dropped. The step limit by record count stops a walk through a damaged index.
void TmtbDBEng::FilteredFirst() {
  filterFound_ = false;
  bof_ = false;
  if (CheckEmptyRange()) return;
  PlainFirst();
  for (int32_t steps = 0;; ++steps) {
    if (steps > recMgr_.RecordCount()) throw EMTBError(kSmtTableCorrupt);
    if (Passes(curRec_, Buf(0))) {
      filterFound_ = true;
      bof_ = true;
      eof_ = false;
      return;
    }
    if (!PlainStep(true)) break;
  }
  DropCurrent();
}

// The same walk run backward from the range's last record, setting the end flag on the record
// found.
void TmtbDBEng::FilteredLast() {
  filterFound_ = false;
  if (CheckEmptyRange()) return;
  PlainLast();
  eof_ = false;
  for (int32_t steps = 0;; ++steps) {
    if (steps > recMgr_.RecordCount()) throw EMTBError(kSmtTableCorrupt);
    if (Passes(curRec_, Buf(0))) {
      filterFound_ = true;
      eof_ = true;
      return;
    }
    if (!PlainStep(false)) break;
  }
  DropCurrent();
}

// One filtered step: to the next (prior) passing record; at the end of the range the end (begin)
// flag is set and the cursor stays on its record.
bool TmtbDBEng::FilteredStep(bool forward) {
  filterFound_ = false;
  if (curRec_ < 0) return false;
  const CursorState saved = SaveCursor();
  for (int32_t steps = 0;; ++steps) {
    if (steps > recMgr_.RecordCount()) throw EMTBError(kSmtTableCorrupt);
    if (!PlainStep(forward)) break;
    if (Passes(curRec_, Buf(0))) {
      filterFound_ = true;
      return true;
    }
  }
  RestoreCursor(saved);
  if (forward) {
    eof_ = true;
  } else {
    bof_ = true;
  }
  return false;
}

// Used after a change or a move that may leave the cursor on a failing record: it goes to the next
// passing record forward, else backward, else to no record.
void TmtbDBEng::FilterCheck() {
  if (!filtered_ || curRec_ < 0) return;
  if (Passes(curRec_, Buf(0))) return;
  if (FilteredStep(true)) return;
  if (FilteredStep(false)) return;
  DropCurrent();
}

// ---- EmptyTable and text conversion ---------------------------------------------------------

void TmtbDBEng::EmptyTable() {
  if (readOnly_) throw EMiniTbDBError(kSmtTableOpError);
  recMgr_.ResetSlots();
  recMgr_.Truncate(-1);
  indexes_.ClearAll();
  recMgr_.ClearFreeList();
  if (filtered_) filterList_.clear();
  SetIndex(0);
  info_.autoInc = 0;
  if (blobFile_.IsOpen()) blobFile_.Clear();
  ResetBlobs();
}

// Empty text stores null for any type. Integer text outside int32, such as "3000000000", throws.
// Booleans take TRUE or FALSE in any letter case. Currency drops only the first '$', so "$12.50"
// stores 12.5. A Real that does not fit the 6-byte format throws. Strings are cut to size - 1
// characters, and other types throw the invalid-type error naming the field.
void TmtbDBEng::TextToFieldValue(int32_t f, const std::string& text, uint8_t* rec) {
  const MtFieldDesc& fd = def_.fields[size_t(f)];
  if (text.empty()) {
    SetFieldNull(rec, fd);
    return;
  }
  switch (fd.type) {
    case kMtInteger:
    case kMtAutoInc: {
      int64_t v = StrToInt(text);
      if (v < INT32_MIN || v > INT32_MAX) throw std::invalid_argument(text);
      SetFieldInt(rec, fd, int32_t(v));
      break;
    }
    case kMtBoolean: {
      std::string up = UpperCase(text);
      if (up != "TRUE" && up != "FALSE") throw EMTBError(std::string(kSmtNotValidDataValue) + " " + text);
      SetFieldBool(rec, fd, up == "TRUE");
      break;
    }
    case kMtCurrency: {
      std::string t = text;
      size_t dollar = t.find('$');
      if (dollar != std::string::npos) t.erase(dollar, 1);
      SetFieldDouble(rec, fd, StrToFloat(t));
      break;
    }
    case kMtDateTime: SetFieldDouble(rec, fd, StrToDateTime(text)); break;
    case kMtFloat:
    case kMtReal:
      if (!SetFieldDouble(rec, fd, StrToFloat(text))) throw std::invalid_argument(text);
      break;
    case kMtString: SetFieldString(rec, fd, text); break;
    default: throw EMTBError(kSmtInvalidFieldType + fd.name);
  }
}

}  // namespace hf
