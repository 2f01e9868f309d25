/*
 * Implements the framework side of the dataset: opening and closing, creating and binding fields,
 * state changes and notifications to data sources, the window of record buffers, navigation,
 * bookmarks, editing and the filter setters. Each fetch from the derived cursor lands in the spare
 * buffer buffers_[recordCount_], and MoveBuffer then rotates it into place in the window. The
 * window is tracked by recordCount_ (valid buffers), activeRecord_ (the record fields show) and
 * currentRecord_ (the buffer whose record the cursor stands on, -1 when unknown). Editing calls
 * first go through CheckBrowseMode, then the Internal* step inside CheckOperation, then
 * SetState(dsBrowse) and Resync to re-read the window.
 */
#include "dataset/DataSet.h"

#include <algorithm>

#include "dataset/DataSource.h"
#include "dataset/DbConsts.h"

namespace hf {

namespace {

// States in which field values may be written; UpdateRecord, and so Post, raises "not editing" in
// any other state, such as dsBrowse or dsOldValue.
bool IsWriteState(TDataSetState s) {
  return s == dsEdit || s == dsInsert || s == dsSetKey || s == dsCalcFields || s == dsFilter ||
         s == dsNewValue || s == dsInternalCalc;
}

// Restores a temporary state on every way out of a scope.
class TempState {
 public:
  // The old value is saved before it is overwritten, so the destructor restores it even when the
  // scope ends by an exception; copying is deleted so that only one restore happens.
  TempState(TDataSetState& state, TDataSetState value) : state_(state), saved_(state) {
    state_ = value;
  }
  ~TempState() { state_ = saved_; }
  TempState(const TempState&) = delete;
  TempState& operator=(const TempState&) = delete;

 private:
  TDataSetState& state_;
  TDataSetState saved_;
};

}  // namespace

TDataSet::TDataSet() = default;

// The cursor is not closed here; each attached data source is detached and marked inactive, and
// its links update their state. Fields lose their back pointer before they are destroyed with
// fields_.
TDataSet::~TDataSet() {
  for (TDataSource* source : dataSources_) {
    source->dataSet_ = nullptr;
    source->state_ = dsInactive;
    for (TDataLink* link : source->links_) link->UpdateState();
  }
  dataSources_.clear();
  for (auto& f : fields_.fields_) f->dataSet_ = nullptr;
}

// ---- opening and closing --------------------------------------------------------------------

void TDataSet::CheckActive() const {
  if (state_ == dsInactive) DatabaseError(dbconsts::kDataSetClosed);
}

void TDataSet::CheckInactive() const {
  if (state_ != dsInactive) DatabaseError(dbconsts::kDataSetOpen);
}

void TDataSet::SetActive(bool value) {
  if (value == Active()) return;
  if (value) {
    if (BeforeOpen) BeforeOpen(*this);
    try {
      state_ = dsOpening;
      // On any exception from opening, the state returns to inactive and the partly opened cursor
      // is closed before the error is passed on.
      OpenCursor();
    } catch (...) {
      state_ = dsInactive;
      CloseCursor();
      throw;
    }
    state_ = dsInactive;
    SetState(dsBrowse);
    if (AfterOpen) AfterOpen(*this);
    // AfterScroll runs only when the open dataset has at least one record.
    if (!IsEmpty()) DoAfterScroll();
  } else {
    if (BeforeClose) BeforeClose(*this);
    // The state becomes inactive, which notifies links, before the cursor and its buffers are
    // released.
    SetState(dsInactive);
    CloseCursor();
    if (AfterClose) AfterClose(*this);
  }
}

// The window holds as many records as the largest MaxBufferCount among the sources, with a minimum
// of 1. One extra buffer is allocated as the spare; for example, sources asking for 1 and 10 give
// bufferCount_ 10 and 11 buffers. The window is then filled forward from wherever InternalOpen
// left the cursor.
void TDataSet::OpenCursor() {
  InternalOpen();
  bof_ = true;
  eof_ = true;
  int count = 1;
  for (TDataSource* s : dataSources_) count = std::max(count, s->MaxBufferCount());
  bufferCount_ = count;
  buffers_.clear();
  for (int i = 0; i <= bufferCount_; ++i) buffers_.push_back(AllocRecordBuffer());
  ClearBuffers();
  GetNextRecords();
}

// Buffers are released through the virtual FreeRecordBuffer. Default fields, those created from
// the definitions, are destroyed on close; persistent fields added with AddField are kept.
void TDataSet::CloseCursor() {
  for (auto& b : buffers_) FreeRecordBuffer(b);
  buffers_.clear();
  bufferCount_ = 0;
  ClearBuffers();
  calcBuffer_ = nullptr;
  InternalClose();
  if (defaultFields_) DestroyFields();
}

bool TDataSet::IsLinkedTo(TDataSource* source) {
  // A chain of masters is at most as long as the datasets that exist; a loop reaches `this`
  // or repeats, and the step bound ends it either way.
  for (int steps = 0; source && steps < 10000; ++steps) {
    TDataSet* ds = source->DataSet();
    // A source with no dataset ends the chain, and the result is false.
    if (!ds) break;
    if (ds == this) return true;
    source = ds->GetDataSource();
  }
  return false;
}

// ---- fields ---------------------------------------------------------------------------------

TFieldDefs& TDataSet::FieldDefs() {
  // While closed, definitions are read from the derived cursor only while fieldDefsUpdated_ is
  // false (see SetFieldDefsUpdated). While open, the stored list is returned unchanged.
  if (!Active() && !fieldDefsUpdated_) {
    InternalInitFieldDefs();
    fieldDefsUpdated_ = true;
  }
  return fieldDefs_;
}

TField* TDataSet::AddField(std::unique_ptr<TField> field, const std::string& name,
                           TFieldKind kind) {
  if (Active()) DatabaseError(dbconsts::kFieldDataSetActive);
  // Names must be unique among the existing fields; a duplicate raises before the field is
  // touched.
  if (fields_.FindField(name)) DatabaseErrorFmt(dbconsts::kDuplicateFieldName, {name});
  field->fieldName_ = name;
  field->fieldKind_ = kind;
  field->dataSet_ = this;
  fields_.fields_.push_back(std::move(field));
  // Marks the field set as persistent, so CloseCursor keeps it.
  defaultFields_ = false;
  return fields_.fields_.back().get();
}

void TDataSet::CreateFields() {
  // Existing fields are taken to be persistent and are kept; no field is created from the
  // definitions in that case.
  if (!fields_.fields_.empty()) {
    defaultFields_ = false;
    return;
  }
  for (int i = 0; i < fieldDefs_.Count(); ++i) {
    const TFieldDef& def = fieldDefs_[i];
    std::unique_ptr<TField> f = CreateFieldOfType(def.DataType, def.Size);
    // Definitions whose type CreateFieldOfType does not yield a field are skipped, so fields_ can
    // be shorter than fieldDefs_.
    if (!f) continue;
    f->fieldName_ = def.Name;
    f->required_ = def.Required;
    f->dataSet_ = this;
    if (def.DataType == ftAutoInc) f->readOnly_ = true;
    fields_.fields_.push_back(std::move(f));
  }
  defaultFields_ = true;
}

// Data fields take FieldNo from the definition of the same name, and a missing one raises. Every
// other kind gets a slot in the calculated area: a presence byte followed by DataSize() bytes. For
// example, calculated fields of sizes 4 and 8 get offsets 0 and 5, and calcFieldsSize_ becomes 14.
// Unbinding zeroes FieldNo and the area size.
void TDataSet::BindFields(bool binding) {
  calcFieldsSize_ = 0;
  for (auto& f : fields_.fields_) {
    if (!binding) {
      f->fieldNo_ = 0;
      continue;
    }
    if (f->fieldKind_ == fkData) {
      const TFieldDef* def = fieldDefs_.Find(f->fieldName_);
      if (!def) DatabaseErrorFmt(dbconsts::kFieldNotFound, {f->fieldName_});
      f->fieldNo_ = def->FieldNo;
    } else {
      f->fieldNo_ = 0;
      f->offset_ = calcFieldsSize_;
      calcFieldsSize_ += f->DataSize() + 1;
    }
  }
}

void TDataSet::DestroyFields() {
  fields_.fields_.clear();
  defaultFields_ = false;
}

std::vector<TField*> TDataSet::GetFieldList(const std::string& names) const {
  std::vector<TField*> out;
  // FieldByName raises for a missing name, so one bad name fails the whole list.
  for (const std::string& n : SplitFieldNames(names)) out.push_back(&FieldByName(n));
  return out;
}

TVariant TDataSet::FieldValues(const std::string& names) const {
  std::vector<TField*> list = GetFieldList(names);
  // A single name yields the bare value; two or more names yield an array in list order.
  if (list.size() == 1) return list[0]->Value();
  std::vector<TVariant> values;
  for (TField* f : list) values.push_back(f->Value());
  return VarArrayOf(std::move(values));
}

void TDataSet::SetFieldValues(const std::string& names, const TVariant& values) {
  std::vector<TField*> list = GetFieldList(names);
  // A single field given a non-array value is set directly. Otherwise values are taken by
  // position, so a single field given an array receives values[0].
  if (list.size() == 1 && !values.IsArray()) {
    list[0]->SetValue(values);
    return;
  }
  for (size_t i = 0; i < list.size(); ++i) list[i]->SetValue(values[i]);
}

bool TDataSet::GetCalcFieldData(TField& field, const uint8_t* area, void* buffer) {
  const uint8_t* p = area + field.Offset();
  // A zero presence byte means null: false is returned and `buffer` is left untouched. A null
  // `buffer` only tests for presence.
  if (p[0] == 0) return false;
  if (buffer) std::copy(p + 1, p + 1 + field.DataSize(), static_cast<uint8_t*>(buffer));
  return true;
}

void TDataSet::SetCalcFieldData(TField& field, uint8_t* area, const void* buffer) {
  uint8_t* p = area + field.Offset();
  // The presence byte and the data are zeroed first, so a null `buffer` stores null.
  std::fill(p, p + 1 + field.DataSize(), 0);
  if (buffer) {
    p[0] = 1;
    const uint8_t* src = static_cast<const uint8_t*>(buffer);
    std::copy(src, src + field.DataSize(), p + 1);
  }
}

TVariant TDataSet::GetStateFieldValue(TDataSetState state, TField& field) {
  // field.Value() is read while the state is `state`; TempState puts the old state back even if
  // Value throws.
  TempState temp(state_, state);
  return field.Value();
}

bool TDataSet::GetIsIndexField(TField&) { return false; }
bool TDataSet::GetCurrentRecord(TRecordBuffer) { return false; }

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField&, TBlobStreamMode) {
  DatabaseError(dbconsts::kBlobNotSupported);
}

// Nothing is done when every field is a data field and there is no OnCalcFields handler. Otherwise
// the calculation runs in dsCalcFields state, which is restored afterwards.
void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  bool any = false;
  for (auto& f : fields_.fields_) {
    if (f->fieldKind_ != fkData) any = true;
  }
  if (!any && !OnCalcFields) return;
  TempState temp(state_, dsCalcFields);
  CalculateFields(buffer);
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  // calcBuffer_ points at the record being calculated only for the duration of this call. The
  // previous value is restored on both exits, so a nested calculation leaves the outer buffer in
  // place.
  TRecordBuffer saved = calcBuffer_;
  calcBuffer_ = buffer;
  try {
    ClearCalcFields(buffer);
    for (auto& f : fields_.fields_) {
      // Lookup fields whose lookup dataset is missing or closed are skipped, which leaves them as
      // cleared by ClearCalcFields.
      if (f->fieldKind_ != fkLookup || !f->LookupDataSet || !f->LookupDataSet->Active()) continue;
      // Key values come from this record's KeyFields and are matched against LookupKeyFields in
      // the lookup dataset.
      TVariant keys = FieldValues(f->KeyFields);
      f->SetValue(f->LookupDataSet->Lookup(f->LookupKeyFields, keys, f->LookupResultField));
    }
    if (AutoCalcFields && OnCalcFields) OnCalcFields(*this);
  } catch (...) {
    calcBuffer_ = saved;
    throw;
  }
  calcBuffer_ = saved;
}

// ---- states and notifications ---------------------------------------------------------------

void TDataSet::SetState(TDataSetState value) {
  // Setting the same state does nothing. Each real change clears modified_ and sends
  // deUpdateState.
  if (state_ == value) return;
  state_ = value;
  modified_ = false;
  DataEvent(deUpdateState, 0);
}

// Unlike SetState, this sends no event and leaves modified_ alone; pair it with RestoreState.
TDataSetState TDataSet::SetTempState(TDataSetState value) {
  TDataSetState old = state_;
  state_ = value;
  return old;
}

void TDataSet::RestoreState(TDataSetState value) { state_ = value; }

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deFieldChange) {
    TField* field = reinterpret_cast<TField*>(info);
    // Only a change to a data field or an internal calculated field marks the record modified.
    // While a calculated area exists and AutoCalcFields is on, the active record's calculated
    // fields are then recomputed, except in set-key state.
    if (field && (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc)) {
      modified_ = true;
      if (state_ != dsSetKey && calcFieldsSize_ > 0 && AutoCalcFields && !buffers_.empty()) {
        GetCalcFields(ActiveBuffer());
      }
    }
  }
  // deCheckBrowseMode and deUpdateRecord reach the sources even while controls are disabled,
  // because they gather pending values into the record. Any other event is held back and later
  // replaced by a single refresh in EnableControls.
  bool always = event == deCheckBrowseMode || event == deUpdateRecord;
  if (disableCount_ == 0 || always) {
    Notify(event, info);
  } else {
    enableEventPending_ = true;
  }
  if (event == deFieldChange && state_ != dsSetKey) {
    TField* field = reinterpret_cast<TField*>(info);
    // The field's own change handling runs after the sources have been notified.
    if (field) field->Change();
  }
}

void TDataSet::Notify(TDataEvent event, intptr_t info) {
  // A handler may attach or detach sources; walk a copy.
  std::vector<TDataSource*> sources = dataSources_;
  for (TDataSource* s : sources) {
    if (std::find(dataSources_.begin(), dataSources_.end(), s) != dataSources_.end()) {
      s->DataEvent(event, info);
    }
  }
}

void TDataSet::DisableControls() {
  // Calls nest. Only the first call records the state and clears the pending flag, so
  // EnableControls can tell what changed in between.
  if (disableCount_++ == 0) {
    disableState_ = state_;
    enableEventPending_ = false;
  }
}

void TDataSet::EnableControls() {
  // An unmatched call, with the count already 0, is ignored. Only the call that brings the count
  // to zero notifies.
  if (disableCount_ == 0 || --disableCount_ > 0) return;
  if (state_ != disableState_) Notify(deUpdateState, 0);
  if (enableEventPending_ || state_ != disableState_) {
    // An open dataset gets deDataSetChange and a closed one gets deLayoutChange. No event is sent
    // when nothing was held back and the state is unchanged.
    Notify(state_ != dsInactive ? deDataSetChange : deLayoutChange, 0);
  }
  enableEventPending_ = false;
}

void TDataSet::UpdateBufferCount() {
  if (!Active()) return;
  int count = 1;
  for (TDataSource* s : dataSources_) count = std::max(count, s->MaxBufferCount());
  SetBufferCount(count);
}

void TDataSet::SetBufferCount(int count) {
  if (count == bufferCount_ || buffers_.empty()) return;
  // When shrinking below the valid records, the active record is kept inside the window, at the
  // last row at most. Example: count 3, recordCount_ 10, activeRecord_ 7 gives drop 5, so buffers
  // 5..9 move to the front, activeRecord_ becomes 2 and recordCount_ becomes 3.
  if (count < recordCount_) {
    int drop = std::max(0, activeRecord_ - (count - 1));
    std::rotate(buffers_.begin(), buffers_.begin() + drop, buffers_.begin() + recordCount_);
    activeRecord_ -= drop;
    recordCount_ = std::min(recordCount_ - drop, count);
    // The cursor's buffer index no longer holds after buffers are reordered.
    currentRecord_ = -1;
  }
  while (int(buffers_.size()) > count + 1) {
    FreeRecordBuffer(buffers_.back());
    buffers_.pop_back();
  }
  while (int(buffers_.size()) < count + 1) buffers_.push_back(AllocRecordBuffer());
  bufferCount_ = count;
  // In browse state the window is refilled in both directions to the new size.
  if (recordCount_ > 0 && state_ == dsBrowse) {
    GetNextRecords();
    GetPriorRecords();
  }
}

// ---- the buffer window ----------------------------------------------------------------------

TRecordBuffer TDataSet::ActiveBuffer() const {
  // Null while closed, when no buffers exist.
  if (buffers_.empty()) return nullptr;
  return buffers_[size_t(activeRecord_)].get();
}

void TDataSet::ClearBuffers() {
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = true;
  eof_ = true;
}

void TDataSet::ActivateBuffers() {
  recordCount_ = 1;
  activeRecord_ = 0;
  // The single valid record in buffer 0 is the one the cursor stands on, having just been fetched.
  currentRecord_ = 0;
  bof_ = false;
  eof_ = false;
}

// Moves one buffer to index `to` and shifts the buffers in between by one; records stay with their
// buffers. With [A,B,C,D], moving 3 to 0 gives [D,A,B,C], and moving 0 to 3 gives [B,C,D,A].
void TDataSet::MoveBuffer(int from, int to) {
  if (from == to) return;
  auto b = buffers_.begin();
  if (from < to) {
    std::rotate(b + from, b + from + 1, b + to + 1);
  } else {
    std::rotate(b + to, b + from, b + from + 1);
  }
}

void TDataSet::SetCurrentRecord(int index) {
  if (currentRecord_ == index) return;
  TRecordBuffer buf = buffers_[size_t(index)].get();
  // The buffer's flag decides where the cursor goes: to its own record, or to the first or last
  // record for BOF and EOF markers. An inserted record has no place, so the cursor stays where it
  // is.
  switch (GetBookmarkFlag(buf)) {
    case bfCurrent: InternalSetToRecord(buf); break;
    case bfBOF: InternalFirst(); break;
    case bfEOF: InternalLast(); break;
    case bfInserted: break;
  }
  currentRecord_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (recordCount_ > 0) {
    // The cursor is placed on the window's last record, so the fetch reads the record after it.
    SetCurrentRecord(recordCount_ - 1);
    // In insert state, when the active buffer is the last one and flagged bfCurrent, the record
    // under the cursor is fetched (gmCurrent) instead of the next one.
    if (state_ == dsInsert && currentRecord_ == activeRecord_ &&
        GetBookmarkFlag(ActiveBuffer()) == bfCurrent) {
      mode = gmCurrent;
    }
  }
  bool ok = GetRecord(buffers_[size_t(recordCount_)].get(), mode, true) == grOK;
  if (ok) {
    if (recordCount_ == 0) {
      ActivateBuffers();
    } else if (recordCount_ < bufferCount_) {
      ++recordCount_;
    } else {
      // The window is full, so it slides: with bufferCount_ 3, [A,B,C,D] becomes [B,C,D,A], and
      // A's buffer becomes the spare. activeRecord_ is not adjusted here.
      MoveBuffer(0, recordCount_);
    }
    currentRecord_ = recordCount_ - 1;
  } else {
    // A failed fetch may have moved the cursor, so its buffer index is marked unknown.
    CursorPosChanged();
  }
  return ok;
}

bool TDataSet::GetPriorRecord() {
  if (recordCount_ > 0) SetCurrentRecord(0);
  bool ok = GetRecord(buffers_[size_t(recordCount_)].get(), gmPrior, true) == grOK;
  if (ok) {
    if (recordCount_ == 0) {
      ActivateBuffers();
    } else {
      // The fetched record moves to the front. If the window is not full, every record shifts down
      // one and the active index follows. If it is full, the last record's buffer becomes the
      // spare and activeRecord_ is left to the caller.
      MoveBuffer(recordCount_, 0);
      if (recordCount_ < bufferCount_) {
        ++recordCount_;
        ++activeRecord_;
      }
    }
    currentRecord_ = 0;
  } else {
    CursorPosChanged();
  }
  return ok;
}

void TDataSet::GetNextRecords() {
  // Fetching stops when the window is full or a fetch fails.
  while (recordCount_ < bufferCount_ && GetNextRecord()) {
  }
}

void TDataSet::GetPriorRecords() {
  while (recordCount_ < bufferCount_ && GetPriorRecord()) {
  }
}

void TDataSet::Resync(TResyncMode mode) {
  TRecordBuffer spare = buffers_[size_t(recordCount_)].get();
  // With rmExact, the cursor's record must still exist, or "record not found" is raised. Otherwise
  // the next record and then the prior one are tried. If none exists, the window is emptied and
  // observers are told.
  if (mode.Contains(rmExact)) {
    CursorPosChanged();
    if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError(dbconsts::kRecordNotFound);
  } else if (GetRecord(spare, gmCurrent, false) != grOK &&
             GetRecord(spare, gmNext, false) != grOK &&
             GetRecord(spare, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // The number of records to place before the found one: half the window with rmCenter
  // (bufferCount_ 10 gives 4), otherwise the old active index, so the record keeps its row.
  int count = mode.Contains(rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
  // The found record moves from the spare to buffer 0 and becomes the window's single record,
  // before the prior and following records are added around it.
  MoveBuffer(recordCount_, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    // Observers re-read the window even when refilling fails part way.
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

// ---- navigation -----------------------------------------------------------------------------

void TDataSet::First() {
  // Any pending edit is posted or cancelled before moving.
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    // ActivateBuffers clears bof_, so it is set again after the fill, on the error path as well.
    bof_ = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  bof_ = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    // As in First, eof_ is set again after the fill, on the error path as well.
    eof_ = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  eof_ = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int result = 0;
  // Nothing happens, not even scroll events, for a distance of 0 or when the edge in that
  // direction has already been reached; the result is then 0.
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    DoBeforeScroll();
    int scroll = 0;
    try {
      if (distance > 0) {
        while (distance > 0) {
          // Moving inside the window only changes the index; no fetch is made.
          if (activeRecord_ < recordCount_ - 1) {
            ++activeRecord_;
          } else {
            // A forward fetch slides the window only when it is full; a partly filled window just
            // grows.
            int shift = recordCount_ < bufferCount_ ? 0 : 1;
            if (!GetNextRecord()) {
              eof_ = true;
              break;
            }
            scroll += shift;
            activeRecord_ = recordCount_ - 1;
          }
          --distance;
          ++result;
        }
      } else {
        while (distance < 0) {
          if (activeRecord_ > 0) {
            --activeRecord_;
          } else {
            if (!GetPriorRecord()) {
              bof_ = true;
              break;
            }
            // Each prior fetch shifts the shown rows down by one, whether or not the window was
            // full.
            scroll -= 1;
            activeRecord_ = 0;
          }
          ++distance;
          --result;
        }
      }
    } catch (...) {
      DataEvent(deDataSetChange, 0);
      throw;
    }
    // A slide smaller than the window is reported as deDataSetScroll with its size, so views can
    // scroll. For example, with bufferCount_ 5, Next past the last row gives scroll 1. No slide,
    // or a slide of the whole window or more, sends a full change instead.
    if (scroll != 0 && std::abs(scroll) < bufferCount_) {
      DataEvent(deDataSetScroll, scroll);
    } else {
      DataEvent(deDataSetChange, 0);
    }
    DoAfterScroll();
  }
  return result;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  // The cursor is put on the active record before InternalRefresh, so Resync re-reads around that
  // same record.
  UpdateCursorPos();
  InternalRefresh();
  Resync({});
}

void TDataSet::DoBeforeScroll() {
  if (BeforeScroll) BeforeScroll(*this);
}

void TDataSet::DoAfterScroll() {
  if (AfterScroll) AfterScroll(*this);
}

// ---- bookmarks ------------------------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
  TBookmark bm;
  // Empty when closed, when the window is empty, outside browse and edit states, or when the
  // active buffer is an inserted, BOF or EOF marker rather than a real record.
  if (Active() && recordCount_ > 0 && (state_ == dsBrowse || state_ == dsEdit) &&
      GetBookmarkFlag(ActiveBuffer()) == bfCurrent) {
    bm.resize(size_t(BookmarkSize()));
    GetBookmarkData(ActiveBuffer(), bm);
  }
  return bm;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  // An empty bookmark is ignored; no scroll events fire.
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark);
  // The record must still exist, or Resync raises; it is then centred in the window.
  Resync({rmExact, rmCenter});
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) { return false; }
int TDataSet::CompareBookmarks(const TBookmark&, const TBookmark&) { return 0; }

// ---- editing --------------------------------------------------------------------------------

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  // After links have seen deCheckBrowseMode, an edit or insert is posted if modified and cancelled
  // otherwise, so an untouched inserted record is discarded. Set-key state is simply left through
  // Post.
  switch (state_) {
    case dsEdit:
    case dsInsert:
      UpdateRecord();
      if (modified_) {
        Post();
      } else {
        Cancel();
      }
      break;
    case dsSetKey: Post(); break;
    default: break;
  }
}

void TDataSet::CheckCanModify() {
  if (!GetCanModify()) DatabaseError(dbconsts::kDataSetReadOnly);
}

void TDataSet::CheckOperation(const std::function<void()>& operation,
                              const TDataSetErrorEvent& handler) {
  // The operation is repeated while the handler answers daRetry. daFail, which is also the answer
  // when there is no handler, rethrows the original error, and daAbort throws EAbort. Only
  // EDatabaseError is caught.
  for (;;) {
    try {
      operation();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = daFail;
      if (handler) handler(*this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort();
    }
  }
}

void TDataSet::UpdateRecord() {
  if (!IsWriteState(state_)) DatabaseError(dbconsts::kNotEditing);
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  // The new record is flagged as inserted, not yet a cursor record; Insert and Append may change
  // this flag afterwards.
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::BeginInsertAppend() {
  // A pending edit is settled before checking that the dataset can be modified.
  CheckBrowseMode();
  CheckCanModify();
  if (BeforeInsert) BeforeInsert(*this);
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // If OnNewRecord throws, the new record is dropped by returning to browse and re-reading the
    // window around the cursor.
    UpdateCursorPos();
    SetState(dsBrowse);
    Resync({});
    throw;
  }
  // Values set by OnNewRecord do not make the record modified, so an otherwise untouched new
  // record is cancelled rather than posted by CheckBrowseMode.
  modified_ = false;
  DataEvent(deDataSetChange, 0);
  if (AfterInsert) AfterInsert(*this);
  DoAfterScroll();
}

void TDataSet::DoOnNewRecord() {
  if (OnNewRecord) OnNewRecord(*this);
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // The bookmark of the old active record is taken before the buffers move.
  TBookmark oldCurrent = GetBookmark();
  // The spare buffer takes the active position and records from there on shift down. With
  // bufferCount_ 3, [A,B,C,S] and active 1 become [A,S,B,C]; since the window is full, C's buffer
  // is now the spare.
  MoveBuffer(recordCount_, activeRecord_);
  TRecordBuffer buf = ActiveBuffer();
  InitRecord(buf);
  if (recordCount_ == 0) {
    // In an empty window the new record is marked BOF; otherwise it carries the old active
    // record's bookmark.
    SetBookmarkFlag(buf, bfBOF);
  } else if (!oldCurrent.empty()) {
    SetBookmarkData(buf, oldCurrent);
  }
  if (recordCount_ < bufferCount_) ++recordCount_;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer buf = buffers_[0].get();
  InitRecord(buf);
  // The EOF flag makes the first prior fetch put the cursor on the last record. Each prior record
  // then goes in front of the new one, so it stays active at the bottom of the window.
  SetBookmarkFlag(buf, bfEOF);
  recordCount_ = 1;
  bof_ = false;
  GetPriorRecords();
  InternalLast();
  EndInsertAppend();
}

void TDataSet::Edit() {
  if (state_ == dsEdit || state_ == dsInsert) return;
  // Editing an empty dataset starts an insert instead.
  if (recordCount_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  if (BeforeEdit) BeforeEdit(*this);
  UpdateCursorPos();
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  // Calculated fields are recomputed before the state changes, so listeners see current values.
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  if (AfterEdit) AfterEdit(*this);
}

void TDataSet::CheckRequiredFields() {
  for (auto& f : fields_.fields_) {
    // Only required data fields that are writable and null are refused, and the first one found is
    // reported.
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData && f->IsNull()) {
      DatabaseErrorFmt(dbconsts::kFieldRequired, {f->DisplayName()});
    }
  }
}

void TDataSet::Post() {
  // UpdateRecord raises when the state is not a write state, so Post in browse state fails.
  UpdateRecord();
  switch (state_) {
    case dsEdit:
    case dsInsert:
      DataEvent(deCheckBrowseMode, 0);
      if (BeforePost) BeforePost(*this);
      CheckOperation(
          [this] {
            // The required-field check and cursor positioning run inside the retry loop, so a
            // retry repeats both.
            CheckRequiredFields();
            UpdateCursorPos();
            InternalPost();
          },
          OnPostError);
      SetState(dsBrowse);
      Resync({});
      if (AfterPost) AfterPost(*this);
      break;
    case dsSetKey: SetState(dsBrowse); break;
    default: break;
  }
}

void TDataSet::Cancel() {
  switch (state_) {
    case dsEdit:
    case dsInsert: {
      DataEvent(deCheckBrowseMode, 0);
      if (BeforeCancel) BeforeCancel(*this);
      // Read before SetState, which changes it. AfterScroll runs only after a cancelled insert,
      // because only that changes the active record.
      bool wasInsert = state_ == dsInsert;
      UpdateCursorPos();
      InternalCancel();
      SetState(dsBrowse);
      Resync({});
      if (AfterCancel) AfterCancel(*this);
      if (wasInsert) DoAfterScroll();
      break;
    }
    case dsSetKey: SetState(dsBrowse); break;
    default: break;
  }
}

void TDataSet::Delete() {
  CheckActive();
  // An unposted insert or set-key state is simply cancelled.
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (recordCount_ == 0) DatabaseError(dbconsts::kDataSetEmpty);
  CheckCanModify();
  DataEvent(deCheckBrowseMode, 0);
  if (BeforeDelete) BeforeDelete(*this);
  DoBeforeScroll();
  UpdateCursorPos();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  SetState(dsBrowse);
  Resync({});
  if (AfterDelete) AfterDelete(*this);
  DoAfterScroll();
}

void TDataSet::SetFields(const std::vector<TVariant>& values) {
  // Values are applied by field position. Values beyond the field count are ignored, and Empty
  // values leave their field unchanged.
  for (size_t i = 0; i < values.size() && int(i) < fields_.Count(); ++i) {
    if (!values[i].IsEmpty()) fields_[int(i)].SetValue(values[i]);
  }
}

void TDataSet::AppendRecord(const std::vector<TVariant>& values) {
  Append();
  SetFields(values);
  Post();
}

void TDataSet::InsertRecord(const std::vector<TVariant>& values) {
  Insert();
  SetFields(values);
  Post();
}

// The default refuses with the read-only error.
void TDataSet::InternalAddRecord(TRecordBuffer, bool) { DatabaseError(dbconsts::kDataSetReadOnly); }

void TDataSet::InternalHandleException(const std::exception& error) {
  // With no handler, the error is dropped.
  if (OnHandleException) OnHandleException(error);
}

// ---- searching and filtering ----------------------------------------------------------------

bool TDataSet::Locate(const std::string&, const TVariant&, TLocateOptions) { return false; }

TVariant TDataSet::Lookup(const std::string&, const TVariant&, const std::string&) {
  // The default finds nothing and returns Null.
  return TVariant::Null();
}

bool TDataSet::FindRecord(bool, bool) { return false; }

void TDataSet::SetFiltered(bool value) {
  // On an open dataset, pending edits are settled first; a real change then reapplies by moving to
  // the first record, while setting the same value does not move.
  if (Active()) {
    CheckBrowseMode();
    if (filtered_ != value) {
      filtered_ = value;
      First();
    }
  } else {
    filtered_ = value;
  }
}

void TDataSet::SetFilterText(const std::string& text) {
  // A change moves to the first record only when the dataset is open and filtering is on;
  // otherwise the value is just stored. The options and handler setters below behave the same way.
  if (Active() && filtered_) {
    CheckBrowseMode();
    filterText_ = text;
    First();
  } else {
    filterText_ = text;
  }
}

void TDataSet::SetFilterOptions(TFilterOptions options) {
  if (Active() && filtered_) {
    CheckBrowseMode();
    filterOptions_ = options;
    First();
  } else {
    filterOptions_ = options;
  }
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (Active() && filtered_) {
    CheckBrowseMode();
    onFilterRecord_ = std::move(handler);
    First();
  } else {
    onFilterRecord_ = std::move(handler);
  }
}

}  // namespace hf
