// TmtbIFace: the facade through which the flat-file dataset (TMiniTable) reaches its engine. It
// owns one TmtbDBEng and forwards each call; filter expressions (FilterExpr.h) belong to this unit.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "minitable/FilterExpr.h"
#include "minitable/usMiniTbEng.h"

namespace hf {

// Every member hands its arguments unchanged to the one owned TmtbDBEng and returns its result.
// Preconditions, errors and side effects are therefore the engine's own; the facade adds only the
// open check in Open.
class TmtbIFace {
 public:
  explicit TmtbIFace(FileSystem& fs) : eng_(std::make_unique<TmtbDBEng>(fs)) {}

  // ----- Open and close: Open on an open engine returns 0 and does nothing.
  int32_t Open(const std::string& tableName, int32_t mode, int32_t retries) {
    // A table that is already open keeps its mode, because the new mode and retries are dropped
    // here. To reopen with other arguments, Close first.
    if (eng_->IsOpen()) return 0;
    return eng_->Open(tableName, mode, retries);
  }
  // Unlike Open, Close does not check IsOpen first; the call always reaches the engine, which
  // decides what closing a closed table means.
  void Close() { eng_->Close(); }
  bool IsOpen() const { return eng_->IsOpen(); }

  // ----- Descriptors
  int32_t RecordSize() const { return eng_->RecordSize(); }
  int32_t FieldCount() const { return eng_->FieldCount(); }
  int32_t IndexCount() const { return eng_->IndexCount(); }
  const MtFieldDesc& Field(int32_t f) const { return eng_->Field(f); }
  const MtIndexDesc& Index(int32_t i) const { return eng_->Index(i); }
  bool AttributePresent(int32_t f, int attr) const { return eng_->AttributePresent(f, attr); }
  std::string AttributeText(int32_t f, int attr) const { return eng_->AttributeText(f, attr); }
  int32_t IndexNumber(const std::string& name) const { return eng_->IndexNumber(name); }
  bool HasMemoFile() const { return eng_->HasMemoFile(); }

  // ----- Cursor
  void SetIndex(int32_t i) { eng_->SetIndex(i); }
  int32_t CurrentIndex() const { return eng_->CurrentIndex(); }
  void First() { eng_->First(); }
  void Last() { eng_->Last(); }
  void Next() { eng_->Next(); }
  void Prior() { eng_->Prior(); }
  int32_t MoveBy(int32_t ordinal) { return eng_->MoveBy(ordinal); }
  bool Bof() const { return eng_->Bof(); }
  bool Eof() const { return eng_->Eof(); }
  int32_t CurrentRecNo() const { return eng_->CurrentRecNo(); }
  int32_t RecOrdinal() const { return eng_->RecOrdinal(); }
  bool PositionPending() const { return eng_->PositionPending(); }
  int32_t OrdinalOf(int32_t recNo) const { return eng_->OrdinalOf(recNo); }
  // The count comes from the engine's RangeCount, so it is whatever the engine counts for its
  // current range setting. This class keeps no total of its own.
  int32_t RecordCount() { return eng_->RangeCount(); }
  bool FilterFound() const { return eng_->FilterFound(); }
  void CancelRange() { eng_->CancelRange(); }
  void SetRange(const std::vector<std::string>& low, int lowLast,
                const std::vector<std::string>& high, int highLast) {
    eng_->SetRange(low, lowLast, high, highLast);
  }
  bool Goto(int32_t recNo) { return eng_->Goto(recNo); }
  int32_t ReadScratch(int32_t recNo) { return eng_->ReadScratch(recNo); }

  // ----- Records
  void CopyCurrentOut(uint8_t* buf) { eng_->CopyCurrentOut(buf); }
  void CopyCurrentIn(const uint8_t* buf) { eng_->CopyCurrentIn(buf); }
  void BeginEdit() { eng_->BeginEdit(); }
  void InitNewRecord() { eng_->InitNewRecord(); }
  void Insert() { eng_->Insert(); }
  void PostChange() { eng_->PostChange(); }
  void DeleteCurrent() { eng_->DeleteCurrent(); }
  void EmptyTable() { eng_->EmptyTable(); }
  void TextToFieldValue(int32_t f, const std::string& text, uint8_t* rec) {
    eng_->TextToFieldValue(f, text, rec);
  }
  bool Locate(const std::vector<int32_t>& fields, uint8_t* search, bool move, bool ci,
              int32_t partialLen, int32_t index) {
    return eng_->Locate(fields, search, move, ci, partialLen, index);
  }

  // ----- Filtering
  void SetFilterTests(TmtbDBEng::FilterTest expression, TmtbDBEng::FilterTest onFilterRecord) {
    // Both tests are moved on to the engine, so this wrapper keeps no copy of either.
    // SetFilterTestsInUse and SetFiltered are separate calls that go to the engine in the same
    // way.
    eng_->SetFilterTests(std::move(expression), std::move(onFilterRecord));
  }
  void SetFilterTestsInUse(bool expression, bool onFilterRecord) {
    eng_->SetFilterTestsInUse(expression, onFilterRecord);
  }
  void SetFiltered(bool on) { eng_->SetFiltered(on); }
  bool Filtered() const { return eng_->Filtered(); }

  // ----- Memo values (stream operations go through the returned cache entry)
  TBlob* GetBlob(int32_t f, const uint8_t* rec, int32_t recNo) { return eng_->GetBlob(f, rec, recNo); }
  TBlob* GetBlobForWrite(int32_t f, const uint8_t* rec, int32_t recNo) {
    return eng_->GetBlobForWrite(f, rec, recNo);
  }
  void ResetBlobs() { eng_->ResetBlobs(); }

  // The engine itself, for the tools and tests that inspect it.
  TmtbDBEng& Engine() { return *eng_; }

 private:
  // This is the only owner of the engine, and destroying the facade destroys it. It is never null
  // after construction, which is why no forwarding call checks it.
  std::unique_ptr<TmtbDBEng> eng_;
};

}  // namespace hf
