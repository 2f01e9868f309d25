// A small in-memory dataset for the framework's tests: records in insertion order, filtering by
// OnFilterRecord, Locate and Lookup by walking, memo fields held beside the records. It is the
// reference the dataset contract runs against before any engine does.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dataset/DataSet.h"
#include "dataset/DbConsts.h"
#include "platform/ByteOrder.h"

namespace hf::test {

// Rows live in rows_ in insertion order and survive Close; pos_ indexes rows_ directly, with -1
// meaning before the first row and rows_.size() meaning after the last. Filtering, record numbers,
// Locate and Lookup all walk rows_ and skip rows that Accept rejects.
class MemDataSet : public TDataSet {
 public:
  // A row's id comes from lastId_ when it is posted or added, and is what bookmarks and record
  // buffers carry. Memo bytes stay in blobs; the record data keeps only their presence byte.
  struct Row {
    int32_t id = 0;
    std::vector<uint8_t> data;
    std::map<int, std::string> blobs;  // by field number
  };

  explicit MemDataSet(std::vector<TFieldDef> schema) : schema_(std::move(schema)) {}
  // Close runs here so InternalClose still sees this object's members.
  ~MemDataSet() override { Close(); }

  // GetCanModify answers with the negation of this flag.
  bool ReadOnly = false;
  // Rows survive Close and Open, like a table's file.
  std::vector<Row>& Rows() { return rows_; }

 protected:
  // Record buffer: for each field a presence byte and its native bytes; the calculated area; a
  // 4-byte row id; one bookmark-flag byte.
  std::unique_ptr<uint8_t[]> AllocRecordBuffer() override {
    // The size is recordSize_ + CalcFieldsSize() + 5, so it is only right once InternalOpen has
    // set recordSize_.
    return std::make_unique<uint8_t[]>(size_t(BufferSize()));
  }
  // Only the field area counts here, not the calculated area, id or flag byte.
  int GetRecordSize() override { return recordSize_; }

  void InternalInitFieldDefs() override {
    // The list is cleared first so that each Open rebuilds it from schema_ without duplicate
    // definitions.
    FieldDefList().Clear();
    for (const TFieldDef& d : schema_) FieldDefList().Add(d.Name, d.DataType, d.Size, d.Required);
  }

  void InternalOpen() override {
    InternalInitFieldDefs();
    CreateFields();
    BindFields(true);
    // offsets_ is indexed by field number, so slot 0 stays unused and definition i maps to slot
    // i+1. Example: a field of data size 4 then one of size 2 give offsets 0 and 5 and recordSize_
    // 8, since each slot has one presence byte before its bytes.
    offsets_.assign(size_t(FieldDefList().Count()) + 1, 0);
    int off = 0;
    for (int i = 0; i < FieldDefList().Count(); ++i) {
      offsets_[size_t(i) + 1] = off;
      off += 1 + NativeSize(FieldDefList()[i]);
    }
    recordSize_ = off;
    // These scratch buffers can only be sized after recordSize_ is known.
    filterBuf_.assign(size_t(BufferSize()), 0);
    oldBuf_.assign(size_t(BufferSize()), 0);
    pos_ = -1;
    open_ = true;
  }

  // Rows are kept. Pending memo values from an unposted edit are dropped, and fields are destroyed
  // only when they were created from the definitions.
  void InternalClose() override {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    pending_.clear();
    open_ = false;
  }
  bool IsCursorOpen() override { return open_; }

  // gmNext and gmPrior step past rows the filter rejects. At either end pos_ is parked on a
  // sentinel, so the next step in the other direction starts from the edge. gmCurrent fails when
  // pos_ is on a sentinel or on a row the filter now rejects, and raises only when doCheck is set.
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override {
    int n = int(rows_.size());
    switch (mode) {
      case gmNext: {
        int p = pos_ + 1;
        while (p < n && !Accept(p)) ++p;
        if (p >= n) {
          pos_ = n;
          return grEOF;
        }
        pos_ = p;
        break;
      }
      case gmPrior: {
        // Clamping to n lets a pos_ left past the end still step back onto the last row.
        int p = std::min(pos_, n) - 1;
        while (p >= 0 && !Accept(p)) --p;
        if (p < 0) {
          pos_ = -1;
          return grBOF;
        }
        pos_ = p;
        break;
      }
      case gmCurrent:
        if (pos_ < 0 || pos_ >= n || !Accept(pos_)) {
          if (doCheck) DatabaseError(dbconsts::kRecordNotFound);
          return grError;
        }
        break;
    }
    Fill(buffer, rows_[size_t(pos_)]);
    return grOK;
  }

  // The sentinels make the next gmNext or gmPrior return the first or last accepted row.
  void InternalFirst() override { pos_ = -1; }
  void InternalLast() override { pos_ = int(rows_.size()); }

  // This leaves pos_ at -1 when the buffer's row has been deleted.
  void InternalSetToRecord(TRecordBuffer buffer) override { pos_ = IndexOfId(IdOf(buffer)); }
  void InternalGotoBookmark(const TBookmark& bookmark) override {
    int p = IndexOfId(int32_t(GetU32(bookmark.data())));
    if (p < 0) DatabaseError(dbconsts::kRecordNotFound);
    pos_ = p;
  }
  // The bookmark is 8 bytes; only the first 4 carry the row id and the rest stay zero.
  void GetBookmarkData(TRecordBuffer buffer, TBookmark& bookmark) override {
    bookmark.assign(8, 0);
    PutU32(bookmark.data(), uint32_t(IdOf(buffer)));
  }
  void SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) override {
    std::memcpy(buffer + IdOffset(), bookmark.data(), 4);
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override {
    return TBookmarkFlag(buffer[IdOffset() + 4]);
  }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override {
    buffer[IdOffset() + 4] = uint8_t(flag);
  }
  // A bookmark is valid while its row still exists, whatever position it held before.
  bool BookmarkValid(const TBookmark& b) override {
    return b.size() >= 4 && IndexOfId(int32_t(GetU32(b.data()))) >= 0;
  }
  // Bookmarks order by the rows' present indexes, not by id. Empty bookmarks sort first, and two
  // bookmarks whose rows are gone both map to -1 and compare equal.
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override {
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
    int pa = IndexOfId(int32_t(GetU32(a.data()))), pb = IndexOfId(int32_t(GetU32(b.data())));
    return pa < pb ? -1 : pa > pb;
  }

  // Zero presence bytes make every field null, and the id becomes 0, which InternalPost reads as
  // an append.
  void InternalInitRecord(TRecordBuffer buffer) override {
    std::fill(buffer, buffer + BufferSize(), 0);
    pending_.clear();
  }
  void InternalEdit() override {
    pending_.clear();
    // This snapshot is what dsOldValue reads return until the next edit.
    std::memcpy(oldBuf_.data(), ActiveBuffer(), size_t(BufferSize()));
  }
  void InternalCancel() override { pending_.clear(); }

  // An edit overwrites the row at pos_ and merges pending memo values, keeping memos that were not
  // rewritten. An insert gets a new id and lands before the row whose id the buffer carries when
  // flagged bfInserted. Example: with ids 1,2,3 and a buffer carrying id 2, the new row goes to
  // index 1 and pos_ follows it.
  void InternalPost() override {
    TRecordBuffer buf = ActiveBuffer();
    if (State() == dsEdit) {
      Row& row = rows_[size_t(pos_)];
      row.data.assign(buf, buf + recordSize_);
      for (auto& [f, v] : pending_) row.blobs[f] = v;
    } else {
      Row row;
      row.id = ++lastId_;
      row.data.assign(buf, buf + recordSize_);
      for (auto& [f, v] : pending_) row.blobs[f] = v;
      // Insert before the record the new buffer was opened on, or append.
      int at = int(rows_.size());
      if (GetBookmarkFlag(buf) == bfInserted && IdOf(buf) != 0) {
        int p = IndexOfId(IdOf(buf));
        if (p >= 0) at = p;
      }
      rows_.insert(rows_.begin() + at, std::move(row));
      pos_ = at;
    }
    pending_.clear();
  }

  // After the erase, pos_ names the following row, or the end sentinel if the last row went.
  void InternalDelete() override {
    if (pos_ < 0 || pos_ >= int(rows_.size())) DatabaseError(dbconsts::kRecordNotFound);
    rows_.erase(rows_.begin() + pos_);
  }

  // The new row is always appended and takes no memo values.
  void InternalAddRecord(TRecordBuffer buffer, bool) override {
    Row row;
    row.id = ++lastId_;
    row.data.assign(buffer, buffer + recordSize_);
    rows_.push_back(std::move(row));
    pos_ = int(rows_.size()) - 1;
  }

  bool GetCanModify() override { return !ReadOnly; }

  // Record numbers are 1-based positions among accepted rows. The result is -1 for an empty set,
  // for an insert, or when the active row is no longer accepted.
  int GetRecNo() override {
    if (Bof() && Eof()) return -1;
    TRecordBuffer buf = ActiveBuffer();
    if (State() == dsInsert) return -1;
    int n = 0;
    for (int p = 0; p < int(rows_.size()); ++p) {
      if (!Accept(p)) continue;
      ++n;
      if (rows_[size_t(p)].id == IdOf(buf)) return n;
    }
    return -1;
  }
  // Example: at record 2, asking for 5 moves by 3.
  void SetRecNoImpl(int value) override { MoveBy(value - RecNo()); }
  // The filter handler runs once per row on every call.
  int GetRecordCount() override {
    int n = 0;
    for (int p = 0; p < int(rows_.size()); ++p) n += Accept(p) ? 1 : 0;
    return n;
  }
  bool IsSequenced() override { return !Filtered(); }
  void ClearCalcFields(TRecordBuffer buffer) override {
    std::fill(buffer + recordSize_, buffer + recordSize_ + CalcFieldsSize(), 0);
  }

  // Reads go to the buffer that fits the state; browsing an empty set has none. For the active
  // buffer, an unposted memo answers by whether its pending bytes are non-empty. A null buffer
  // only tests for a value.
  bool GetFieldData(TField& field, void* buffer) override {
    TRecordBuffer rec = CurrentBuffer();
    if (!rec) return false;
    if (field.FieldKind() != fkData) return GetCalcFieldData(field, rec + recordSize_, buffer);
    const uint8_t* p = rec + offsets_[size_t(field.FieldNo())];
    if (field.IsBlob()) {
      auto it = pending_.find(field.FieldNo());
      if (it != pending_.end() && rec == ActiveBuffer()) return !it->second.empty();
    }
    if (p[0] == 0) return false;
    if (buffer) std::memcpy(buffer, p + 1, size_t(field.DataSize()));
    return true;
  }

  // Writes are refused outside the editing and temporary states listed.
  void SetFieldData(TField& field, const void* buffer) override {
    TDataSetState s = State();
    if (s != dsEdit && s != dsInsert && s != dsSetKey && s != dsCalcFields && s != dsFilter &&
        s != dsNewValue && s != dsInternalCalc) {
      DatabaseError(dbconsts::kNotEditing);
    }
    TRecordBuffer rec = CurrentBuffer();
    if (field.FieldKind() != fkData) {
      SetCalcFieldData(field, rec + recordSize_, buffer);
    } else {
      field.Validate(buffer);
      uint8_t* p = rec + offsets_[size_t(field.FieldNo())];
      std::fill(p, p + 1 + field.DataSize(), 0);
      // An empty string is stored as null: the presence byte stays 0.
      bool empty = !buffer || (field.DataType() == ftString && *static_cast<const char*>(buffer) == 0);
      if (!empty) {
        p[0] = 1;
        std::memcpy(p + 1, buffer, size_t(field.DataSize()));
      }
    }
    // Calculation writes send no field-change event.
    if (s != dsCalcFields) DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&field));
  }

  // While editing, a pending memo value wins over the stored one. An inserting active buffer skips
  // the stored lookup, because its id can name the row it was opened before. Reading returns a
  // copy. Writing needs dsEdit or dsInsert, and bmWrite starts from empty.
  std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override {
    std::string value;
    auto it = pending_.find(field.FieldNo());
    if (it != pending_.end() && (State() == dsEdit || State() == dsInsert)) {
      value = it->second;
    } else {
      TRecordBuffer rec = CurrentBuffer();
      int p = rec ? IndexOfId(IdOf(rec)) : -1;
      if (p >= 0 && !(State() == dsInsert && rec == ActiveBuffer())) {
        auto b = rows_[size_t(p)].blobs.find(field.FieldNo());
        if (b != rows_[size_t(p)].blobs.end()) value = b->second;
      }
    }
    if (mode == bmRead) return std::make_unique<TMemoryStream>(value);
    if (State() != dsEdit && State() != dsInsert) DatabaseError(dbconsts::kNotEditing);
    return std::make_unique<WriteStream>(*this, field, mode == bmWrite ? std::string() : value);
  }

  // When nothing matches, the cursor stays put and no scroll events fire.
  bool Locate(const std::string& keyFields, const TVariant& keyValues,
              TLocateOptions options) override {
    CheckBrowseMode();
    int p = Find(keyFields, keyValues, options);
    if (p < 0) return false;
    DoBeforeScroll();
    pos_ = p;
    Resync({rmExact, rmCenter});
    DoAfterScroll();
    return true;
  }

  // The cursor does not move: the found row is filled into filterBuf_ and read under dsFilter, and
  // the state is restored on a throw as well.
  TVariant Lookup(const std::string& keyFields, const TVariant& keyValues,
                  const std::string& resultFields) override {
    CheckBrowseMode();
    int p = Find(keyFields, keyValues, {});
    if (p < 0) return TVariant::Null();
    Fill(filterBuf_.data(), rows_[size_t(p)]);
    TDataSetState saved = SetTempState(dsFilter);
    TVariant v;
    try {
      v = FieldValues(resultFields);
    } catch (...) {
      RestoreState(saved);
      throw;
    }
    RestoreState(saved);
    return v;
  }

  // Old values exist only in dsEdit, read from the snapshot InternalEdit took.
  TVariant GetStateFieldValue(TDataSetState state, TField& field) override {
    if (state == dsOldValue && State() == dsEdit) {
      TDataSetState saved = SetTempState(dsOldValue);
      TVariant v = field.Value();
      RestoreState(saved);
      return v;
    }
    return TDataSet::GetStateFieldValue(state, field);
  }

 private:
  // Bytes written to the stream reach pending_ only when it is destroyed, which also sets the
  // presence byte in the active buffer. Rows change only at the next post.
  class WriteStream : public TMemoryStream {
   public:
    WriteStream(MemDataSet& ds, TField& field, std::string initial)
        : TMemoryStream(std::move(initial)), ds_(ds), field_(field) {}
    ~WriteStream() override {
      const auto& b = Bytes();
      ds_.pending_[field_.FieldNo()] = std::string(b.begin(), b.end());
      uint8_t* p = ds_.ActiveBuffer() + ds_.offsets_[size_t(field_.FieldNo())];
      p[0] = b.empty() ? 0 : 1;
      ds_.DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&field_));
    }

   private:
    MemDataSet& ds_;
    TField& field_;
  };

  // A temporary field gives the native size; a type without a field class gets only its presence
  // byte.
  static int NativeSize(const TFieldDef& d) {
    auto f = CreateFieldOfType(d.DataType, d.Size);
    return f ? f->DataSize() : 0;
  }
  int BufferSize() const { return recordSize_ + CalcFieldsSize() + 5; }
  int IdOffset() const { return recordSize_ + CalcFieldsSize(); }
  int32_t IdOf(TRecordBuffer buffer) const { return int32_t(GetU32(buffer + IdOffset())); }
  int IndexOfId(int32_t id) const {
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].id == id) return int(i);
    }
    return -1;
  }

  // Field reads and writes go to this buffer: the calc buffer, the filter scratch, the old-value
  // snapshot, or the active buffer.
  TRecordBuffer CurrentBuffer() {
    switch (State()) {
      case dsCalcFields: return CalcBuffer();
      case dsFilter: return filterBuf_.data();
      case dsOldValue: return oldBuf_.data();
      default: return IsEmpty() && State() == dsBrowse ? nullptr : ActiveBuffer();
    }
  }

  // The calculated area is recomputed after the row bytes and id are in place.
  void Fill(TRecordBuffer buffer, const Row& row) {
    std::fill(buffer, buffer + BufferSize(), 0);
    std::memcpy(buffer, row.data.data(), row.data.size());
    PutU32(buffer + IdOffset(), uint32_t(row.id));
    SetBookmarkFlag(buffer, bfCurrent);
    GetCalcFields(buffer);
  }

  // The row is copied into filterBuf_ and the state switched, so the handler's field reads see
  // that row. If the handler throws, the exception is passed on to InternalHandleException, and
  // accept keeps whatever the handler last set.
  bool Accept(int p) {
    if (!Filtered() || !OnFilterRecord()) return true;
    Fill(filterBuf_.data(), rows_[size_t(p)]);
    TDataSetState saved = SetTempState(dsFilter);
    bool accept = true;
    try {
      OnFilterRecord()(*this, accept);
    } catch (const std::exception& e) {
      InternalHandleException(e);
    }
    RestoreState(saved);
    return accept;
  }

  // This returns the first accepted row matching every key field. A single field with a non-array
  // value uses the value itself as the key. Null matches only null. Strings can ignore case, and a
  // partial key applies only to the last field as a prefix. Example: "bol" matches "Bolt Runner"
  // case-insensitively, while an empty partial key matches nothing.
  int Find(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) {
    std::vector<TField*> fields = GetFieldList(keyFields);
    for (int p = 0; p < int(rows_.size()); ++p) {
      if (!Accept(p)) continue;
      Fill(filterBuf_.data(), rows_[size_t(p)]);
      TDataSetState saved = SetTempState(dsFilter);
      bool match = true;
      for (size_t i = 0; i < fields.size() && match; ++i) {
        const TVariant& key = fields.size() == 1 && !keyValues.IsArray() ? keyValues : keyValues[i];
        TVariant value = fields[i]->Value();
        if (key.IsNull() || value.IsNull()) {
          match = key.IsNull() && value.IsNull();
        } else if (fields[i]->DataType() == ftString) {
          std::string a = value.AsString(), b = key.AsString();
          if (options.Contains(loCaseInsensitive)) {
            a = UpperCase(a);
            b = UpperCase(b);
          }
          match = options.Contains(loPartialKey) && i + 1 == fields.size()
                      ? !b.empty() && a.compare(0, b.size(), b) == 0
                      : a == b;
        } else {
          // Non-string fields compare with TVariant equality, under which "12" equals 12.
          match = value == key;
        }
      }
      RestoreState(saved);
      if (match) return p;
    }
    return -1;
  }

  std::vector<TFieldDef> schema_;
  std::vector<Row> rows_;
  std::vector<int> offsets_;
  // Memo values set since the last edit or insert began, keyed by field number.
  std::map<int, std::string> pending_;
  std::vector<uint8_t> filterBuf_;
  std::vector<uint8_t> oldBuf_;
  int recordSize_ = 0;
  int pos_ = -1;
  // Only grows, so each id this object hands out is larger than the last.
  int32_t lastId_ = 0;
  bool open_ = false;
};

}  // namespace hf::test
