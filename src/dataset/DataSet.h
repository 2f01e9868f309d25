// TDataSet: the framework's dataset, the common ground of both table engines' dataset components
// and of every data-aware view.
//
// The framework owns the states, the fields, the window of record buffers, navigation, editing,
// events and notifications of data sources; a component derived from it supplies the cursor
// through the protected record-level operations (AllocRecordBuffer, GetRecord, InternalFirst,
// InternalPost, GetFieldData, ...). Everything runs on one thread.
//
// The buffer window: BufferCount() buffers hold consecutive records of the cursor's order around
// the active record (RecordCount() of them are valid); a spare buffer beyond them receives each
// fetch. A data link asks for a window as large as the rows a view shows (TDataLink); moving
// inside the window fetches nothing. The derived cursor may stand on any record: the framework
// repositions it (InternalSetToRecord, InternalFirst, InternalLast) before fetching next to a
// buffer's record.
//
// A derived component closes itself in its own destructor (the base cannot call the derived
// cursor's InternalClose any more).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataset/DbCommon.h"
#include "dataset/FieldDefs.h"
#include "dataset/Fields.h"
#include "dataset/Stream.h"
#include "dataset/Variant.h"

namespace hf {

class TDataSource;
class TDataLink;

enum TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsInternalCalc,
  dsOpening,
};

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TResyncModeItem { rmExact, rmCenter };
using TResyncMode = EnumSet<TResyncModeItem>;
enum TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = EnumSet<TLocateOption>;
enum TFilterOption { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = EnumSet<TFilterOption>;
enum TDataAction { daFail, daAbort, daRetry };
enum TDataEvent {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  deFocusControl,
};

using TRecordBuffer = uint8_t*;
using TBookmark = std::vector<uint8_t>;

class TDataSet {
 public:
  using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
  using TDataSetErrorEvent = std::function<void(TDataSet&, EDatabaseError&, TDataAction&)>;
  using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;

  TDataSet();
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  std::string Name;

  // ---- opening and state
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Active() const { return state_ != dsInactive; }
  void SetActive(bool value);
  TDataSetState State() const { return state_; }
  bool Modified() const { return modified_; }
  bool CanModify() { return GetCanModify(); }
  // Raises "Cannot perform this operation on a closed dataset" when closed.
  void CheckActive() const;
  // Raises "Cannot perform this operation on an open dataset" when open.
  void CheckInactive() const;
  // Posts or cancels a pending edit and leaves set-key state.
  void CheckBrowseMode();

  // ---- navigation
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves by `distance` records; returns how many it moved (negative backwards).
  int MoveBy(int distance);
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const { return Active() && recordCount_ == 0 && bof_ && eof_; }
  int RecNo() { return GetRecNo(); }
  void SetRecNo(int value) { SetRecNoImpl(value); }
  int RecordCount() { return GetRecordCount(); }
  void Refresh();
  // Re-reads the window around the cursor's record (rmExact: the record must still be there;
  // rmCenter: put it in the middle of the window).
  void Resync(TResyncMode mode);
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }

  // ---- bookmarks
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark);
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);

  // ---- editing
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  // Asks every data link to push its pending value into the record.
  void UpdateRecord();
  // A new record with the given field values in field order (Empty values are left alone),
  // posted at once.
  void AppendRecord(const std::vector<TVariant>& values);
  void InsertRecord(const std::vector<TVariant>& values);
  void SetFields(const std::vector<TVariant>& values);

  // ---- fields
  TFields& Fields() { return fields_; }
  const TFields& Fields() const { return fields_; }
  int FieldCount() const { return fields_.Count(); }
  TField* FindField(const std::string& name) const { return fields_.FindField(name); }
  TField& FieldByName(const std::string& name) const { return fields_.FieldByName(name); }
  // The fields named in a ";"-separated list ("Field '%s' not found" for a missing one).
  std::vector<TField*> GetFieldList(const std::string& names) const;
  // One field: its value; several (";"-separated): an array of their values.
  TVariant FieldValues(const std::string& names) const;
  void SetFieldValues(const std::string& names, const TVariant& values);
  TFieldDefs& FieldDefs();
  TIndexDefs& IndexDefs() { return indexDefs_; }
  // Adds a persistent field (only while closed); the dataset owns it.
  TField* AddField(std::unique_ptr<TField> field, const std::string& name,
                   TFieldKind kind = fkData);
  template <typename F, typename... Args>
  F* AddField(const std::string& name, TFieldKind kind, Args&&... args) {
    return static_cast<F*>(AddField(std::make_unique<F>(std::forward<Args>(args)...), name, kind));
  }
  bool DefaultFields() const { return defaultFields_; }
  int CalcFieldsSize() const { return calcFieldsSize_; }
  bool AutoCalcFields = true;

  // ---- searching
  virtual bool Locate(const std::string& keyFields, const TVariant& keyValues,
                      TLocateOptions options);
  virtual TVariant Lookup(const std::string& keyFields, const TVariant& keyValues,
                          const std::string& resultFields);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool Found() const { return found_; }

  // ---- filtering
  const std::string& Filter() const { return filterText_; }
  void SetFilter(const std::string& text) { SetFilterText(text); }
  bool Filtered() const { return filtered_; }
  void SetFilteredProp(bool value) { SetFiltered(value); }
  TFilterOptions FilterOptions() const { return filterOptions_; }
  void SetFilterOptionsProp(TFilterOptions options) { SetFilterOptions(options); }
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  void SetOnFilterRecordProp(TFilterRecordEvent handler) { SetOnFilterRecord(std::move(handler)); }

  // ---- blobs
  virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode);

  // ---- master source (the data source whose dataset drives this one), nullptr when none
  virtual TDataSource* GetDataSource() { return nullptr; }
  // True when this dataset is (through masters) the dataset of `source`.
  bool IsLinkedTo(TDataSource* source);

  // ---- events
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnDeleteError, OnEditError, OnPostError;
  // Shown to the user by the application: exceptions an engine catches inside a callback go here
  // (InternalHandleException). Unset, they are dropped.
  std::function<void(const std::exception&)> OnHandleException;

  // ---- used by fields and data links
  virtual bool GetFieldData(TField& field, void* buffer) = 0;
  virtual void SetFieldData(TField& field, const void* buffer) = 0;
  // The value of `field` seen in another state (dsOldValue, dsNewValue, dsCurValue).
  virtual TVariant GetStateFieldValue(TDataSetState state, TField& field);
  virtual bool GetIsIndexField(TField& field);
  // The whole active record into `buffer` (record-size bytes); false when there is none.
  virtual bool GetCurrentRecord(TRecordBuffer buffer);
  void DataEvent(TDataEvent event, intptr_t info);
  int BufferCount() const { return bufferCount_; }
  int ActiveRecordIndex() const { return activeRecord_; }
  int WindowRecordCount() const { return recordCount_; }

 protected:
  // ---- the derived cursor
  virtual std::unique_ptr<uint8_t[]> AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(std::unique_ptr<uint8_t[]>& buffer) { buffer.reset(); }
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual int GetRecordSize() = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual bool IsCursorOpen() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalPost() = 0;
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  // Posts `buffer` as a new record (AppendRecord, InsertRecord); the default refuses.
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append);
  virtual void InternalRefresh() {}
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  virtual void InternalHandleException(const std::exception& error);
  virtual void GetBookmarkData(TRecordBuffer buffer, TBookmark& bookmark) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual int BookmarkSize() const { return 8; }
  virtual bool GetCanModify() { return true; }
  virtual int GetRecNo() { return -1; }
  virtual void SetRecNoImpl(int /*value*/) {}
  virtual int GetRecordCount() { return -1; }
  virtual bool IsSequenced() { return true; }
  virtual void ClearCalcFields(TRecordBuffer /*buffer*/) {}
  virtual void UpdateIndexDefs() {}
  virtual bool FindRecord(bool restart, bool goForward);
  virtual void SetFiltered(bool value);
  virtual void SetFilterText(const std::string& text);
  virtual void SetFilterOptions(TFilterOptions options);
  virtual void SetOnFilterRecord(TFilterRecordEvent handler);
  virtual void DoOnNewRecord();
  virtual void DoBeforeScroll();
  virtual void DoAfterScroll();

  // ---- helpers for the derived cursor
  TRecordBuffer ActiveBuffer() const;
  TRecordBuffer CalcBuffer() const { return calcBuffer_; }
  TRecordBuffer Buffer(int i) const { return buffers_[size_t(i)].get(); }
  void SetState(TDataSetState value);
  // Switches state without events (field access in another buffer); returns the previous state.
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);
  void SetFound(bool value) { found_ = value; }
  void SetModified(bool value) { modified_ = value; }
  // Fills the calculated area of `buffer` (calculated and lookup fields, OnCalcFields).
  void GetCalcFields(TRecordBuffer buffer);
  // The cursor no longer stands on the record of any buffer.
  void CursorPosChanged() { currentRecord_ = -1; }
  // Puts the derived cursor on the active buffer's record.
  void UpdateCursorPos();
  void ClearBuffers();
  // Reading and writing calculated and lookup fields in a calculated area starting at `area`.
  bool GetCalcFieldData(TField& field, const uint8_t* area, void* buffer);
  void SetCalcFieldData(TField& field, uint8_t* area, const void* buffer);
  // Creates fields from the definitions (default fields), binds persistent ones.
  void CreateFields();
  void BindFields(bool binding);
  void DestroyFields();
  // FieldDefs without refreshing them (derived classes fill them in InternalInitFieldDefs).
  TFieldDefs& FieldDefList() { return fieldDefs_; }
  bool FieldDefsUpdated() const { return fieldDefsUpdated_; }
  void SetFieldDefsUpdated(bool value) { fieldDefsUpdated_ = value; }
  TFilterRecordEvent& OnFilterRecordRef() { return onFilterRecord_; }
  std::string& FilterTextRef() { return filterText_; }
  bool& FilteredRef() { return filtered_; }
  TFilterOptions& FilterOptionsRef() { return filterOptions_; }

 private:
  friend class TDataSource;
  friend class TDataLink;

  void OpenCursor();
  void CloseCursor();
  void SetBufferCount(int count);
  void UpdateBufferCount();
  void ActivateBuffers();
  bool GetNextRecord();
  bool GetPriorRecord();
  void GetNextRecords();
  void GetPriorRecords();
  void SetCurrentRecord(int index);
  void MoveBuffer(int from, int to);
  void BeginInsertAppend();
  void EndInsertAppend();
  void InitRecord(TRecordBuffer buffer);
  void CheckRequiredFields();
  void CheckCanModify();
  void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& handler);
  void CalculateFields(TRecordBuffer buffer);
  void Notify(TDataEvent event, intptr_t info);

  TDataSetState state_ = dsInactive;
  TDataSetState savedState_ = dsInactive;
  bool modified_ = false;
  bool found_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool defaultFields_ = false;
  bool fieldDefsUpdated_ = false;
  bool enableEventPending_ = false;
  int disableCount_ = 0;
  TDataSetState disableState_ = dsInactive;

  TFields fields_;
  TFieldDefs fieldDefs_;
  TIndexDefs indexDefs_;
  int calcFieldsSize_ = 0;

  std::vector<std::unique_ptr<uint8_t[]>> buffers_;  // bufferCount_ + 1 when open
  int bufferCount_ = 0;
  int recordCount_ = 0;
  int activeRecord_ = 0;
  int currentRecord_ = -1;
  TRecordBuffer calcBuffer_ = nullptr;

  std::string filterText_;
  bool filtered_ = false;
  TFilterOptions filterOptions_;
  TFilterRecordEvent onFilterRecord_;

  std::vector<TDataSource*> dataSources_;
};

}  // namespace hf
