// TMiniTable: the dataset component over a flat-file table. It implements the dataset
// framework's cursor operations on the record engine through the facade TmtbIFace; the windows
// and the update read and write the issue tables and the older editions' tables through it.
//
// Record buffer (one per framework buffer, zeroed; R record size, C calculated-fields size):
//   0 .. R-1 the record as stored; R spare; R+1 .. R+C calculated fields; then int32 position in
//   the range (-1 in a new record, kPosPending until first asked for after a Locate through
//   another index); one byte edit mark (0 browsing, 1 edited, 2 deleted); one
//   byte bookmark flag; two spare; 8 bytes bookmark (the record number twice). R + C + 17 bytes.
//
// Sharing between processes: a table open for writing (ReadOnly false) holds its definition
// file denying others write access, so a second writable open elsewhere fails after
// OpenRetryCount retries, 200 ms apart.
#pragma once

#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dataset/DataSet.h"
#include "dataset/DataSource.h"
#include "minitable/usMiniTbIface.h"
#include "platform/FileSystem.h"

namespace hf {

class TMiniTable : public TDataSet {
 public:
  explicit TMiniTable(FileSystem& fs = DiskFileSystem());
  ~TMiniTable() override;

  // ----- Published properties
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);  // only while closed
  const std::string& TableName() const { return tableName_; }
  void SetTableName(const std::string& value);  // only while closed; a new name clears IndexName
  std::string IndexName();
  void SetIndexName(const std::string& value);
  const std::string& MasterFields() const { return masterLink_.FieldNames(); }
  void SetMasterFields(const std::string& value) { masterLink_.SetFieldNames(value); }
  TDataSource* MasterSource() const { return masterLink_.DataSource(); }
  void SetMasterSource(TDataSource* source);
  std::string About = "V5.2";
  int OpenRetryCount = 0;

  // ----- The component's own operations
  void EmptyTable();
  void CancelRange();
  // Range of the current index from key texts (lowLast and highLast: index of the last text).
  void SetRangeFromStrings(const std::vector<std::string>& low, int lowLast,
                           const std::vector<std::string>& high, int highLast);
  // After the component's properties were set as a form would: applies the master range.
  void Loaded();
  // Master fields from MasterFields and detail fields (the current index's key fields).
  void GetDetailLinkFields(std::vector<TField*>& master, std::vector<TField*>& detail);

  TDataSource* GetDataSource() override { return MasterSource(); }
  bool Locate(const std::string& keyFields, const TVariant& keyValues,
              TLocateOptions options) override;
  TVariant Lookup(const std::string& keyFields, const TVariant& keyValues,
                  const std::string& resultFields) override;
  std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;
  bool GetFieldData(TField& field, void* buffer) override;
  void SetFieldData(TField& field, const void* buffer) override;
  TVariant GetStateFieldValue(TDataSetState state, TField& field) override;
  bool GetIsIndexField(TField& field) override;
  bool GetCurrentRecord(TRecordBuffer buffer) override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;

  // The facade, for tools and tests.
  TmtbIFace& Iface() { return iface_; }

 protected:
  std::unique_ptr<uint8_t[]> AllocRecordBuffer() override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  int GetRecordSize() override { return recordSize_; }
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  bool IsCursorOpen() override { return cursorOpen_; }
  void InternalFirst() override;
  void InternalLast() override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  void GetBookmarkData(TRecordBuffer buffer, TBookmark& bookmark) override;
  void SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  bool GetCanModify() override;
  int GetRecNo() override;
  void SetRecNoImpl(int value) override;
  int GetRecordCount() override;
  bool IsSequenced() override { return !Filtered(); }
  void ClearCalcFields(TRecordBuffer buffer) override;
  void UpdateIndexDefs() override;
  bool FindRecord(bool restart, bool goForward) override;
  void SetFiltered(bool value) override;
  void SetFilterText(const std::string& text) override;
  void SetFilterOptions(TFilterOptions options) override;
  void SetOnFilterRecord(TFilterRecordEvent handler) override;
  void DoOnNewRecord() override;

 private:
  class TBlobStream;
  friend class TBlobStream;

  int BufferSize() const { return recordSize_ + CalcFieldsSize() + 17; }
  int PosOffset() const { return recordSize_ + 1 + CalcFieldsSize(); }
  // A buffer's position in the range; kPosPending until it is first asked for.
  static constexpr int32_t kPosPending = INT32_MIN;
  int32_t BufPos(TRecordBuffer b) const;
  int32_t ResolvedBufPos(TRecordBuffer b);
  void SetBufPos(TRecordBuffer b, int32_t pos);
  uint8_t& EditMark(TRecordBuffer b) const { return b[PosOffset() + 4]; }
  int32_t BookmarkRecNo(TRecordBuffer b, int which) const;
  // The record buffer the field functions work on in the current state (nullptr: none).
  TRecordBuffer StateBuffer();
  void CheckPersistentFields();
  void ApplyDefaults(uint8_t* rec);
  void ActivateExpression(bool on);
  void RefreshEngineFilter();
  bool FilterBufferTest(const uint8_t* rec, bool expression);
  int ChooseIndex(std::vector<int32_t>& fields, bool caseInsensitive) const;
  // A Locate's fields and index choice: made once for a field list and options, and kept while
  // the table stays open (its fields and indexes stay the same).
  struct LocatePlan {
    std::string keyFields;
    bool caseInsensitive = false;
    bool partialKey = false;
    std::vector<TField*> fields;
    std::vector<int32_t> numbers;  // record field numbers, in the list's order
    std::vector<int32_t> ordered;  // in the chosen index's order
    int index = -1;
  };
  const LocatePlan& PlanLocate(const std::string& keyFields, bool caseInsensitive, bool partialKey);
  void PrepareSearch(const std::vector<TField*>& fields, const TVariant& values);
  void MasterChanged();
  void MasterDisabled();

  FileSystem& fs_;
  TmtbIFace iface_;
  TExprFilter exprFilter_;
  TMasterDataLink masterLink_;
  bool readOnly_ = false;
  std::string tableName_;
  std::string indexName_;
  bool cursorOpen_ = false;
  bool writable_ = false;
  int32_t savedPos_ = -1;
  bool exprActive_ = false;
  bool hasOnFilter_ = false;
  bool filterOnFirstFetch_ = false;
  int marker_ = 0;  // 1 after InternalFirst, 2 after InternalLast
  int recordSize_ = 0;
  std::vector<uint8_t> filterBuf_, lowKeyBuf_, highKeyBuf_, oldBuf_;
  bool highKey_ = false;  // which key buffer dsSetKey edits
  std::optional<LocatePlan> locatePlan_;
};

}  // namespace hf
