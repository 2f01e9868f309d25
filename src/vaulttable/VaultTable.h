// TVaultTable: the dataset component over a relational table. The container-edition update, the
// tools and the windows read and write relational tables through it.
//
// TVaultDataset implements the dataset framework's cursor operations (TDataSet) over a table
// manager (TVaultDataManager) and the record operations (TVaultRecordEditor); TVaultTable adds the
// table-level operations (create, delete, rename, empty, indexes, in-memory tables).
//
// Opening: the dataset finds its database through its session (SessionName, DatabaseName or
// DatabaseFileName; VTblSession.h), holds it while the cursor is open, and connects to the table
// manager of TableName in that database, which the first dataset opens.
//
// The view: each open dataset keeps the record numbers it shows, in the order of its current
// index, restricted by master/detail, Filter and range. It is rebuilt when the table's change
// stamp moved since it was built (another dataset posted or deleted), and patched in place after
// this dataset's own posts and deletes. The cursor is a position in the view.
//
// Record buffer: the record (RecordSize bytes), then 8 bytes of bookmark data (the record id,
// one byte of bookmark flag, three spare), then the calculated fields (a presence byte and the
// value each). A bookmark is 8 bytes with the record id in its first 4.
//
// Every operation runs inside the session lock. Errors: the engine's own texts as EVTblError,
// native errors (1085, 1086, 1089 and the session's) as EVTblException, key violations and the
// framework's own refusals as EDatabaseError.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dataset/DataSet.h"
#include "dataset/DataSource.h"
#include "vaulttable/VTblBuildIndex.h"
#include "vaulttable/VTblDataManager.h"
#include "vaulttable/VTblRecordOps.h"
#include "vaulttable/VTblSession.h"

namespace hf {

class TSearchParser;

// Blob compression of new tables (0 to 3 in the table header).
enum TCompressionLevel { clNone, clFastest, clDefault, clMax };

class TVaultDataset : public TDataSet, public VTblDatasetClient, public VTblBuildIndexTarget {
 public:
  // (Sender, PercentDone, ProgressProcess): progress of long table operations.
  using TaaProgressEvent = std::function<void(TDataSet& sender, double percentDone, int process)>;

  // `engine`: the sessions the dataset works in (the program's by default); `owner`: the form or
  // module the dataset belongs to (compared with its databases' and sessions' owners only).
  explicit TVaultDataset(TVaultSessionList& engine = TVaultSessionList::Instance(),
                         const void* owner = nullptr);
  ~TVaultDataset() override;

  // ----- Published properties
  const std::string& TableName() const { return tableName_; }
  void SetTableName(const std::string& value);  // only while closed
  const std::string& DatabaseName() const { return databaseName_; }
  // Closes the dataset and clears DatabaseFileName.
  void SetDatabaseName(const std::string& value);
  const std::string& DatabaseFileName() const { return databaseFileName_; }
  // Closes the dataset and clears DatabaseName.
  void SetDatabaseFileName(const std::string& value);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& value);  // only while closed
  // Always the engine version "6.20 "; assigning it has no effect.
  std::string CurrentVersion() const { return "6.20 "; }
  void SetCurrentVersion(const std::string&) {}
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);  // closes the dataset
  bool InMemory() const { return inMemory_; }
  void SetInMemory(bool value);  // an open dataset is reopened
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& value) { password_ = value; }
  bool CacheEnabled() const { return cacheEnabled_; }
  void SetCacheEnabled(bool value);  // only while closed
  bool BDELikeFilter = false;
  bool Exclusive = false;  // stored only
  bool StoreDefs = false;  // stored only
  // No build window for this dataset (the engine's internal tables).
  bool Silent = false;
  TaaProgressEvent OnProgress;
  TBuildIndexesProgressEvent OnBuildIndexesProgress;

  // The table's T.dat exists in the database.
  bool Exists();

  // ----- Indexes and the current index
  const std::string& IndexName() const { return indexName_; }
  // Open: selects the index ("" the record-id index); an unknown name is refused and the previous
  // choice kept.
  void SetIndexName(const std::string& value);
  const std::string& IndexFieldNames() const { return indexFieldNames_; }
  void SetIndexFieldNames(const std::string& value);
  // Position of the current index in the table's list (0: the record id's).
  int32_t CurrentIndex() const { return currentIndex_; }
  // The table's indexes other than the default ("@") and temporary ("$") ones (open only).
  std::vector<TIndexDef> UserIndexDefs();
  void AddIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                const std::string& descFields = "", const std::string& caseInsFields = "");
  void DeleteIndex(const std::string& name);
  // A temporary index, never saved; returns its name.
  std::string CreateTemporaryIndex(const std::string& fields, const std::string& descFields = "",
                                   const std::string& caseInsFields = "");

  // ----- Ranges (over the current index)
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void CancelRange();
  // SetRangeStart with the values, SetRangeEnd with the values, ApplyRange.
  void SetRange(const std::vector<TVariant>& startValues, const std::vector<TVariant>& endValues);
  // The bound being edited in set-key state excludes its key.
  bool KeyExclusive() const;
  void SetKeyExclusive(bool value);
  bool RangeActive() const { return rangeActive_; }

  // ----- Master/detail
  const std::string& MasterFields() const { return masterLink_.FieldNames(); }
  void SetMasterFields(const std::string& value);
  TDataSource* MasterSource() const { return masterLink_.DataSource(); }
  void SetMasterSource(TDataSource* source);
  TDataSource* GetDataSource() override { return MasterSource(); }

  // ----- Framework operations
  bool Locate(const std::string& keyFields, const TVariant& keyValues,
              TLocateOptions options) override;
  TVariant Lookup(const std::string& keyFields, const TVariant& keyValues,
                  const std::string& resultFields) override;
  std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;
  bool GetFieldData(TField& field, void* buffer) override;
  void SetFieldData(TField& field, const void* buffer) override;
  TVariant GetStateFieldValue(TDataSetState state, TField& field) override;
  bool GetIsIndexField(TField& field) override;

  // ----- Provider interface: what a provider needs to name the table and order its rows
  const std::string& PSGetTableName() const { return tableName_; }
  // The key fields (";"-separated) of the first primary index, else of the first unique one, whose
  // fields are all fields of the dataset (a hidden record id is not); "" when there is none.
  std::string PSGetKeyFields();
  // The current index: the order the rows come in.
  TIndexDef PSGetDefaultOrder();
  bool GetCurrentRecord(TRecordBuffer buffer) override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;

  // ----- The engine objects (tools and tests)
  TVaultDataManager* Table() const { return table_.get(); }
  TVaultDatabase* Database() const { return database_; }
  // The record numbers the dataset shows, in order (refreshed first when stale).
  const std::vector<int32_t>& View();

  // ----- VTblDatasetClient
  const void* DatasetOwner() const override { return owner_; }
  bool DatasetInMemory() const override { return inMemory_; }
  void CloseForDatabase() override;
  void MakeReadOnly() override { storeReadOnly_ = true; }
  void SessionRenamed(const std::string& sessionName) override { sessionName_ = sessionName; }

  // ----- VTblBuildIndexTarget
  bool HasOnBuildIndexesProgress() const override { return bool(OnBuildIndexesProgress); }
  void CallOnBuildIndexesProgress(double percentDone, bool bStart, bool bFinish) override;
  bool BuildIndexSilent() const override { return Silent; }
  std::string BuildIndexTableName() const override { return tableName_; }
  void DisableBuildIndexControls() override { DisableControls(); }
  void EnableBuildIndexControls() override { EnableControls(); }

 protected:
  std::unique_ptr<uint8_t[]> AllocRecordBuffer() override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  int GetRecordSize() override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  bool IsCursorOpen() override { return table_ != nullptr; }
  void InternalFirst() override;
  void InternalLast() override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalEdit() override;
  void InternalInsert() override {}
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  void InternalRefresh() override;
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
  bool IsSequenced() override { return !(Filtered() && OnFilterRecord()); }
  void ClearCalcFields(TRecordBuffer buffer) override;
  bool FindRecord(bool restart, bool goForward) override;
  void SetFiltered(bool value) override;
  void SetFilterText(const std::string& text) override;
  void SetFilterOptions(TFilterOptions options) override;
  void SetOnFilterRecord(TFilterRecordEvent handler) override;
  void DoOnNewRecord() override;

  // The session lock for the dataset's session while it lives.
  class SessionLock {
   public:
    explicit SessionLock(TVaultDataset& dataset);
    ~SessionLock();
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;

   private:
    std::unique_ptr<TVaultSession::Lock> lock_;
  };

  // Holds the dataset's database for one purpose (create, delete, rename, save a table).
  class DatabaseHold {
   public:
    explicit DatabaseHold(TVaultDataset& dataset);
    ~DatabaseHold();
    DatabaseHold(const DatabaseHold&) = delete;
    DatabaseHold& operator=(const DatabaseHold&) = delete;
    TVaultDatabase& Database() { return *database_; }
    // The table manager of the dataset's table in that database (made when there is none).
    std::shared_ptr<TVaultDataManager> Manager(FileStoreMode mode);

   private:
    TVaultDataset& dataset_;
    TVaultDatabase* database_;
    std::shared_ptr<TVaultDataManager> manager_;
  };

  FileStoreMode StoreMode() const;
  void RequireOpenTable(const char* operation) const;
  // Refreshes the view when the table's stamp moved since it was built.
  void RefreshIfStale();
  void RebuildView();
  void SelectIndex(const std::string& name, const std::string& fieldNames);
  void UpdateIndexDefsFromTable();

  int32_t tableRecordSize_ = 0;

 private:
  class TVaultDatasetBlobStream;
  struct KeyBuffer {
    std::vector<uint8_t> record;
    std::vector<bool> assigned;  // per key field of the current index
    bool exclusive = false;
  };

  const VTblRecordLayout& Layout() const { return table_->Layout(); }
  int32_t BookmarkOffset() const { return tableRecordSize_; }
  int32_t CalcOffset() const { return tableRecordSize_ + VTblRecordLayout::kBookmarkSize; }
  int32_t BufferSize() const { return CalcOffset() + CalcFieldsSize(); }
  static uint32_t BufferId(const uint8_t* buffer, int32_t bookmarkOffset);
  // The record buffer the field functions work on in the current state (nullptr: none).
  TRecordBuffer StateBuffer();
  std::span<const uint8_t> StoredRecord(int32_t recNo) const;
  void FillBuffer(TRecordBuffer buffer, int32_t recNo);
  // Position of the record with id `id` in the view, -1 when it is not there.
  int32_t PositionOfId(uint32_t id);
  // Position of record `recNo` in the view, -1 when it is not there.
  int32_t PositionOfRecord(int32_t recNo);
  // Where a record with the bytes `record` lies (or would lie) in the view.
  int32_t ProbeView(std::span<const uint8_t> record);
  // Whether a record passes master/detail, Filter and range (OnFilterRecord not asked).
  bool Qualifies(std::span<const uint8_t> record);
  bool HasConditions() const;
  bool AcceptedByHandler(int32_t recNo);
  void PatchAfterPost(std::span<const uint8_t> record, bool inserting, int32_t position);
  void PatchAfterDelete(int32_t position, int32_t deleted, int32_t last);
  // Key comparison over the first `count` fields of the current index.
  VTblKeyDef CurrentKey(int32_t count = -1) const;
  int32_t AssignedKeyFields(const KeyBuffer& key) const;
  bool InRange(std::span<const uint8_t> record);
  bool MasterLinkActive();
  std::vector<int32_t> DetailFieldNumbers();
  bool MatchesMaster(std::span<const uint8_t> record);
  void MasterChanged();
  void StartKeyEdit(int which, bool clear);
  // Locate: the record number found, or -1.
  int32_t FindLocate(const std::string& keyFields, const TVariant& keyValues, bool caseInsensitive,
                     bool partial, bool applyHandler);
  void BuildFilter();
  void CheckFieldNotIndexed(TField& field);
  void OpenTableWithPassword(VTblDatasetLink& link);

  TVaultSessionList& engine_;
  const void* owner_;
  std::string tableName_;
  std::string databaseName_;
  std::string databaseFileName_;
  std::string sessionName_;
  std::string password_;
  std::string indexName_;
  std::string indexFieldNames_;
  bool readOnly_ = false;
  bool inMemory_ = false;
  bool cacheEnabled_ = true;
  bool storeReadOnly_ = false;

  // Open state.
  TVaultDatabase* database_ = nullptr;
  bool connectedToDatabase_ = false;
  std::shared_ptr<TVaultDataManager> table_;
  VTblDatasetLink link_;
  std::unique_ptr<TVaultRecordEditor> editor_;
  bool effectiveReadOnly_ = false;
  int32_t currentIndex_ = 0;
  std::vector<int32_t> view_;
  int32_t cursor_ = -1;
  int32_t viewStamp_ = 0;
  bool viewBuilt_ = false;
  bool buildingView_ = false;
  std::vector<uint8_t> filterBuf_;
  std::vector<uint8_t> oldBuf_;
  KeyBuffer keys_[2];
  int editingKey_ = 0;
  bool rangeActive_ = false;
  bool storedPendingFlush_ = false;
  std::unique_ptr<TSearchParser> filter_;
  std::string filterParsedText_;
  TFilterOptions filterParsedOptions_;
  TMasterDataLink masterLink_;

  friend class TVaultTable;
};

class TVaultTable : public TVaultDataset {
 public:
  explicit TVaultTable(TVaultSessionList& engine = TVaultSessionList::Instance(),
                       const void* owner = nullptr)
      : TVaultDataset(engine, owner) {}

  TCompressionLevel BLOBCompression();
  void SetBLOBCompression(TCompressionLevel value) { blobCompression_ = value; }
  int32_t BLOBBlockSize();
  void SetBLOBBlockSize(int32_t value) { blobBlockSize_ = value; }
  bool Encrypted();
  void SetEncrypted(bool value) { encrypted_ = value; }
  bool AutoIndexes();
  void SetAutoIndexes(bool value) { autoIndexes_ = value; }

  // The table is built from FieldDefs (and the persistent data fields they lack) and IndexDefs,
  // replacing a table of that name. Requires: the dataset is closed.
  void CreateTable();
  void DeleteTable();
  void RenameTable(const std::string& newName);
  // Deletes every record.
  void EmptyTable();
  // An in-memory table's files are copied into the database's own files.
  void SaveToDisk();

 private:
  friend class TVaultDataset;
  TCompressionLevel blobCompression_ = clNone;
  int32_t blobBlockSize_ = 512;
  bool encrypted_ = false;
  bool autoIndexes_ = false;
};

}  // namespace hf
