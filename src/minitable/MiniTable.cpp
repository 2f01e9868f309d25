/*
 * Presents a flat-file table as a dataset: the engine interface `iface_` holds the cursor and the
 * stored records, and this class copies records between it and the dataset's record buffers. Each
 * buffer holds the record bytes, then calculated fields from recordSize_ + 1, then a tail at
 * PosOffset() with the row ordinal (bytes 0 to 3), the bookmark flag (byte 5) and two record
 * numbers (bytes 8 to 15) that make the bookmark. GetRecord fills buffers and InternalPost copies
 * them back. Filters run as callbacks from the engine into FilterBufferTest, and master-detail
 * links become key ranges on the current index.
 */
#include "minitable/MiniTable.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "dataset/DbCommon.h"
#include "dataset/DbConsts.h"
#include "minitable/usMiniTbConst.h"
#include "platform/ByteOrder.h"

namespace hf {

namespace {

// Maps an engine field type code to a dataset field type. The float and real codes both become
// ftFloat, and an unknown code gives ftUnknown.
TFieldType FieldTypeOfCode(char code) {
  switch (code) {
    case kMtBoolean: return ftBoolean;
    case kMtCurrency: return ftCurrency;
    case kMtDateTime: return ftDateTime;
    case kMtFloat:
    case kMtReal: return ftFloat;
    case kMtInteger: return ftInteger;
    case kMtString: return ftString;
    case kMtAutoInc: return ftAutoInc;
    case kMtBlob: return ftBlob;
    case kMtGraphic: return ftGraphic;
    case kMtMemo: return ftMemo;
    case kMtFmtMemo: return ftFmtMemo;
    default: return ftUnknown;
  }
}

// Lists the states in which SetFieldData accepts a write. These include dsSetKey for range keys,
// dsCalcFields, and dsFilter, which Locate and Lookup use to fill filterBuf_.
bool IsEditState(TDataSetState s) {
  return s == dsEdit || s == dsInsert || s == dsSetKey || s == dsCalcFields || s == dsFilter ||
         s == dsNewValue || s == dsInternalCalc;
}

}  // namespace

// ---- blob stream ----------------------------------------------------------------------------

// A stream over one memo field of the active record, through the engine's memo cache entry. The
// value reaches the memo file when the record is posted.
class TMiniTable::TBlobStream : public TStream {
 public:
  // Checks in turn: the state, that a buffer exists, that the field is stored, that the memo value
  // can be loaded, and, for writing, that the field and state allow it.
  TBlobStream(TMiniTable& table, TField& field, TBlobStreamMode mode)
      : table_(table), field_(field) {
    if (table.State() == dsFilter) DatabaseError(kSmtBlobFilterMode);
    TRecordBuffer buf = table.StateBuffer();
    if (!buf || field.FieldNo() <= 0) DatabaseError(kSmtBlobNoAccess);
    // An inserted record has no stored record number yet, so -1 is passed. Otherwise the buffer's
    // first bookmark record number is used.
    const int32_t recNo = table.State() == dsInsert ? -1 : table.BookmarkRecNo(buf, 0);
    try {
      // A value written whole is not read first.
      blob_ = mode == bmWrite ? table.iface_.GetBlobForWrite(field.FieldNo() - 1, buf, recNo)
                              : table.iface_.GetBlob(field.FieldNo() - 1, buf, recNo);
    } catch (const std::exception&) {
      blob_ = nullptr;
    }
    if (!blob_) DatabaseError(kSmtBlobNoAccess);
    // These checks run only while the cached value is still unchanged. Once the edit has written
    // the value, a later write or read-write stream on it skips them.
    if (mode != bmRead && blob_->GetState() != TBlob::kChanged) {
      if (field.ReadOnly()) DatabaseError(FormatMsg(kSmtFieldReadOnly, {field.DisplayName()}));
      if (table.State() != dsEdit && table.State() != dsInsert) DatabaseError(kSmtNotEditing);
    }
    // A write stream starts from an empty value and counts as written at once. Its destructor then
    // reports a change even when nothing is written.
    if (mode == bmWrite) {
      blob_->Truncate();
      written_ = true;
    }
  }
  // Leaves the emptied value without the field-change event of a written stream (the caller
  // reports the change itself).
  void Discard() { written_ = false; }
  // DataEvent errors are passed to InternalHandleException so that no exception leaves the
  // destructor.
  ~TBlobStream() override {
    if (!written_) return;
    try {
      table_.DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&field_));
    } catch (const std::exception& e) {
      table_.InternalHandleException(e);
    }
  }
  // The memo interface takes an int32 count, so count is capped at INT32_MAX. The position
  // advances by the bytes actually read, so a read at the end returns 0 and leaves pos_ unchanged.
  int64_t Read(void* buffer, int64_t count) override {
    int32_t n = blob_->Read(pos_, buffer, int32_t(std::min<int64_t>(count, INT32_MAX)));
    pos_ += n;
    return n;
  }
  int64_t Write(const void* buffer, int64_t count) override {
    blob_->Write(pos_, buffer, int32_t(std::min<int64_t>(count, INT32_MAX)));
    pos_ += count;
    written_ = true;
    return count;
  }
  // soEnd is measured from the memo's current size. A negative result clamps to 0, so Seek(-10,
  // soBeginning) returns 0. A position past the end is kept as it is.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : blob_->Size();
    pos_ = std::max<int64_t>(0, base + offset);
    return pos_;
  }

 private:
  TMiniTable& table_;
  TField& field_;
  // Points into the engine's memo cache. This class never frees it.
  TBlob* blob_ = nullptr;
  int64_t pos_ = 0;
  bool written_ = false;
};

// ---- construction and properties ------------------------------------------------------------

TMiniTable::TMiniTable(FileSystem& fs)
    : fs_(fs), iface_(fs), exprFilter_(*this), masterLink_(this) {
  // A change in the master applies a key range built from the master's values, and disabling the
  // master cancels that range.
  masterLink_.OnMasterChange = [this] { MasterChanged(); };
  masterLink_.OnMasterDisable = [this] { MasterDisabled(); };
}

// Any failure from Close is dropped here, and the master link is detached afterwards.
TMiniTable::~TMiniTable() {
  try {
    Close();
  } catch (...) {
  }
  masterLink_.SetDataSource(nullptr);
}

void TMiniTable::SetReadOnly(bool value) {
  CheckInactive();
  readOnly_ = value;
}

void TMiniTable::SetTableName(const std::string& value) {
  CheckInactive();
  // Index names belong to one table, so a new table name clears the chosen index. The field
  // definitions are then marked as out of date.
  if (value != tableName_) indexName_.clear();
  tableName_ = value;
  SetFieldDefsUpdated(false);
}

void TMiniTable::SetMasterSource(TDataSource* source) {
  // Refuses a master source that this table is already linked to, so the data link cannot become
  // circular.
  if (source && IsLinkedTo(source)) DatabaseError(kSmtCircularDataLink);
  masterLink_.SetDataSource(source);
}

// ---- opening --------------------------------------------------------------------------------

void TMiniTable::InternalInitFieldDefs() {
  // When the table is closed, it is opened briefly, read-only with sharing allowed, just to read
  // field descriptions. If that open fails, the method returns and leaves the current definitions
  // untouched.
  const bool wasOpen = iface_.IsOpen();
  if (!wasOpen) {
    if (iface_.Open(tableName_, kFmOpenRead | kFmShareDenyNone, 0) < 0) return;
  }
  TFieldDefs& defs = FieldDefList();
  defs.Clear();
  for (int32_t f = 0; f < iface_.FieldCount(); ++f) {
    const MtFieldDesc& d = iface_.Field(f);
    TFieldType t = FieldTypeOfCode(d.type);
    // A stored string size includes its zero terminator (SetFieldData forces the last byte to 0),
    // so size 11 gives a string field of 10 characters.
    defs.Add(Trim(d.name), t, t == ftString ? d.size - 1 : 0);
  }
  // Closes only a file this method opened itself.
  if (!wasOpen) iface_.Close();
}

void TMiniTable::InternalOpen() {
  // A cached Locate plan holds field pointers and numbers from the previous open, so it is
  // dropped.
  locatePlan_.reset();
  if (!fs_.Exists(tableName_)) {
    // In a folder that cannot be read the table may well be there: that folder is the reason.
    const std::string folder = FolderOfPath(tableName_);
    if (fs_.IsDirectory(folder)) {
      try {
        fs_.List(folder);
      } catch (const FileError&) {
        DatabaseError(kSmtFolderUnreadable + folder);
      }
    }
    DatabaseError(kSmtFileNotFound + tableName_);
  }
  // Both modes deny other writers. Only the access requested differs.
  int32_t mode = readOnly_ ? (kFmOpenRead | kFmShareDenyWrite) : (kFmOpenReadWrite | kFmShareDenyWrite);
  writable_ = !readOnly_;
  int32_t code = iface_.Open(tableName_, mode, OpenRetryCount);
  if (code < 0) DatabaseError(OpenFailedText(tableName_, code));
  cursorOpen_ = true;
  // marker_ 1 means the engine cursor sits on the first record and the next gmNext fetch reads it
  // without moving. 2 means the same at the last record for gmPrior.
  marker_ = 1;
  recordSize_ = iface_.RecordSize();
  InternalInitFieldDefs();
  CreateFields();
  BindFields(true);
  CheckPersistentFields();
  // The filter, key-range and old-value buffers have full dataset buffer size, because field
  // access reaches them through StateBuffer.
  filterBuf_.assign(size_t(BufferSize()), 0);
  lowKeyBuf_.assign(size_t(BufferSize()), 0);
  highKeyBuf_.assign(size_t(BufferSize()), 0);
  oldBuf_.assign(size_t(BufferSize()), 0);
  // The engine calls these tests for each record it considers while filtering. The first runs the
  // filter expression and the second runs the OnFilterRecord handler.
  iface_.SetFilterTests([this](const uint8_t* rec) { return FilterBufferTest(rec, true); },
                        [this](const uint8_t* rec) { return FilterBufferTest(rec, false); });
  hasOnFilter_ = static_cast<bool>(OnFilterRecord());
  // The filter is not applied until the first fetch, in GetRecord, after fields and index are set
  // up.
  filterOnFirstFetch_ = Filtered();
  UpdateIndexDefs();
  savedPos_ = -1;
  // Opens on the stored index name, or on index 0 when none is set. An unknown name raises an
  // error.
  if (!indexName_.empty()) {
    int32_t i = iface_.IndexNumber(indexName_);
    if (i < 0) DatabaseError(indexName_ + kSmtNotValidIndexName);
    iface_.SetIndex(i);
  } else {
    iface_.SetIndex(0);
  }
}

void TMiniTable::InternalClose() {
  locatePlan_.reset();
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  // A write that fails while the table closes is raised once the dataset is closed all the same.
  std::exception_ptr failure;
  if (cursorOpen_) {
    try {
      iface_.Close();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  cursorOpen_ = false;
  exprFilter_.Activate(false);
  exprActive_ = false;
  // The callbacks capture this table, so they are removed from the engine along with the buffers.
  iface_.SetFilterTests(nullptr, nullptr);
  filterBuf_.clear();
  lowKeyBuf_.clear();
  highKeyBuf_.clear();
  oldBuf_.clear();
  savedPos_ = -1;
  if (failure) std::rethrow_exception(failure);
}

// Checks that each stored persistent field still matches the file's field at its number, with
// names compared case-insensitively. It then copies the file's field attributes onto the field:
// attribute 0 marks the field required if its text is non-empty, 1 is the default expression, and
// 2 and 3 are the minimum and maximum for integer and float fields. Autoincrement fields are made
// read-only.
void TMiniTable::CheckPersistentFields() {
  for (int i = 0; i < Fields().Count(); ++i) {
    TField& field = Fields()[i];
    if (field.FieldNo() <= 0) continue;
    const int32_t f = field.FieldNo() - 1;
    const MtFieldDesc& d = iface_.Field(f);
    if (!SameText(field.FieldName(), d.name)) {
      DatabaseError(std::string(kSmtFieldNameMismatch) +
                    FormatMsg(kSmtPersistentField, {field.FieldName(), d.name}));
    }
    if (d.type == kMtAutoInc) field.SetReadOnly(true);
    try {
      if (iface_.AttributePresent(f, 0) && !iface_.AttributeText(f, 0).empty()) field.SetRequired(true);
      if (iface_.AttributePresent(f, 1)) field.SetDefaultExpression(iface_.AttributeText(f, 1));
      for (int attr = 2; attr <= 3; ++attr) {
        if (!iface_.AttributePresent(f, attr)) continue;
        std::string text = iface_.AttributeText(f, attr);
        if (auto* fi = dynamic_cast<TIntegerField*>(&field)) {
          (attr == 2 ? fi->MinValue : fi->MaxValue) = StrToInt(text);
        } else if (auto* ff = dynamic_cast<TFloatField*>(&field)) {
          (attr == 2 ? ff->MinValue : ff->MaxValue) = StrToFloat(text);
        }
      }
    } catch (const std::exception&) {
      // A conversion error stops this field's attribute checks.
    }
  }
}

// Writes each field's default expression into rec through the engine's text conversion. Both new
// records and Locate/Lookup search buffers start from these defaults.
void TMiniTable::ApplyDefaults(uint8_t* rec) {
  for (int i = 0; i < Fields().Count(); ++i) {
    TField& field = Fields()[i];
    if (field.FieldNo() <= 0 || field.DefaultExpression().empty()) continue;
    iface_.TextToFieldValue(field.FieldNo() - 1, field.DefaultExpression(), rec);
  }
}

// Rebuilds the dataset index list from the engine. Key field names are joined with ';' in key
// order, for example "NAME;CITY", and the engine's primary, descending and case-insensitive flags
// are mapped onto the options.
void TMiniTable::UpdateIndexDefs() {
  IndexDefs().Clear();
  if (!iface_.IsOpen()) return;
  for (int32_t i = 0; i < iface_.IndexCount(); ++i) {
    const MtIndexDesc& d = iface_.Index(i);
    std::string fields;
    for (int k = 0; k < d.keyCount; ++k) {
      if (k) fields += ';';
      fields += Trim(iface_.Field(d.keyFields[size_t(k)]).name);
    }
    TIndexOptions opts;
    if (d.options & kIxPrimary) opts.Include(ixPrimary);
    if (d.options & kIxDescending) opts.Include(ixDescending);
    if (d.options & kIxCaseInsensitive) opts.Include(ixCaseInsensitive);
    IndexDefs().Add(d.name, fields, opts);
  }
}

std::string TMiniTable::IndexName() {
  // While open, the name is read from the engine, so it follows index changes made through other
  // paths.
  if (Active() && iface_.IsOpen()) indexName_ = iface_.Index(iface_.CurrentIndex()).name;
  return indexName_;
}

void TMiniTable::SetIndexName(const std::string& value) {
  indexName_ = value;
  if (!Active()) return;
  CheckBrowseMode();
  // An empty name selects index 0. After the switch the cursor moves to the first record in the
  // new order.
  int32_t i = value.empty() ? 0 : iface_.IndexNumber(value);
  if (i < 0) DatabaseError(value + kSmtNotValidIndexName);
  iface_.SetIndex(i);
  First();
}

// ---- record buffers -------------------------------------------------------------------------

std::unique_ptr<uint8_t[]> TMiniTable::AllocRecordBuffer() {
  // The array form of make_unique value-initialises the bytes, so a new buffer starts all zero.
  return std::make_unique<uint8_t[]>(size_t(BufferSize()));
}

int32_t TMiniTable::BufPos(TRecordBuffer b) const { return GetI32(b + PosOffset()); }
// The ordinal may be left as kPosPending after a Locate through another index. It is then looked
// up from the record number and stored in the buffer, so the lookup runs only once per buffer.
int32_t TMiniTable::ResolvedBufPos(TRecordBuffer b) {
  int32_t pos = BufPos(b);
  if (pos == kPosPending) {
    pos = iface_.OrdinalOf(BookmarkRecNo(b, 0));
    SetBufPos(b, pos);
  }
  return pos;
}
void TMiniTable::SetBufPos(TRecordBuffer b, int32_t pos) { PutI32(b + PosOffset(), pos); }
int32_t TMiniTable::BookmarkRecNo(TRecordBuffer b, int which) const {
  return GetI32(b + PosOffset() + 8 + 4 * which);
}

void TMiniTable::GetBookmarkData(TRecordBuffer buffer, TBookmark& bookmark) {
  // The bookmark is the 8 bytes at PosOffset() + 8, holding two int32 record numbers. Bookmarks
  // shorter than 8 bytes are ignored by the setter.
  bookmark.assign(buffer + PosOffset() + 8, buffer + PosOffset() + 16);
}
void TMiniTable::SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) {
  if (bookmark.size() >= 8) std::memcpy(buffer + PosOffset() + 8, bookmark.data(), 8);
}
TBookmarkFlag TMiniTable::GetBookmarkFlag(TRecordBuffer buffer) {
  return TBookmarkFlag(buffer[PosOffset() + 5]);
}
void TMiniTable::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[PosOffset() + 5] = uint8_t(flag);
}

// Compares only the first record number and returns 0 (same) or 1 (different), never a negative
// value. Two empty bookmarks are equal, and one empty bookmark against a non-empty one gives 1.
int TMiniTable::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() && b.empty()) return 0;
  if (a.size() >= 4 && b.size() >= 4 && GetI32(a.data()) == GetI32(b.data())) return 0;
  return 1;
}

bool TMiniTable::BookmarkValid(const TBookmark& bookmark) {
  CheckActive();
  if (bookmark.size() < 8) return false;
  // Uses the second record number and treats a non-negative ReadScratch result as a stored record.
  return iface_.ReadScratch(GetI32(bookmark.data() + 4)) >= 0;
}

void TMiniTable::InternalGotoBookmark(const TBookmark& bookmark) {
  if (bookmark.size() < 8) DatabaseError(kSmtBookmarkUnavailable);
  int32_t n = GetI32(bookmark.data() + 4);
  // A negative record number leaves the cursor where it is, with no error.
  if (n >= 0 && !iface_.Goto(n)) DatabaseError(kSmtBookmarkUnavailable);
}

void TMiniTable::InternalSetToRecord(TRecordBuffer buffer) {
  int32_t pos = ResolvedBufPos(buffer);
  // Moves the engine to the buffer's ordinal and remembers it as the position that InternalCancel
  // returns to.
  iface_.MoveBy(pos);
  savedPos_ = pos;
}

void TMiniTable::ClearCalcFields(TRecordBuffer buffer) {
  std::memset(buffer + recordSize_ + 1, 0, size_t(CalcFieldsSize()));
}

bool TMiniTable::GetCurrentRecord(TRecordBuffer buffer) {
  if (IsEmpty() || !ActiveBuffer()) return false;
  std::memcpy(buffer, ActiveBuffer(), size_t(BufferSize()));
  return true;
}

// ---- fetching and movement ------------------------------------------------------------------

TGetResult TMiniTable::GetRecord(TRecordBuffer buffer, TGetMode mode, bool /*doCheck*/) {
  // This applies the filter deferred by InternalOpen: the expression is activated, the engine is
  // told which tests to use, and the cursor restarts at the first record that passes.
  if (filterOnFirstFetch_) {
    filterOnFirstFetch_ = false;
    ActivateExpression(true);
    iface_.SetFilterTestsInUse(exprActive_, hasOnFilter_);
    iface_.SetFiltered(true);
    iface_.First();
  }
  switch (mode) {
    case gmNext:
      // After InternalFirst (marker_ 1) the engine is already on the first record, so the first
      // gmNext reads it instead of skipping it. gmPrior works the same way after InternalLast
      // (marker_ 2).
      if (marker_ != 1) {
        iface_.Next();
        if (iface_.Eof()) return grEOF;
      }
      // A negative current record number means there is no record at all, for example in an empty
      // or fully filtered table.
      if (iface_.CurrentRecNo() < 0) return grEOF;
      break;
    case gmPrior:
      if (marker_ != 2) {
        iface_.Prior();
        if (iface_.Bof()) {
          marker_ = 0;
          return grBOF;
        }
      }
      if (iface_.CurrentRecNo() < 0) return grBOF;
      break;
    case gmCurrent:
      if (iface_.CurrentRecNo() < 0) return grError;
      break;
  }
  iface_.CopyCurrentOut(buffer);
  // Clearing marker_ makes every following fetch move the engine cursor first.
  marker_ = 0;
  // After a Locate through another index the ordinal is found only when it is asked for.
  SetBufPos(buffer, iface_.PositionPending() ? kPosPending : iface_.RecOrdinal());
  EditMark(buffer) = 0;
  SetBookmarkFlag(buffer, bfCurrent);
  // A freshly read record's two bookmark numbers are the same record number.
  PutI32(buffer + PosOffset() + 8, iface_.CurrentRecNo());
  PutI32(buffer + PosOffset() + 12, iface_.CurrentRecNo());
  GetCalcFields(buffer);
  return grOK;
}

void TMiniTable::InternalFirst() {
  // During an insert the dataset positions itself on the new record, so the engine cursor stays
  // where it is.
  if (State() == dsInsert) return;
  iface_.First();
  marker_ = 1;
}

void TMiniTable::InternalLast() {
  if (State() == dsInsert) return;
  iface_.Last();
  marker_ = 2;
}

int TMiniTable::GetRecNo() {
  // An empty dataset (both Bof and Eof) has no row number. Otherwise the active buffer's ordinal
  // is resolved if it is still pending.
  if (Bof() && Eof()) return -1;
  TRecordBuffer b = ActiveBuffer();
  return b ? ResolvedBufPos(b) : -1;
}

// Moves relative to the current row, so going from row 3 to row 7 calls MoveBy(4).
void TMiniTable::SetRecNoImpl(int value) { MoveBy(value - RecNo()); }

int TMiniTable::GetRecordCount() { return Active() ? iface_.RecordCount() : -1; }

bool TMiniTable::GetCanModify() {
  // Records the current ordinal as the position InternalCancel returns to. The dataset asks this
  // before an edit begins.
  savedPos_ = iface_.RecOrdinal();
  return writable_ && !readOnly_;
}

// ---- editing --------------------------------------------------------------------------------

void TMiniTable::InternalInitRecord(TRecordBuffer buffer) {
  // Clears only the record bytes, not the calculated fields or the tail. Position -1 marks a
  // record that is not stored yet, and defaults are applied after the engine has prepared its
  // new-record state.
  std::memset(buffer, 0, size_t(recordSize_));
  iface_.InitNewRecord();
  SetBufPos(buffer, -1);
  ApplyDefaults(buffer);
}

void TMiniTable::InternalEdit() {
  // The edit mark is 1 while the record is being edited and 2 after it is deleted. Any non-zero
  // mark refuses a new edit.
  if (EditMark(ActiveBuffer()) != 0) DatabaseError(kSmtRecordLocked);
  iface_.BeginEdit();
  EditMark(ActiveBuffer()) = 1;
}

void TMiniTable::InternalPost() {
  TRecordBuffer b = ActiveBuffer();
  // The buffer goes into the engine first. Edit state then updates the stored record, and any
  // other state inserts a new one.
  iface_.CopyCurrentIn(b);
  if (State() == dsEdit) {
    iface_.PostChange();
  } else {
    iface_.Insert();
  }
  EditMark(b) = 0;
}

void TMiniTable::InternalAddRecord(TRecordBuffer buffer, bool /*append*/) {
  // The append flag is not used, so adding and inserting take the same engine path.
  iface_.CopyCurrentIn(buffer);
  iface_.Insert();
}

void TMiniTable::InternalDelete() {
  // Engine errors are raised again as dataset errors that carry the same message.
  try {
    iface_.DeleteCurrent();
  } catch (const EMTBError& e) {
    DatabaseError(e.what());
  }
  EditMark(ActiveBuffer()) = 2;
}

void TMiniTable::InternalCancel() {
  // A memo value written during the edit is dropped with it, not kept for the next post.
  iface_.ResetBlobs();
  // Returns the engine cursor to the position remembered by GetCanModify or InternalSetToRecord.
  iface_.MoveBy(savedPos_);
  if (ActiveBuffer()) EditMark(ActiveBuffer()) = 0;
}

// ---- field values ---------------------------------------------------------------------------

TRecordBuffer TMiniTable::StateBuffer() {
  // Picks the buffer that field access works on. Browsing an empty dataset gives null, so every
  // field reads as no data. dsSetKey uses the high or low range key depending on highKey_.
  switch (State()) {
    case dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
    case dsSetKey: return highKey_ ? highKeyBuf_.data() : lowKeyBuf_.data();
    case dsCalcFields: return CalcBuffer();
    case dsFilter: return filterBuf_.data();
    case dsOldValue: return oldBuf_.data();
    default: return ActiveBuffer();
  }
}

bool TMiniTable::GetFieldData(TField& field, void* buffer) {
  TRecordBuffer rec = StateBuffer();
  if (!rec) return false;
  // Fields without a file field number are calculated fields, stored after the record bytes.
  if (field.FieldNo() <= 0) return GetCalcFieldData(field, rec + recordSize_ + 1, buffer);
  const MtFieldDesc& d = iface_.Field(field.FieldNo() - 1);
  if (IsMemoType(d.type) && (State() == dsEdit || State() == dsInsert) && rec == ActiveBuffer()) {
    // A value written since the edit began is in the memo cache until the post.
    for (const TBlob& b : iface_.Engine().Blobs()) {
      // While editing the active buffer, a memo written in this edit counts as present only if its
      // new size is non-zero. The stored presence flag is ignored then.
      if (b.Field() == d.number && b.GetState() == TBlob::kChanged) return b.Size() > 0;
    }
  }
  // The presence flag of each field sits at the record byte indexed by the field's number.
  if (rec[d.number] == kMtFlagNull) return false;
  if (!buffer) return true;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  // The output is zeroed first, so a stored value shorter than DataSize is padded with zeros.
  std::memset(out, 0, size_t(field.DataSize()));
  switch (field.DataType()) {
    case ftString: std::memcpy(out, rec + d.offset, size_t(std::min<int>(d.size, field.DataSize()))); break;
    case ftDate:
    case ftTime:
    case ftDateTime: {
      // Stored dates are doubles. ftDate returns the day count and ftTime returns the time-of-day
      // milliseconds, each as an int32. ftDateTime returns milliseconds as a double.
      TTimeStamp ts = DateTimeToTimeStamp(GetFieldDouble(rec, d));
      if (field.DataType() == ftDate) {
        PutI32(out, ts.Date);
      } else if (field.DataType() == ftTime) {
        PutI32(out, ts.Time);
      } else {
        PutF64(out, TimeStampToMSecs(ts));
      }
      break;
    }
    case ftFloat:
      // A 6-byte real field is widened to a double. Every other type is copied raw, up to the
      // smaller of the stored size and DataSize.
      if (d.type == kMtReal) {
        PutF64(out, GetFieldDouble(rec, d));
        break;
      }
      [[fallthrough]];
    default:
      std::memcpy(out, rec + d.offset, size_t(std::min<int>(d.size, field.DataSize())));
      break;
  }
  return true;
}

void TMiniTable::SetFieldData(TField& field, const void* buffer) {
  const TDataSetState st = State();
  if (!IsEditState(st)) DatabaseError(kSmtNotEditing);
  // When setting range keys, only fields of the current index may be written, unless that index
  // has no key fields.
  if (st == dsSetKey &&
      (field.FieldNo() <= 0 || (iface_.Index(iface_.CurrentIndex()).keyCount > 0 && !GetIsIndexField(field)))) {
    DatabaseError(FormatMsg(kSmtFieldNotIndexed, {field.DisplayName()}));
  }
  TRecordBuffer rec = StateBuffer();
  if (!rec) DatabaseError(kSmtNotEditing);
  if (field.FieldNo() <= 0) {
    SetCalcFieldData(field, rec + recordSize_ + 1, buffer);
  } else {
    // During calculated-field computation only calculated fields may be set.
    if (st == dsCalcFields) DatabaseError(kSmtNotEditing);
    field.Validate(buffer);
    const MtFieldDesc& d = iface_.Field(field.FieldNo() - 1);
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    // Both a null pointer and an empty string store null.
    if (!in || (field.DataType() == ftString && in[0] == 0)) {
      if (IsMemoType(d.type) && (st == dsEdit || st == dsInsert) && rec == ActiveBuffer()) {
        // A value written since the edit began is dropped as well; the post frees the stored
        // chain. A value that cannot be loaded has nothing written to drop.
        try {
          TBlobStream(*this, field, bmWrite).Discard();
        } catch (const EDatabaseError&) {
        }
      }
      SetFieldNull(rec, d);
    } else {
      switch (field.DataType()) {
        case ftDate: {
          // A date value keeps the day count with time 0. A time value is placed on day
          // kDateDelta.
          TTimeStamp ts{0, GetI32(in)};
          SetFieldDouble(rec, d, TimeStampToDateTime(ts));
          break;
        }
        case ftTime: {
          TTimeStamp ts{GetI32(in), kDateDelta};
          SetFieldDouble(rec, d, TimeStampToDateTime(ts));
          break;
        }
        case ftDateTime: {
          TTimeStamp ts;
          MSecsToTimeStamp(GetF64(in), ts);  // an invalid stamp stays day 0, time 0
          SetFieldDouble(rec, d, TimeStampToDateTime(ts));
          break;
        }
        case ftFloat:
          if (d.type == kMtReal) {
            // SetFieldDouble returns false when the value does not fit a 6-byte real, and the
            // error names the value and the field.
            if (!SetFieldDouble(rec, d, GetF64(in))) {
              DatabaseErrorFmt(dbconsts::kInvalidFloatValue, {FloatToStr(GetF64(in)), field.DisplayName()});
            }
            break;
          }
          [[fallthrough]];
        default:
          std::memcpy(rec + d.offset, in, size_t(std::min<int>(d.size, field.DataSize())));
          // The last byte always holds the terminator, so text as long as the stored size is cut
          // by one character.
          if (d.type == kMtString) rec[d.offset + d.size - 1] = 0;
          rec[d.number] = kMtFlagPresent;
          break;
      }
    }
  }
  // Each change made outside calculated-field computation is reported to the dataset's
  // field-change event.
  if (st != dsCalcFields) DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&field));
}

TVariant TMiniTable::GetStateFieldValue(TDataSetState state, TField& field) {
  // The old-value buffer is refilled from the engine's current record first, so the old value is
  // the stored one, not the edited buffer.
  if (state == dsOldValue && iface_.IsOpen()) iface_.CopyCurrentOut(oldBuf_.data());
  return TDataSet::GetStateFieldValue(state, field);
}

bool TMiniTable::GetIsIndexField(TField& field) {
  if (!iface_.IsOpen()) return false;
  const MtIndexDesc& d = iface_.Index(iface_.CurrentIndex());
  std::string names;
  // Joins the current index's key field names, upper-cased and each followed by ';'. The field
  // counts as indexed when its upper-cased name occurs anywhere in that text.
  for (int k = 0; k < d.keyCount; ++k) names += UpperCase(Trim(iface_.Field(d.keyFields[size_t(k)]).name)) + ";";
  return names.find(UpperCase(field.FieldName())) != std::string::npos;
}

std::unique_ptr<TStream> TMiniTable::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  return std::make_unique<TBlobStream>(*this, field, mode);
}

// ---- ranges ---------------------------------------------------------------------------------

void TMiniTable::SetRangeFromStrings(const std::vector<std::string>& low, int lowLast,
                                     const std::vector<std::string>& high, int highLast) {
  // Writes the texts into the low and then the high key buffer through the key fields in dsSetKey
  // state, filling keys 0 to last from each list. The engine range itself is then set from the
  // texts, and the cursor moves to the first record in range.
  CheckBrowseMode();
  const MtIndexDesc& d = iface_.Index(iface_.CurrentIndex());
  // The key buffers follow the texts; a text that does not convert is left to the engine's
  // message below.
  TDataSetState saved = SetTempState(dsSetKey);
  for (int end = 0; end < 2; ++end) {
    highKey_ = end == 1;
    const auto& texts = end == 0 ? low : high;
    const int last = end == 0 ? lowLast : highLast;
    // Each key buffer is cleared first, so key fields beyond last stay zero.
    std::fill(StateBuffer(), StateBuffer() + BufferSize(), 0);
    for (int k = 0; k < d.keyCount && k <= last && k < int(texts.size()); ++k) {
      TField* f = Fields().FieldByNumber(d.keyFields[size_t(k)] + 1);
      if (!f) continue;
      try {
        f->SetAsString(texts[size_t(k)]);
      } catch (const std::exception&) {
      }
    }
  }
  highKey_ = false;
  RestoreState(saved);
  iface_.SetRange(low, lowLast, high, highLast);
  First();
}

void TMiniTable::CancelRange() {
  // Leaves dsSetKey without applying the key, so CheckBrowseMode does not post it.
  if (State() == dsSetKey) SetState(dsBrowse);
  CheckBrowseMode();
  iface_.CancelRange();
  First();
}

void TMiniTable::EmptyTable() {
  CheckBrowseMode();
  iface_.EmptyTable();
  First();
}

// ---- locate and lookup ----------------------------------------------------------------------

int TMiniTable::ChooseIndex(std::vector<int32_t>& fields, bool caseInsensitive) const {
  // Scans from the highest index number down to 0, so a later index wins a tie. An index qualifies
  // when it has the same case option and its leading key fields are the same set as fields.
  for (int32_t i = iface_.IndexCount() - 1; i >= 0; --i) {
    const MtIndexDesc& d = iface_.Index(i);
    if (d.IsCaseInsensitive() != caseInsensitive || d.keyCount < int(fields.size())) continue;
    std::vector<int32_t> lead(d.keyFields.begin(), d.keyFields.begin() + fields.size());
    std::vector<int32_t> a = lead, b = fields;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a == b) {
      // For example fields {3, 1} against key fields [1, 3, 5] match on the lead [1, 3], and
      // fields becomes [1, 3].
      fields = lead;  // the index's order
      return i;
    }
  }
  return -1;
}

void TMiniTable::PrepareSearch(const std::vector<TField*>& fields, const TVariant& values) {
  // The search record starts zeroed with defaults applied. The caller holds dsFilter, so SetValue
  // writes into filterBuf_. A single field takes a scalar value, and otherwise element i goes to
  // field i.
  std::fill(filterBuf_.begin(), filterBuf_.end(), 0);
  ApplyDefaults(filterBuf_.data());
  if (fields.size() == 1 && !values.IsArray()) {
    fields[0]->SetValue(values);
  } else {
    for (size_t i = 0; i < fields.size(); ++i) fields[i]->SetValue(values[i]);
  }
}

const TMiniTable::LocatePlan& TMiniTable::PlanLocate(const std::string& keyFields,
                                                     bool caseInsensitive, bool partialKey) {
  // The plan is reused only for the same field list and the same two options.
  if (locatePlan_ && locatePlan_->keyFields == keyFields &&
      locatePlan_->caseInsensitive == caseInsensitive && locatePlan_->partialKey == partialKey) {
    return *locatePlan_;
  }
  locatePlan_.reset();
  LocatePlan plan;
  plan.keyFields = keyFields;
  plan.caseInsensitive = caseInsensitive;
  plan.partialKey = partialKey;
  plan.fields = GetFieldList(keyFields);
  for (TField* f : plan.fields) {
    if (f->FieldKind() != fkData || f->FieldNo() <= 0) DatabaseError(f->FieldName() + kSmtNotValidLocateField);
    plan.numbers.push_back(f->FieldNo() - 1);
  }
  plan.ordered = plan.numbers;
  plan.index = ChooseIndex(plan.ordered, caseInsensitive);
  // A partial key cannot use a descending index. The reset on the next line is needed because
  // ChooseIndex has already rewritten ordered into that index's order.
  if (plan.index >= 0 && partialKey && iface_.Index(plan.index).IsDescending()) plan.index = -1;
  if (plan.index < 0) plan.ordered = plan.numbers;
  locatePlan_ = std::move(plan);
  return *locatePlan_;
}

bool TMiniTable::Locate(const std::string& keyFields, const TVariant& keyValues,
                        TLocateOptions options) {
  CheckBrowseMode();
  CursorPosChanged();
  const bool ci = options.Contains(loCaseInsensitive);
  // Copied: an event handler that closes the table drops the table's plan.
  const LocatePlan& plan = PlanLocate(keyFields, ci, options.Contains(loPartialKey));
  const std::vector<TField*> fields = plan.fields;
  const std::vector<int32_t> numbers = plan.numbers;
  std::vector<int32_t> ordered = plan.ordered;
  int index = plan.index;
  TDataSetState saved = SetTempState(dsFilter);
  int32_t partial = 0;
  try {
    PrepareSearch(fields, keyValues);
    if (options.Contains(loPartialKey) && fields.back()->DataType() == ftString) {
      // The partial length is the text length of the last key field, and applies only when that
      // field is a string.
      partial = int32_t(fields.back()->AsString().size());
    }
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  // The partial field must stay last: the index's order would move it.
  if (index >= 0 && partial > 0 && ordered.back() != numbers.back()) index = -1;
  if (index < 0) ordered = numbers;
  DoBeforeScroll();
  // Without a usable index, the fields are matched in the caller's order. A match triggers a
  // resync that centres the found record.
  bool found = iface_.Locate(ordered, filterBuf_.data(), true, ci, partial, index);
  if (found) {
    Resync({rmExact, rmCenter});
    DoAfterScroll();
  }
  return found;
}

TVariant TMiniTable::Lookup(const std::string& keyFields, const TVariant& keyValues,
                            const std::string& resultFields) {
  CheckBrowseMode();
  CursorPosChanged();
  std::vector<TField*> fields = GetFieldList(keyFields);
  std::vector<int32_t> numbers;
  for (TField* f : fields) {
    if (f->FieldKind() != fkData || f->FieldNo() <= 0) DatabaseError(f->FieldName() + kSmtNotValidLocateField);
    numbers.push_back(f->FieldNo() - 1);
  }
  TDataSetState saved = SetTempState(dsFilter);
  try {
    PrepareSearch(fields, keyValues);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  // Only case-sensitive indexes are considered for a lookup.
  int index = ChooseIndex(numbers, false);
  if (index < 0) {
    numbers.clear();
    for (TField* f : fields) numbers.push_back(f->FieldNo() - 1);
  }
  // When no record matches, the result is null. The cursor is never resynchronised here, unlike
  // Locate, and the results are read from filterBuf_ under dsFilter after its calculated fields
  // are computed.
  if (!iface_.Locate(numbers, filterBuf_.data(), false, false, 0, index)) return TVariant::Null();
  GetCalcFields(filterBuf_.data());
  saved = SetTempState(dsFilter);
  TVariant result;
  try {
    result = FieldValues(resultFields);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return result;
}

// ---- filtering ------------------------------------------------------------------------------

bool TMiniTable::FilterBufferTest(const uint8_t* rec, bool expression) {
  TDataSetState saved = SetTempState(dsFilter);
  std::fill(filterBuf_.begin(), filterBuf_.end(), 0);
  // The record is copied into a zeroed filter buffer, so calculated fields and the tail start
  // empty for each test.
  std::memcpy(filterBuf_.data(), rec, size_t(recordSize_));
  // An expression test rejects by default and a handler test accepts by default. If either raises
  // an exception, the exception is handled and the value held at that point is returned.
  bool accept = expression ? false : true;
  try {
    if (expression) {
      accept = exprFilter_.Evaluate();
    } else if (OnFilterRecord()) {
      OnFilterRecord()(*this, accept);
    }
  } catch (const std::exception& e) {
    InternalHandleException(e);
  }
  RestoreState(saved);
  return accept;
}

void TMiniTable::ActivateExpression(bool on) {
  // exprActive_ stays false if Activate throws, so the engine is never told to use a failed
  // expression.
  exprActive_ = false;
  exprFilter_.Activate(on);
  exprActive_ = exprFilter_.Active();
}

void TMiniTable::RefreshEngineFilter() {
  // Filtering is switched off before the tests change and switched back on only if an expression
  // or a handler remains.
  iface_.SetFiltered(false);
  iface_.SetFilterTestsInUse(exprActive_, hasOnFilter_);
  if (exprActive_ || hasOnFilter_) iface_.SetFiltered(true);
}

void TMiniTable::SetFiltered(bool value) {
  // While closed, only the setting is stored, and the first fetch applies it. While open, the
  // cursor moves to the first record even when the value is unchanged.
  if (!Active()) {
    FilteredRef() = value;
    return;
  }
  CheckBrowseMode();
  if (value != Filtered()) {
    ActivateExpression(value);
    iface_.SetFilterTestsInUse(exprActive_, hasOnFilter_);
    iface_.SetFiltered(value);
    FilteredRef() = value;
  }
  First();
}

void TMiniTable::SetFilterText(const std::string& text) {
  if (!(Active() && Filtered())) {
    FilterTextRef() = text;
    return;
  }
  CheckBrowseMode();
  if (text != Filter()) {
    std::string previous = Filter();
    FilterTextRef() = text;
    // If the new text fails to activate, the previous text is restored and reactivated, the engine
    // filter is refreshed, and the error is raised.
    try {
      ActivateExpression(true);
    } catch (...) {
      FilterTextRef() = previous;
      try {
        ActivateExpression(true);
      } catch (...) {
      }
      RefreshEngineFilter();
      throw;
    }
  }
  RefreshEngineFilter();
  First();
}

void TMiniTable::SetFilterOptions(TFilterOptions options) {
  if (!(Active() && Filtered())) {
    FilterOptionsRef() = options;
    return;
  }
  CheckBrowseMode();
  if (!(options == FilterOptions())) {
    FilterOptionsRef() = options;
    ActivateExpression(true);
    RefreshEngineFilter();
  }
  First();
}

void TMiniTable::SetOnFilterRecord(TFilterRecordEvent handler) {
  // Updated before the Active check, so a handler set while the table is closed is known when the
  // table opens.
  hasOnFilter_ = static_cast<bool>(handler);
  if (!Active()) {
    OnFilterRecordRef() = std::move(handler);
    return;
  }
  CheckBrowseMode();
  OnFilterRecordRef() = std::move(handler);
  // The engine filter is only rebuilt when filtering is on.
  if (Filtered()) {
    iface_.SetFiltered(false);
    iface_.SetFilterTestsInUse(exprActive_, hasOnFilter_);
    iface_.SetFiltered(true);
    First();
  }
}

bool TMiniTable::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  UpdateCursorPos();
  CursorPosChanged();
  // When the dataset is not filtered, the expression is applied only for this search and removed
  // on both success and failure.
  const bool temporary = !Filtered();
  bool found = false;
  try {
    if (temporary) {
      ActivateExpression(true);
      iface_.SetFilterTestsInUse(exprActive_, hasOnFilter_);
      iface_.SetFiltered(true);
    }
    // Restart searches from the first (forward) or last (backward) record, and otherwise the
    // search continues from the current one.
    if (restart && goForward) {
      iface_.First();
    } else if (goForward) {
      iface_.Next();
    } else if (restart) {
      iface_.Last();
    } else {
      iface_.Prior();
    }
    found = iface_.FilterFound();
  } catch (...) {
    if (temporary) {
      iface_.SetFiltered(false);
      ActivateExpression(false);
    }
    throw;
  }
  if (temporary) {
    iface_.SetFiltered(false);
    ActivateExpression(false);
  }
  SetFound(found);
  if (found) {
    Resync({rmExact, rmCenter});
    DoAfterScroll();
  } else {
    Resync({});
  }
  return found;
}

// ---- master and detail ----------------------------------------------------------------------

void TMiniTable::MasterChanged() {
  CheckBrowseMode();
  std::vector<std::string> texts;
  for (TField* f : masterLink_.Fields()) texts.push_back(f->AsString());
  // The master's values serve as both the low and high key, so the range holds only matching
  // records. No master fields give last -1.
  int last = int(texts.size()) - 1;
  SetRangeFromStrings(texts, last, texts, last);
}

void TMiniTable::MasterDisabled() { CancelRange(); }

// A link set up while loading is applied once the table is open and the master link is active.
void TMiniTable::Loaded() {
  if (Active() && MasterSource() && MasterSource()->DataSet() && !MasterFields().empty() &&
      masterLink_.Active()) {
    MasterChanged();
  }
}

void TMiniTable::DoOnNewRecord() {
  if (masterLink_.Active() && !masterLink_.Fields().empty()) {
    const MtIndexDesc& d = iface_.Index(iface_.CurrentIndex());
    const auto& master = masterLink_.Fields();
    for (size_t i = 0; i < master.size(); ++i) {
      // Master field i fills key field i of the current index, so more master fields than key
      // fields is an error.
      if (int(i) >= d.keyCount) {
        DatabaseError(std::string(kSmtMasterDetailError) + master[i]->FieldName() + kSmtNotValidIndexField);
      }
      TField* key = Fields().FieldByNumber(d.keyFields[i] + 1);
      if (key) key->SetValue(master[i]->Value());
    }
  }
  TDataSet::DoOnNewRecord();
}

void TMiniTable::GetDetailLinkFields(std::vector<TField*>& master, std::vector<TField*>& detail) {
  master.clear();
  detail.clear();
  if (MasterSource() && MasterSource()->DataSet() && !MasterFields().empty()) {
    master = MasterSource()->DataSet()->GetFieldList(MasterFields());
  }
  // Detail fields are the current index's key fields in key order, skipping any without a dataset
  // field.
  if (!iface_.IsOpen()) return;
  const MtIndexDesc& d = iface_.Index(iface_.CurrentIndex());
  for (int k = 0; k < d.keyCount; ++k) {
    if (TField* f = Fields().FieldByNumber(d.keyFields[size_t(k)] + 1)) detail.push_back(f);
  }
}

}  // namespace hf
