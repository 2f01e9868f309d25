/*
 * Implements the dataset component over a vault table: opening connects to a database and a shared
 * data manager, then builds a view, a vector of record numbers in the current index's order,
 * narrowed by the master link, the range and the filter. Navigation moves the integer cursor_ over
 * that view, where -1 is before the first entry and view_.size() is after the last. Bookmarks
 * carry the record id rather than a position, and PositionOfId maps them back. The view is rebuilt
 * when the table's change stamp differs from viewStamp_, and it is patched in place after a post
 * or a delete. TVaultTable adds operations on the whole table: create, delete, rename, empty and
 * save.
 */
#include "vaulttable/VaultTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <unordered_set>

#include "dataset/DbConsts.h"
#include "platform/ByteOrder.h"
#include "storage/VTblFileManage.h"
#include "vaulttable/VTblConst.h"
#include "vaulttable/VTblExcept.h"
#include "vaulttable/VTblFilter.h"
#include "vaulttable/VTblIndexFile.h"
#include "vaulttable/VTblTableFile.h"

namespace hf {

namespace {

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// The states in which SetFieldData accepts a write. dsBrowse, dsOldValue and dsCurValue are
// absent, so a write while in them throws kErrNotEditing.
bool IsWriteState(TDataSetState s) {
  return s == dsEdit || s == dsInsert || s == dsSetKey || s == dsCalcFields || s == dsFilter ||
         s == dsNewValue || s == dsInternalCalc;
}

// Names separated by "," or ";", blanks trimmed, empty ones skipped.
std::vector<std::string> SplitNames(const std::string& list) {
  std::vector<std::string> names;
  std::string current;
  // The appended ';' flushes the last name. For example " Name ; City,," yields {"Name", "City"}.
  for (char c : list + ";") {
    if (c == ',' || c == ';') {
      std::string name = Trim(current);
      if (!name.empty()) names.push_back(name);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  return names;
}

// A key value as the text the search buffers are parsed from; false for NULL.
bool VariantText(const TVariant& value, std::string& text) {
  // Search buffers are parsed from text, so numbers and dates are first formatted with IntToStr,
  // FloatToStr and DateTimeToStr. Any variant type not listed throws, and the message carries the
  // numeric type code.
  switch (value.VarType()) {
    case varNull:
      return false;
    case varSmallint:
    case varInteger:
    case varInt64:
      text = IntToStr(value.AsInteger());
      return true;
    case varDouble:
    case varCurrency:
      text = FloatToStr(value.AsFloat());
      return true;
    case varDate:
      text = DateTimeToStr(value.AsDateTime());
      return true;
    case varString:
      text = value.AsString();
      return true;
    case varBoolean:
      text = value.AsBoolean() ? "true" : "false";
      return true;
    default:
      throw EVTblError(vtbl::kUnsupportedVariant + std::to_string(int(value.VarType())));
  }
}

// Bit n of the stored byte stands for the option whose ordinal is n. Only these five options are
// read, and any other set bit is ignored. AddIndex and CreateTable produce the byte from Bits() &
// 0x3F.
TIndexOptions OptionsOf(uint8_t bits) {
  TIndexOptions options;
  for (TIndexOption o : {ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression})
    if (bits & (1u << unsigned(o))) options.Include(o);
  return options;
}

}  // namespace

// ---- Locks and holds ----------------------------------------------------------------------------

TVaultDataset::SessionLock::SessionLock(TVaultDataset& dataset) {
  // Prefers the session of the database the dataset is connected to, and otherwise looks the
  // session up by sessionName_. The lock lives in lock_ and is released when this object is
  // destroyed.
  TVaultSession* session = dataset.database_ ? dataset.database_->Session() : nullptr;
  if (!session) session = &dataset.engine_.GetSession(dataset.sessionName_);
  lock_ = std::make_unique<TVaultSession::Lock>(*session);
}

TVaultDataset::SessionLock::~SessionLock() = default;

// Gives operations that run on a closed dataset (Exists, CreateTable, DeleteTable, RenameTable) a
// database reference for the length of one scope.
TVaultDataset::DatabaseHold::DatabaseHold(TVaultDataset& dataset)
    : dataset_(dataset),
      database_(TVaultDatabase::OpenForDataset(dataset.engine_, dataset.sessionName_,
                                               dataset.databaseName_, dataset.databaseFileName_,
                                               dataset.owner_)) {}

TVaultDataset::DatabaseHold::~DatabaseHold() {
  // Frees the manager only when no dataset is connected to it, so a table that another dataset has
  // open keeps its manager. The database reference is then released.
  if (manager_ && manager_->ConnectedCount() == 0) aaFreeDataManager(manager_.get());
  manager_.reset();
  database_->Release();
}

std::shared_ptr<TVaultDataManager> TVaultDataset::DatabaseHold::Manager(FileStoreMode mode) {
  // Created on first call and cached, so later calls in the same hold share one manager.
  if (!manager_) manager_ = aaGetDataManager(dataset_.tableName_, database_->Manager(), mode);
  return manager_;
}

// ---- Construction and properties ----------------------------------------------------------------

TVaultDataset::TVaultDataset(TVaultSessionList& engine, const void* owner)
    : engine_(engine), owner_(owner), masterLink_(this) {
  // Both a change of the master record and a disabled master lead to a rebuilt view, through
  // MasterChanged.
  masterLink_.OnMasterChange = [this] { MasterChanged(); };
  masterLink_.OnMasterDisable = [this] { MasterChanged(); };
  engine_.AddDatasetClient(this);
}

TVaultDataset::~TVaultDataset() {
  // Close may throw, but the destructor must still detach the master link and deregister from the
  // engine.
  try {
    Close();
  } catch (...) {
    // The component goes in any case; the table was closed as far as it could be.
  }
  masterLink_.SetDataSource(nullptr);
  engine_.RemoveDatasetClient(this);
}

void TVaultDataset::SetTableName(const std::string& value) {
  CheckInactive();
  tableName_ = value;
  SetFieldDefsUpdated(false);
}

// Closes the dataset because the open table belongs to the old database. A database name and a
// file name are alternatives, so setting the name clears the file name.
void TVaultDataset::SetDatabaseName(const std::string& value) {
  Close();
  databaseName_ = value;
  databaseFileName_.clear();
}

void TVaultDataset::SetDatabaseFileName(const std::string& value) {
  Close();
  databaseFileName_ = value;
  if (!Name.empty()) databaseName_.clear();
}

void TVaultDataset::SetSessionName(const std::string& value) {
  CheckInactive();
  sessionName_ = value;
}

void TVaultDataset::SetReadOnly(bool value) {
  Close();
  readOnly_ = value;
}

void TVaultDataset::SetInMemory(bool value) {
  // Returns early when the value is unchanged, so an open dataset is not closed and reopened for
  // nothing. Otherwise the dataset is reopened in the new store mode if it was open.
  if (value == inMemory_) return;
  const bool wasActive = Active();
  Close();
  inMemory_ = value;
  if (wasActive) Open();
}

void TVaultDataset::SetCacheEnabled(bool value) {
  CheckInactive();
  cacheEnabled_ = value;
}

FileStoreMode TVaultDataset::StoreMode() const {
  return inMemory_ ? FileStoreMode::Memory : FileStoreMode::Normal;
}

// An open table answers without touching the store. Otherwise the store is asked for
// "<table>.dat", and a null store counts as not existing.
bool TVaultDataset::Exists() {
  if (table_) return true;
  SessionLock lock(*this);
  DatabaseHold hold(*this);
  TAbstractPlainFileSystem* store = hold.Database().Manager()->GetStore(StoreMode());
  return store && store->Exists(tableName_ + ".dat");
}

void TVaultDataset::RequireOpenTable(const char* message) const {
  if (!table_) throw EVTblError(message);
}

void TVaultDataset::CallOnBuildIndexesProgress(double percentDone, bool bStart, bool bFinish) {
  OnBuildIndexesProgress(*this, percentDone, bStart, bFinish);
}

// ---- Opening and closing ------------------------------------------------------------------------

void TVaultDataset::OpenTableWithPassword(VTblDatasetLink& link) {
  // Each round copies password_ into the link before connecting. A bad password is retried only
  // when the session's OnPassword handler sets retry; without a handler, or with retry left false,
  // the open fails. Every other failing status throws a message that names the quoted table.
  for (;;) {
    link.password = password_;
    const int status = table_->ConnectDataset(link);
    if (status == TVaultDataManager::kConnectOk) return;
    if (status == TVaultDataManager::kConnectBadPassword) {
      // The session may ask the user for the table's password and try again.
      TVaultSession* session = database_->Session();
      bool retry = false;
      if (session && session->OnPassword) session->OnPassword(*session, retry);
      if (retry) continue;
      throw EVTblError(vtbl::kOpenInvalidPassword);
    }
    const std::string table = vtbl::kOpenTable + Quoted(tableName_);
    switch (status) {
      case TVaultDataManager::kConnectNoTable:
        throw EVTblError(table + vtbl::kOpenNoTableEnd);
      case TVaultDataManager::kConnectFilesMissing:
        throw EVTblError(table + vtbl::kOpenFilesMissingEnd);
      case TVaultDataManager::kConnectBlobHeaders:
        throw EVTblError(table + vtbl::kOpenBlobHeadersEnd);
      default:
        throw EVTblError(vtbl::kOpenError);
    }
  }
}

// Steps run in dependency order. The database connection comes first, then the data manager, then
// the link and the table connection. The editor is created once the read-only state is known.
// Field defs and fields come next, then the buffers, the key buffers and the index selection, and
// finally the filter and the view.
void TVaultDataset::InternalOpen() {
  SessionLock lock(*this);
  storeReadOnly_ = false;
  database_ = TVaultDatabase::OpenForDataset(engine_, sessionName_, databaseName_,
                                             databaseFileName_, owner_);
  // Tells the catch block which cleanup applies: a connected link must be disconnected, while an
  // unconnected manager is freed only if nobody else is connected to it.
  bool tableConnected = false;
  try {
    database_->ConnectDataset(*this);
    connectedToDatabase_ = true;
    table_ = aaGetDataManager(tableName_, database_->Manager(), StoreMode());
    link_ = VTblDatasetLink{};
    link_.cacheEnabled = cacheEnabled_;
    link_.readOnly = readOnly_ || storeReadOnly_ || database_->ReadOnly();
    link_.storeMode = StoreMode();
    link_.buildIndexesProgress = [this](bool bStart, bool bFinish, double percent) {
      NotifyBuildIndexesProgress(*this, bStart, bFinish, percent);
    };
    OpenTableWithPassword(link_);
    tableConnected = true;
    // Read after OpenTableWithPassword, so it reflects link_.readOnly as it stands once the
    // connection is made.
    effectiveReadOnly_ = link_.readOnly || readOnly_ || storeReadOnly_;
    // The size of the stored record alone. Spans over record buffers use it, while the buffers
    // themselves use BufferSize, which also covers the bookmark and calc parts.
    tableRecordSize_ = Layout().RecordSize();
    editor_ = std::make_unique<TVaultRecordEditor>(*table_, effectiveReadOnly_);
    // Blob field numbers are 0-based in the table and 1-based in TField, hence fieldNo + 1. The
    // blob is closed into the active buffer before the field change is announced.
    editor_->onBlobModified = [this](int fieldNo) {
      if (TRecordBuffer b = ActiveBuffer())
        editor_->CloseBlob(fieldNo, std::span<uint8_t>(b, size_t(tableRecordSize_)));
      if (TField* f = Fields().FieldByNumber(fieldNo + 1))
        DataEvent(deFieldChange, reinterpret_cast<intptr_t>(f));
    };
    InternalInitFieldDefs();
    CreateFields();
    BindFields(true);
    // Buffers of full BufferSize, so FillBuffer and the calc fields have room to write past the
    // stored record.
    filterBuf_.assign(size_t(BufferSize()), 0);
    oldBuf_.assign(size_t(BufferSize()), 0);
    for (KeyBuffer& k : keys_) {
      k.record.assign(size_t(BufferSize()), 0);
      // Each key buffer starts as an empty record, and its assigned flags are rebuilt by
      // SelectIndex for the chosen index.
      hf::InitRecord(std::span<uint8_t>(k.record.data(), size_t(tableRecordSize_)), Layout(), 0);
      k.assigned.clear();
      k.exclusive = false;
    }
    rangeActive_ = false;
    UpdateIndexDefsFromTable();
    SelectIndex(indexName_, indexFieldNames_);
    filter_.reset();
    if (Filtered()) BuildFilter();
    // Reset first so RebuildView finds no old position to carry over; the newly opened dataset
    // starts before the first record.
    cursor_ = -1;
    RebuildView();
    cursor_ = -1;
  } catch (...) {
    editor_.reset();
    if (table_) {
      if (tableConnected && table_->DisconnectDataset(link_)) aaFreeDataManager(table_.get());
      if (!tableConnected && table_->ConnectedCount() == 0) aaFreeDataManager(table_.get());
      table_.reset();
    }
    if (connectedToDatabase_) database_->DisconnectDataset(*this);
    connectedToDatabase_ = false;
    TVaultDatabase* d = database_;
    database_ = nullptr;
    d->Release();
    throw;
  }
}

void TVaultDataset::InternalClose() {
  // Taking the lock may fail. Closing continues without the lock, because a dataset must always be
  // able to close.
  std::unique_ptr<SessionLock> lock;
  try {
    lock = std::make_unique<SessionLock>(*this);
  } catch (const std::exception&) {
    // A session that cannot be locked any more still lets its datasets close.
  }
  editor_.reset();
  filter_.reset();
  BindFields(false);
  view_.clear();
  cursor_ = -1;
  viewBuilt_ = false;
  storedPendingFlush_ = false;
  // The manager is freed when DisconnectDataset returns true for this link.
  if (table_) {
    if (table_->DisconnectDataset(link_)) aaFreeDataManager(table_.get());
    table_.reset();
  }
  if (database_) {
    if (connectedToDatabase_) database_->DisconnectDataset(*this);
    connectedToDatabase_ = false;
    TVaultDatabase* d = database_;
    database_ = nullptr;
    d->Release();
  }
}

void TVaultDataset::CloseForDatabase() {
  Close();
}

// Declared sizes are worked back from the stored slot sizes: a stored ftString of 21 gives 20, an
// ftWideString of 42 gives 40, ftBytes keeps its size, and other types get 0. EmptyTable uses the
// same rule when it recreates the table.
void TVaultDataset::InternalInitFieldDefs() {
  if (!table_) return;
  TFieldDefs& defs = FieldDefList();
  defs.Clear();
  const VTblRecordLayout& layout = Layout();
  for (int i = 0; i < layout.FieldCount(); ++i) {
    const VTblFieldHeader& h = layout.Field(i);
    int size = 0;
    if (h.type == ftString) size = h.size - 1;
    if (h.type == ftWideString) size = h.size - 2;
    if (h.type == ftBytes) size = h.size;
    defs.Add(h.name, h.type, size, h.required);
  }
  // The visible record id comes last, so its TField number is the table's FieldCount() + 1.
  // GetFieldData, SetFieldData and GetIsIndexField treat the field past the table's fields as the
  // record id.
  if (table_->Header().recordIdMarker == kRecordIdVisible)
    defs.Add(table_->Header().recordIdName, ftAutoInc);
}

// Rebuilt after every index change. PSGetDefaultOrder reads IndexDefs()[currentIndex_], which
// relies on the list keeping the table's index order.
void TVaultDataset::UpdateIndexDefsFromTable() {
  TIndexDefs& defs = IndexDefs();
  defs.Clear();
  for (const VTblIndexDefinition& d : table_->Indexes().IndexDefinitions(false)) {
    TIndexDef& def = defs.Add(d.name, d.fields, OptionsOf(d.options));
    def.DescFields = d.descendingFields;
    def.CaseInsFields = d.caseInsensitiveFields;
  }
}

std::vector<TIndexDef> TVaultDataset::UserIndexDefs() {
  RequireOpenTable(vtbl::kDatasetNotOpen);
  std::vector<TIndexDef> defs;
  for (const VTblIndexDefinition& d : table_->Indexes().IndexDefinitions(true))
    defs.push_back(
        {d.name, d.fields, OptionsOf(d.options), d.descendingFields, d.caseInsensitiveFields});
  return defs;
}

// ---- The current index --------------------------------------------------------------------------

void TVaultDataset::SelectIndex(const std::string& name, const std::string& fieldNames) {
  // An index name takes precedence over field names; with neither given, index 0 is used. The key
  // buffers' assigned flags are resized to the new index's field count and all cleared, so key
  // values entered under another index no longer count.
  VTblIndexes& indexes = table_->Indexes();
  if (!name.empty()) {
    const int32_t at = indexes.IndexOf(name);
    if (at < 0) throw EVTblError(vtbl::kOpenInvalidIndex + name + "'");
    currentIndex_ = at;
  } else if (!fieldNames.empty()) {
    const int32_t at = indexes.ChooseIndex(fieldNames, false, "*");
    if (at < 0)
      throw EVTblError(vtbl::kIndexForFields + Quoted(fieldNames) + vtbl::kIndexForFieldsEnd);
    currentIndex_ = at;
  } else {
    currentIndex_ = 0;
  }
  for (KeyBuffer& k : keys_)
    k.assigned.assign(size_t(indexes.Header(currentIndex_).FieldCount()), false);
}

void TVaultDataset::SetIndexName(const std::string& value) {
  if (!table_) {
    indexName_ = value;
    indexFieldNames_.clear();
    return;
  }
  // Compared without regard to case, so switching to the same name is a no-op unless the index was
  // chosen by field names. The range is dropped because its key buffers belong to the old index.
  if (SameText(value, indexName_) && indexFieldNames_.empty()) return;
  CheckBrowseMode();
  SessionLock lock(*this);
  if (!value.empty() && table_->Indexes().IndexOf(value) < 0)
    throw EVTblError(vtbl::kOpenIndexNotFound + Quoted(value) + vtbl::kOpenIndexNotFoundEnd);
  indexName_ = value;
  indexFieldNames_.clear();
  rangeActive_ = false;
  UpdateCursorPos();
  SelectIndex(indexName_, "");
  RebuildView();
  Resync({});
}

// indexFieldNames_ is assigned only after SelectIndex succeeds. On failure currentIndex_ is
// restored, and the dataset keeps its old order and view.
void TVaultDataset::SetIndexFieldNames(const std::string& value) {
  if (!table_) {
    indexFieldNames_ = value;
    indexName_.clear();
    return;
  }
  if (SameText(value, indexFieldNames_) && indexName_.empty()) return;
  CheckBrowseMode();
  SessionLock lock(*this);
  const std::string previous = indexFieldNames_;
  const int32_t previousIndex = currentIndex_;
  try {
    SelectIndex("", value);
  } catch (...) {
    currentIndex_ = previousIndex;
    throw;
  }
  indexFieldNames_ = value;
  indexName_.clear();
  rangeActive_ = false;
  UpdateCursorPos();
  RebuildView();
  Resync({});
}

void TVaultDataset::AddIndex(const std::string& name, const std::string& fields,
                             TIndexOptions options, const std::string& descFields,
                             const std::string& caseInsFields) {
  RequireOpenTable(vtbl::kDatasetNotOpen);
  CheckBrowseMode();
  SessionLock lock(*this);
  table_->Indexes().SwitchProgressOn();
  table_->Indexes().InternalAddIndex(name, fields, false, caseInsFields, descFields,
                                     uint8_t(options.Bits() & 0x3F));
  UpdateIndexDefsFromTable();
}

void TVaultDataset::DeleteIndex(const std::string& name) {
  RequireOpenTable(vtbl::kDatasetNotOpen);
  CheckBrowseMode();
  SessionLock lock(*this);
  // An index is not deleted while another dataset has the table open, since that dataset's
  // currentIndex_ would then be wrong.
  if (table_->ConnectedCount() > 1) throw EVTblError(vtbl::kDeleteTableBusy + tableName_);
  const int32_t at = table_->Indexes().DeleteIndex(name, false);
  UpdateIndexDefsFromTable();
  // Index numbers after the deleted one shift down by one. With current index 3 and index 1
  // deleted, the current index becomes 2. Deleting the current index itself falls back to index 0
  // and drops the range.
  if (at == currentIndex_) {
    indexName_.clear();
    indexFieldNames_.clear();
    rangeActive_ = false;
    UpdateCursorPos();
    SelectIndex("", "");
    RebuildView();
    Resync({});
  } else if (at < currentIndex_) {
    --currentIndex_;
  }
}

std::string TVaultDataset::CreateTemporaryIndex(const std::string& fields,
                                                const std::string& descFields,
                                                const std::string& caseInsFields) {
  RequireOpenTable(vtbl::kDatasetNotOpen);
  SessionLock lock(*this);
  std::string name = table_->Indexes().CreateTemporaryIndex(fields, descFields, caseInsFields);
  UpdateIndexDefsFromTable();
  return name;
}

bool TVaultDataset::GetIsIndexField(TField& field) {
  // Calc and lookup fields (FieldNo() <= 0) are never index fields. The TField past the table's
  // fields is the visible record id, which index headers list as kRecordIdFieldNo.
  if (!table_ || field.FieldNo() <= 0) return false;
  const int32_t no =
      field.FieldNo() - 1 == table_->FieldCount() ? kRecordIdFieldNo : field.FieldNo() - 1;
  const IndexHeaderType& h = table_->Indexes().Header(currentIndex_);
  return std::find(h.fieldNumbers.begin(), h.fieldNumbers.end(), no) != h.fieldNumbers.end();
}

std::string TVaultDataset::PSGetKeyFields() {
  RequireOpenTable(vtbl::kDatasetNotOpen);
  const TIndexDefs& defs = IndexDefs();
  auto allFields = [&](const TIndexDef& def) {
    const std::vector<std::string> names = SplitFieldNames(def.Fields);
    return !names.empty() && std::all_of(names.begin(), names.end(), [&](const std::string& n) {
      return FindField(n) != nullptr;
    });
  };
  // Looks for a primary index first and a unique index second. In each case the first index whose
  // every field exists in the dataset wins; if none qualifies, the result is an empty string.
  for (TIndexOption wanted : {ixPrimary, ixUnique})
    for (int i = 0; i < defs.Count(); ++i)
      if (defs[i].Options.Contains(wanted) && allFields(defs[i])) return defs[i].Fields;
  return "";
}

TIndexDef TVaultDataset::PSGetDefaultOrder() {
  RequireOpenTable(vtbl::kDatasetNotOpen);
  return IndexDefs()[currentIndex_];
}

VTblKeyDef TVaultDataset::CurrentKey(int32_t count) const {
  VTblKeyDef key = table_->Indexes().KeyOf(currentIndex_);
  // Keeps only the first count fields of the index key. For example, count 2 on a three-field
  // index compares on two fields, while a negative count or one at least the field count keeps
  // them all.
  if (count >= 0 && size_t(count) < key.fields.size()) key.fields.resize(size_t(count));
  return key;
}

// ---- The view -----------------------------------------------------------------------------------

std::span<const uint8_t> TVaultDataset::StoredRecord(int32_t recNo) const {
  // The span points into the table's cache. A later read of another record may evict that page, so
  // callers that keep a record across further reads copy it first.
  return {table_->Cache()->RecordAddress(recNo), size_t(tableRecordSize_)};
}

uint32_t TVaultDataset::BufferId(const uint8_t* buffer, int32_t bookmarkOffset) {
  return GetU32(buffer + bookmarkOffset);
}

// When this is false, the view holds exactly the current index's array, which PositionOfRecord and
// PatchAfterPost use as a shortcut.
bool TVaultDataset::HasConditions() const {
  return rangeActive_ || filter_ != nullptr ||
         (masterLink_.Active() && !masterLink_.Fields().empty());
}

bool TVaultDataset::MasterLinkActive() {
  if (!masterLink_.Active() || masterLink_.Fields().empty() || !table_) return false;
  // A link is used only when the master fields fit into the current index. Two master fields on a
  // one-field index make the link inactive, and every record then matches.
  return masterLink_.Fields().size() <=
         size_t(table_->Indexes().Header(currentIndex_).FieldCount());
}

std::vector<int32_t> TVaultDataset::DetailFieldNumbers() {
  const IndexHeaderType& h = table_->Indexes().Header(currentIndex_);
  return {h.fieldNumbers.begin(),
          h.fieldNumbers.begin() +
              ptrdiff_t(std::min(masterLink_.Fields().size(), h.fieldNumbers.size()))};
}

// A NULL master value matches only a NULL detail field, and the record id, which is never NULL,
// fails. Any other value is turned into a search buffer and compared case-sensitively on the whole
// value.
bool TVaultDataset::MatchesMaster(std::span<const uint8_t> record) {
  if (!MasterLinkActive()) return true;
  const std::vector<int32_t> detail = DetailFieldNumbers();
  const auto& master = masterLink_.Fields();
  for (size_t i = 0; i < detail.size(); ++i) {
    std::string text;
    const bool present = VariantText(master[i]->Value(), text);
    const int32_t no = detail[i];
    if (!present) {
      if (no == kRecordIdFieldNo || !IsFieldNull(record, Layout(), no)) return false;
      continue;
    }
    const std::vector<uint8_t> search = MakeSearchBuffer(*table_, no, text);
    if (CompareWithSearchValue(record, search, Layout(), no, false, false) != 0) return false;
  }
  return true;
}

int32_t TVaultDataset::AssignedKeyFields(const KeyBuffer& key) const {
  int32_t n = 0;
  while (size_t(n) < key.assigned.size() && key.assigned[size_t(n)]) ++n;
  return n;
}

bool TVaultDataset::InRange(std::span<const uint8_t> record) {
  if (!rangeActive_) return true;
  // End 0 is the lower bound and end 1 the upper bound. An end with no assigned field leaves that
  // side open, and an exclusive end also rejects records whose key equals it.
  for (int end = 0; end < 2; ++end) {
    const KeyBuffer& k = keys_[end];
    const int32_t count = AssignedKeyFields(k);
    if (count == 0) continue;
    const int c = CompareRecordKeys(
        record, std::span<const uint8_t>(k.record.data(), size_t(tableRecordSize_)), Layout(),
        CurrentKey(count));
    if (end == 0 && (c < 0 || (c == 0 && k.exclusive))) return false;
    if (end == 1 && (c > 0 || (c == 0 && k.exclusive))) return false;
  }
  return true;
}

// Checks one record against every condition, for PatchAfterPost and FindLocate. The filter needs
// the record's number, which is resolved from its id.
bool TVaultDataset::Qualifies(std::span<const uint8_t> record) {
  if (!MatchesMaster(record) || !InRange(record)) return false;
  if (filter_) {
    const int32_t recNo = RecordNumberOfId(*table_, GetRecordId(record, Layout()));
    if (!filter_->Evaluate(record, recNo)) return false;
  }
  return true;
}

void TVaultDataset::RebuildView() {
  // Rebuilding from inside a rebuild throws. Done resets the flag if an exception leaves early.
  if (buildingView_) throw EVTblException(vtbl::kErrVisibleRecordsList, Name);
  buildingView_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{buildingView_};
  auto guard = table_->Lock();
  // The id under the cursor is saved before the rebuild so the cursor can be placed on the same
  // record afterwards. A cursor on a record number no longer in the table is dropped.
  bool hadCursor = viewBuilt_ && cursor_ >= 0 && size_t(cursor_) < view_.size();
  uint32_t idUnder = 0;
  if (hadCursor) {
    const int32_t recNo = view_[size_t(cursor_)];
    hadCursor = recNo >= 0 && recNo < table_->RecordCount();
    if (hadCursor) idUnder = GetRecordId(StoredRecord(recNo), Layout());
  }
  const std::span<const int32_t> entries = table_->Indexes().IndexArray(currentIndex_);
  std::vector<bool> keep;
  // The filter is evaluated once for the whole table into a flag per record number, and is not run
  // again for each record.
  if (filter_) keep = filter_->Evaluate();
  const bool master = MasterLinkActive();
  view_.clear();
  view_.reserve(entries.size());
  for (int32_t recNo : entries) {
    if (!keep.empty() && !keep[size_t(recNo)]) continue;
    // Records are read from the cache only when the master link or the range needs them; otherwise
    // the index array and the filter flags are enough.
    if (master || rangeActive_) {
      const std::span<const uint8_t> record = StoredRecord(recNo);
      if (master && !MatchesMaster(record)) continue;
      if (!InRange(record)) continue;
    }
    view_.push_back(recNo);
  }
  // Storing the stamp lets RefreshIfStale skip the next rebuild as long as the table stays
  // unchanged.
  viewStamp_ = table_->Header().changeStamp;
  viewBuilt_ = true;
  // Cleared before PositionOfId, which throws while buildingView_ is set.
  buildingView_ = false;
  cursor_ = hadCursor ? PositionOfId(idUnder) : -1;
}

void TVaultDataset::RefreshIfStale() {
  if (!table_) return;
  if (!viewBuilt_ || table_->Header().changeStamp != viewStamp_) RebuildView();
  // cursor_ may equal view_.size(), the position after the last record, but never exceed it.
  if (cursor_ > int32_t(view_.size())) cursor_ = int32_t(view_.size());
}

const std::vector<int32_t>& TVaultDataset::View() {
  RequireOpenTable(vtbl::kDatasetNotOpen);
  SessionLock lock(*this);
  RefreshIfStale();
  return view_;
}

// A lower bound under the current key: the first position whose key is not less than the record's.
// Keys [10, 20, 20, 30] and a record keyed 20 give 1.
int32_t TVaultDataset::ProbeView(std::span<const uint8_t> record) {
  const VTblKeyDef key = CurrentKey();
  int32_t low = 0, high = int32_t(view_.size());
  while (low < high) {
    const int32_t mid = low + (high - low) / 2;
    if (CompareRecordKeys(StoredRecord(view_[size_t(mid)]), record, Layout(), key) < 0)
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

// Tried cheapest first: the cursor's own entry, then the index's lookup when the view is the plain
// index array, and only then a binary probe. Returns -1 for a record number outside the table or a
// record not in the view.
int32_t TVaultDataset::PositionOfRecord(int32_t recNo) {
  if (recNo < 0 || recNo >= table_->RecordCount()) return -1;
  if (cursor_ >= 0 && size_t(cursor_) < view_.size() && view_[size_t(cursor_)] == recNo)
    return cursor_;
  if (!HasConditions()) {
    // The view is then the current index's array, where the index finds the record on its keys.
    const int32_t at = table_->Indexes().FindEntry(currentIndex_, recNo);
    if (at >= 0 && size_t(at) < view_.size() && view_[size_t(at)] == recNo) return at;
  }
  // A copy: reading the view's records may evict the page this record lies in.
  const std::span<const uint8_t> stored = StoredRecord(recNo);
  const std::vector<uint8_t> record(stored.begin(), stored.end());
  const VTblKeyDef key = CurrentKey();
  const int32_t size = int32_t(view_.size());
  const int32_t at = ProbeView(record);
  // Records with keys equal to this one lie in one run from the probe on.
  for (int32_t p = at; p < size; ++p) {
    if (view_[size_t(p)] == recNo) return p;
    if (CompareRecordKeys(StoredRecord(view_[size_t(p)]), record, Layout(), key) != 0) break;
  }
  return -1;
}

// Throws while the view is being built, because view_ is incomplete then.
int32_t TVaultDataset::PositionOfId(uint32_t id) {
  if (buildingView_) throw EVTblException(vtbl::kErrVisibleRecordsList, Name);
  if (cursor_ >= 0 && size_t(cursor_) < view_.size() &&
      GetRecordId(StoredRecord(view_[size_t(cursor_)]), Layout()) == id)
    return cursor_;
  const VTblKeyDef key = CurrentKey();
  // When the index starts with the record id, the view is in ascending id order and a binary
  // search on ids finds the record directly.
  if (!key.fields.empty() && key.fields[0].fieldNo == kRecordIdFieldNo) {
    const auto at = std::partition_point(view_.begin(), view_.end(), [&](int32_t recNo) {
      return GetRecordId(StoredRecord(recNo), Layout()) < id;
    });
    if (at != view_.end() && GetRecordId(StoredRecord(*at), Layout()) == id)
      return int32_t(at - view_.begin());
    return -1;
  }
  return PositionOfRecord(RecordNumberOfId(*table_, id));
}

// Without Filtered and an OnFilterRecord handler every record is accepted. The handler runs in
// dsFilter on filterBuf_, which StateBuffer returns in that state, so the handler's field reads
// see this record. An exception goes to InternalHandleException, and the record then counts as
// accepted unless the handler had set accept to false first. The previous state is restored in
// both cases.
bool TVaultDataset::AcceptedByHandler(int32_t recNo) {
  if (!(Filtered() && OnFilterRecord())) return true;
  TDataSetState saved = SetTempState(dsFilter);
  bool accept = true;
  try {
    FillBuffer(filterBuf_.data(), recNo);
    OnFilterRecord()(*this, accept);
  } catch (const std::exception& e) {
    InternalHandleException(e);
  }
  RestoreState(saved);
  return accept;
}

void TVaultDataset::PatchAfterPost(std::span<const uint8_t> record, bool inserting,
                                   int32_t position) {
  const uint32_t id = GetRecordId(record, Layout());
  // An inserted record is the table's last record number, and an edited one is found again by its
  // id.
  const int32_t recNo = inserting ? table_->RecordCount() - 1 : RecordNumberOfId(*table_, id);
  int32_t oldAt = -1;
  if (!inserting) {
    if (cursor_ >= 0 && size_t(cursor_) < view_.size() && view_[size_t(cursor_)] == recNo) {
      oldAt = cursor_;
    } else {
      const auto it = std::find(view_.begin(), view_.end(), recNo);
      if (it != view_.end()) oldAt = int32_t(it - view_.begin());
    }
    // The record's old entry is removed first, because an edit may have moved it within the index
    // order.
    if (oldAt >= 0) view_.erase(view_.begin() + oldAt);
  }
  if (recNo >= 0 && (!HasConditions() || Qualifies(StoredRecord(recNo)))) {
    // The editor's position is trusted only while the view is the plain index array; with
    // conditions the position is probed in the view. A record that no longer qualifies leaves the
    // cursor at its old place, limited to the view's size.
    const int32_t at = !HasConditions() && position >= 0 && position <= int32_t(view_.size())
                           ? position
                           : ProbeView(StoredRecord(recNo));
    view_.insert(view_.begin() + at, recNo);
    cursor_ = at;
  } else {
    cursor_ = std::min(oldAt < 0 ? int32_t(view_.size()) : oldAt, int32_t(view_.size()));
  }
  viewStamp_ = table_->Header().changeStamp;
}

void TVaultDataset::PatchAfterDelete(int32_t position, int32_t deleted, int32_t last) {
  // The caller's position is only a hint, checked against the view before use; otherwise the
  // deleted record is searched for.
  if (position >= 0 && size_t(position) < view_.size() && view_[size_t(position)] == deleted) {
    view_.erase(view_.begin() + position);
  } else {
    const auto it = std::find(view_.begin(), view_.end(), deleted);
    if (it != view_.end()) {
      position = int32_t(it - view_.begin());
      view_.erase(it);
    }
  }
  // The last record took the deleted one's number.
  if (deleted != last) std::replace(view_.begin(), view_.end(), last, deleted);
  cursor_ = std::clamp(position, int32_t(0), int32_t(view_.size()));
  viewStamp_ = table_->Header().changeStamp;
}

// ---- Record buffers and navigation --------------------------------------------------------------

std::unique_ptr<uint8_t[]> TVaultDataset::AllocRecordBuffer() {
  // Zero-filled, and allocated with nothrow so that a failed allocation becomes this component's
  // own error.
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size_t(BufferSize())]());
  if (!buffer) throw EVTblError(vtbl::kAllocRecordBuffer);
  return buffer;
}

int TVaultDataset::GetRecordSize() {
  return tableRecordSize_;
}

void TVaultDataset::FillBuffer(TRecordBuffer buffer, int32_t recNo) {
  const std::span<const uint8_t> record = StoredRecord(recNo);
  std::memcpy(buffer, record.data(), record.size());
  // The bookmark area is zeroed, then its first four bytes get the record id; the flag byte after
  // them is set by the caller.
  std::memset(buffer + BookmarkOffset(), 0, VTblRecordLayout::kBookmarkSize);
  PutU32(buffer + BookmarkOffset(), GetRecordId(record, Layout()));
}

TGetResult TVaultDataset::GetRecord(TRecordBuffer buffer, TGetMode mode, bool /*doCheck*/) {
  if (!table_) throw EVTblError(vtbl::kGetRecordNoTable);
  SessionLock lock(*this);
  RefreshIfStale();
  const int32_t size = int32_t(view_.size());
  // Loops so that records rejected by OnFilterRecord are skipped in the direction of travel. For
  // example, with 3 entries and the cursor at 2, gmNext moves the cursor to 3 and reports EOF. A
  // rejected record under gmCurrent reports grError.
  for (;;) {
    switch (mode) {
      case gmNext:
        if (cursor_ < size) ++cursor_;
        if (cursor_ >= size) {
          cursor_ = size;
          return grEOF;
        }
        break;
      case gmPrior:
        if (cursor_ >= 0) --cursor_;
        if (cursor_ < 0) {
          cursor_ = -1;
          return grBOF;
        }
        break;
      case gmCurrent:
        if (cursor_ < 0 || cursor_ >= size) return grError;
        break;
    }
    const int32_t recNo = view_[size_t(cursor_)];
    if (!AcceptedByHandler(recNo)) {
      if (mode == gmCurrent) return grError;
      continue;
    }
    FillBuffer(buffer, recNo);
    SetBookmarkFlag(buffer, bfCurrent);
    GetCalcFields(buffer);
    return grOK;
  }
}

void TVaultDataset::InternalFirst() {
  // Before the first entry, so the next gmNext lands on position 0.
  cursor_ = -1;
}

void TVaultDataset::InternalLast() {
  SessionLock lock(*this);
  RefreshIfStale();
  cursor_ = int32_t(view_.size());
}

void TVaultDataset::InternalRefresh() {
  SessionLock lock(*this);
  RebuildView();
}

void TVaultDataset::InternalSetToRecord(TRecordBuffer buffer) {
  SessionLock lock(*this);
  RefreshIfStale();
  const int32_t at = PositionOfId(BufferId(buffer, BookmarkOffset()));
  if (at >= 0) cursor_ = at;
}

// A bookmark is the four-byte record id, zero-padded to BookmarkSize(), so it stays valid when the
// record's position changes.
void TVaultDataset::GetBookmarkData(TRecordBuffer buffer, TBookmark& bookmark) {
  bookmark.assign(size_t(BookmarkSize()), 0);
  std::memcpy(bookmark.data(), buffer + BookmarkOffset(), 4);
}

void TVaultDataset::SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) {
  if (bookmark.size() >= 4) std::memcpy(buffer + BookmarkOffset(), bookmark.data(), 4);
}

TBookmarkFlag TVaultDataset::GetBookmarkFlag(TRecordBuffer buffer) {
  return TBookmarkFlag(buffer[BookmarkOffset() + 4]);
}

void TVaultDataset::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[BookmarkOffset() + 4] = uint8_t(flag);
}

void TVaultDataset::InternalGotoBookmark(const TBookmark& bookmark) {
  if (bookmark.size() < 4) DatabaseError(dbconsts::kRecordNotFound);
  SessionLock lock(*this);
  RefreshIfStale();
  const int32_t at = PositionOfId(GetU32(bookmark.data()));
  if (at < 0) DatabaseError(dbconsts::kRecordNotFound);
  cursor_ = at;
}

bool TVaultDataset::BookmarkValid(const TBookmark& bookmark) {
  if (!table_ || bookmark.size() < 4) return false;
  SessionLock lock(*this);
  RefreshIfStale();
  return PositionOfId(GetU32(bookmark.data())) >= 0;
}

int TVaultDataset::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // A bookmark shorter than four bytes counts as invalid and orders before any valid one; two
  // invalid bookmarks are equal.
  if (a.size() < 4 || b.size() < 4) return a.size() < 4 && b.size() < 4 ? 0 : a.size() < 4 ? -1 : 1;
  const uint32_t ia = GetU32(a.data()), ib = GetU32(b.data());
  if (ia == ib) return 0;
  if (!table_) return ia < ib ? -1 : 1;
  SessionLock lock(*this);
  RefreshIfStale();
  const int32_t pa = PositionOfId(ia), pb = PositionOfId(ib);
  // Ids missing from the view, or a closed dataset, fall back to id order, so two different
  // bookmarks never compare equal.
  if (pa < 0 || pb < 0 || pa == pb) return ia < ib ? -1 : 1;
  return pa < pb ? -1 : 1;
}

bool TVaultDataset::GetCurrentRecord(TRecordBuffer buffer) {
  if (IsEmpty() || !ActiveBuffer()) return false;
  std::memcpy(buffer, ActiveBuffer(), size_t(BufferSize()));
  return true;
}

void TVaultDataset::ClearCalcFields(TRecordBuffer buffer) {
  std::memset(buffer + CalcOffset(), 0, size_t(CalcFieldsSize()));
}

int TVaultDataset::GetRecordCount() {
  if (!table_) throw EVTblError(vtbl::kGetRecordCountNoTable);
  SessionLock lock(*this);
  RefreshIfStale();
  // With an OnFilterRecord handler the count runs the handler on every record in the view. The
  // loop iterates over a copy, so changes to view_ during the handler calls do not disturb it.
  if (!(Filtered() && OnFilterRecord())) return int(view_.size());
  int count = 0;
  for (int32_t recNo : std::vector<int32_t>(view_))
    if (AcceptedByHandler(recNo)) ++count;
  return count;
}

int TVaultDataset::GetRecNo() {
  if (!table_) throw EVTblError(vtbl::kGetRecNoNoTable);
  SessionLock lock(*this);
  RefreshIfStale();
  // During an insert the new record counts as one past the last. RecNo is 1-based, and 0 means no
  // current record or one not in the view.
  if (State() == dsInsert) return GetRecordCount() + 1;
  TRecordBuffer buffer = ActiveBuffer();
  if (!buffer || IsEmpty()) return 0;
  const int32_t at = PositionOfId(BufferId(buffer, BookmarkOffset()));
  if (at < 0) return 0;
  if (!(Filtered() && OnFilterRecord())) return at + 1;
  int number = 0;
  for (int32_t p = 0; p <= at; ++p)
    if (AcceptedByHandler(view_[size_t(p)])) ++number;
  return number;
}

void TVaultDataset::SetRecNoImpl(int value) {
  if (!table_) throw EVTblError(vtbl::kSetRecNoNoTable);
  CheckBrowseMode();
  SessionLock lock(*this);
  if (value < 1 || value > GetRecordCount() || value == GetRecNo()) return;
  int32_t target = value - 1;
  // With a handler, value counts accepted records only. With accepted records at positions 0 and
  // 3, value 2 gives target 3.
  if (Filtered() && OnFilterRecord()) {
    int number = 0;
    for (target = 0; size_t(target) < view_.size(); ++target)
      if (AcceptedByHandler(view_[size_t(target)]) && ++number == value) break;
  }
  DoBeforeScroll();
  cursor_ = target;
  Resync({rmCenter});
  DoAfterScroll();
}

// ---- Field values -------------------------------------------------------------------------------

TRecordBuffer TVaultDataset::StateBuffer() {
  // Picks the buffer the current state reads and writes. dsSetKey uses the key buffer being
  // edited, and the old and current values use oldBuf_, which GetStateFieldValue fills.
  switch (State()) {
    case dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsSetKey:
      return keys_[editingKey_].record.data();
    case dsCalcFields:
      return CalcBuffer();
    case dsFilter:
      return filterBuf_.data();
    case dsOldValue:
    case dsCurValue:
      return oldBuf_.data();
    default:
      return ActiveBuffer();
  }
}

bool TVaultDataset::GetFieldData(TField& field, void* buffer) {
  TRecordBuffer rec = StateBuffer();
  if (!rec || !table_) return false;
  // Calc fields are read from the calc area after the stored record.
  if (field.FieldNo() <= 0) return GetCalcFieldData(field, rec + CalcOffset(), buffer);
  const int f = field.FieldNo() - 1;
  const VTblRecordLayout& layout = Layout();
  const std::span<const uint8_t> record(rec, size_t(tableRecordSize_));
  uint8_t* out = static_cast<uint8_t*>(buffer);
  // The TField past the table's fields is the visible record id, which is never NULL.
  if (f >= layout.FieldCount()) {
    if (out) PutU32(out, GetRecordId(record, layout));
    return true;
  }
  const TFieldType type = layout.Field(f).type;
  // Blob contents are not copied here; they are read through CreateBlobStream.
  if (IsBlobType(type)) return true;
  if (IsFieldNull(record, layout, f)) return false;
  if (!out) return true;
  const size_t size = size_t(field.DataSize());
  // Zero-filled first, and strings copy at most size - 1 bytes, so the text is always terminated.
  // Wide strings copy at most size / 2 - 1 code units.
  std::memset(out, 0, size);
  const VTblValue value = ReadField(record, layout, f);
  switch (type) {
    case ftString: {
      const std::string& s = std::get<std::string>(value);
      std::memcpy(out, s.data(), std::min(s.size(), size > 0 ? size - 1 : 0));
      break;
    }
    case ftWideString: {
      const std::u16string& s = std::get<std::u16string>(value);
      const size_t units = std::min(s.size(), size >= 2 ? size / 2 - 1 : 0);
      for (size_t i = 0; i < units; ++i) PutU16(out + 2 * i, uint16_t(s[i]));
      break;
    }
    case ftSmallint:
      PutI16(out, int16_t(std::get<int64_t>(value)));
      break;
    case ftWord:
      PutU16(out, uint16_t(std::get<int64_t>(value)));
      break;
    case ftBoolean:
      PutU16(out, std::get<bool>(value) ? 1 : 0);
      break;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      PutI32(out, int32_t(std::get<int64_t>(value)));
      break;
    case ftLargeint:
      PutI64(out, std::get<int64_t>(value));
      break;
    case ftBCD:
      // BCD is stored as an int64 scaled by 10000: 123456 reads as 12.3456.
      PutF64(out, double(std::get<int64_t>(value)) / 10000.0);
      break;
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
      PutF64(out, std::get<double>(value));
      break;
    case ftBytes: {
      const auto& bytes = std::get<std::vector<uint8_t>>(value);
      std::memcpy(out, bytes.data(), std::min(bytes.size(), size));
      break;
    }
    default:
      break;
  }
  return true;
}

void TVaultDataset::CheckFieldNotIndexed(TField& field) {
  if (!GetIsIndexField(field))
    throw EVTblException(vtbl::kErrFieldNotIndexed, Name, {field.DisplayName()});
}

void TVaultDataset::SetFieldData(TField& field, const void* buffer) {
  const TDataSetState st = State();
  if (!IsWriteState(st)) throw EVTblException(vtbl::kErrNotEditing, Name);
  // In dsSetKey only fields of the current index can take a key value.
  if (st == dsSetKey) CheckFieldNotIndexed(field);
  TRecordBuffer rec = StateBuffer();
  if (!rec || !table_) throw EVTblException(vtbl::kErrNotEditing, Name);
  if (field.FieldNo() <= 0) {
    SetCalcFieldData(field, rec + CalcOffset(), buffer);
  } else {
    // In dsCalcFields only calc fields may be set; stored fields are rejected.
    if (st == dsCalcFields) throw EVTblException(vtbl::kErrNotEditing, Name);
    field.Validate(buffer);
    const int f = field.FieldNo() - 1;
    const VTblRecordLayout& layout = Layout();
    const std::span<uint8_t> record(rec, size_t(tableRecordSize_));
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    if (f >= layout.FieldCount()) {
      if (in) SetRecordId(record, layout, GetU32(in));
    } else if (!IsBlobType(layout.Field(f).type)) {
      const TFieldType type = layout.Field(f).type;
      const size_t size = size_t(field.DataSize());
      VTblValue value;
      // A null buffer passes a default-constructed VTblValue to WriteField.
      if (in) {
        switch (type) {
          case ftString:
            value = std::string(reinterpret_cast<const char*>(in),
                                strnlen(reinterpret_cast<const char*>(in), size));
            break;
          case ftWideString: {
            std::u16string s;
            for (size_t i = 0; i + 1 < size; i += 2) {
              const uint16_t u = GetU16(in + i);
              if (u == 0) break;
              s.push_back(char16_t(u));
            }
            value = s;
            break;
          }
          case ftSmallint:
            value = int64_t(GetI16(in));
            break;
          case ftWord:
            value = int64_t(GetU16(in));
            break;
          case ftBoolean:
            value = GetU16(in) != 0;
            break;
          case ftInteger:
          case ftAutoInc:
          case ftDate:
          case ftTime:
            value = int64_t(GetI32(in));
            break;
          case ftLargeint:
            value = GetI64(in);
            break;
          case ftBCD:
            // Rounded to the nearest unit of the 10000 scale: 1.5 is stored as 15000.
            value = int64_t(std::llround(GetF64(in) * 10000.0));
            break;
          case ftFloat:
          case ftCurrency:
          case ftDateTime:
            value = GetF64(in);
            break;
          case ftBytes:
            value = std::vector<uint8_t>(in, in + std::min(size, size_t(layout.Field(f).size)));
            break;
          default:
            break;
        }
      }
      WriteField(record, layout, f, value);
    }
    // A field may appear in the index more than once, so every matching key slot is marked as
    // assigned, which AssignedKeyFields then counts.
    if (st == dsSetKey) {
      KeyBuffer& k = keys_[editingKey_];
      const IndexHeaderType& h = table_->Indexes().Header(currentIndex_);
      const int32_t no = f >= layout.FieldCount() ? kRecordIdFieldNo : f;
      for (size_t i = 0; i < h.fieldNumbers.size() && i < k.assigned.size(); ++i)
        if (h.fieldNumbers[i] == no) k.assigned[i] = true;
    }
  }
  if (st != dsCalcFields) DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&field));
}

TVariant TVaultDataset::GetStateFieldValue(TDataSetState state, TField& field) {
  // Refilled from the stored record on each call, so an old value shows the table as it is stored
  // now. During an insert no stored record exists, and an empty record is used instead.
  if ((state == dsOldValue || state == dsCurValue) && table_ && ActiveBuffer()) {
    SessionLock lock(*this);
    std::fill(oldBuf_.begin(), oldBuf_.end(), 0);
    const int32_t recNo =
        State() == dsInsert ? -1
                            : RecordNumberOfId(*table_, BufferId(ActiveBuffer(), BookmarkOffset()));
    if (recNo >= 0)
      FillBuffer(oldBuf_.data(), recNo);
    else
      hf::InitRecord(std::span<uint8_t>(oldBuf_.data(), size_t(tableRecordSize_)), Layout(), 0);
  }
  return TDataSet::GetStateFieldValue(state, field);
}

std::unique_ptr<TStream> TVaultDataset::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  RequireOpenTable(vtbl::kDatasetNotOpen);
  SessionLock lock(*this);
  // Streams for writing need a modifiable dataset in edit or insert state; reading is allowed in
  // any state.
  if (mode != bmRead && !GetCanModify()) throw EVTblError(vtbl::kBlobStreamDatasetReadOnly);
  if (mode != bmRead && State() != dsEdit && State() != dsInsert)
    throw EVTblException(vtbl::kErrNotEditing, Name);
  TRecordBuffer rec = StateBuffer();
  // Stays -1 while inserting, since the new record has no stored copy yet.
  int32_t recNo = -1;
  if (rec && State() != dsInsert) {
    RefreshIfStale();
    recNo = RecordNumberOfId(*table_, BufferId(rec, BookmarkOffset()));
  }
  return editor_->CreateBlobStream(field.FieldNo() - 1, mode, recNo);
}

// ---- Editing ------------------------------------------------------------------------------------

bool TVaultDataset::GetCanModify() {
  // A closed dataset can only report its own read-only setting.
  if (!table_) return !readOnly_;
  return !effectiveReadOnly_ && !table_->IsReadOnly();
}

void TVaultDataset::InternalInitRecord(TRecordBuffer buffer) {
  SessionLock lock(*this);
  std::memset(buffer, 0, size_t(BufferSize()));
  editor_->InitRecord(std::span<uint8_t>(buffer, size_t(tableRecordSize_)));
  // The editor's InitRecord sets the new record's id, which then goes into the bookmark so the
  // record can be found again after the post.
  PutU32(buffer + BookmarkOffset(),
         GetRecordId(std::span<const uint8_t>(buffer, size_t(tableRecordSize_)), Layout()));
  // A new record starts without the blob values of the record browsed before.
  editor_->Insert();
  storedPendingFlush_ = false;
}

void TVaultDataset::InternalEdit() {
  SessionLock lock(*this);
  RefreshIfStale();
  TRecordBuffer buffer = ActiveBuffer();
  const int32_t recNo = RecordNumberOfId(*table_, BufferId(buffer, BookmarkOffset()));
  if (recNo < 0) DatabaseError(dbconsts::kRecordNotFound);
  // The edit starts from the stored values, which another dataset may have changed.
  std::memcpy(buffer, StoredRecord(recNo).data(), size_t(tableRecordSize_));
  editor_->Edit(recNo);
  storedPendingFlush_ = false;
}

void TVaultDataset::InternalPost() {
  if (!table_) throw EVTblError(vtbl::kPostNotOpen);
  SessionLock lock(*this);
  // Set when the record was already stored but the flush failed. Posting the record again would
  // store it twice, so this try only flushes.
  if (storedPendingFlush_) {
    // The record was stored by the last try; only its flush failed.
    table_->FlushBuffers();
    storedPendingFlush_ = false;
    return;
  }
  RefreshIfStale();
  TRecordBuffer buffer = ActiveBuffer();
  const bool inserting = State() == dsInsert;
  const std::span<uint8_t> record(buffer, size_t(tableRecordSize_));
  int32_t position = -1;
  try {
    // The returned position is where the record lies in the current index, and PatchAfterPost uses
    // it as a hint.
    position = editor_->Post(buffer, currentIndex_);
  } catch (...) {
    // The editor being back in Browse shows the record was stored. The view must show it even
    // though the post as a whole failed.
    if (editor_->State() == VTblEditState::Browse) {
      // Stored, but the flush that followed failed: the view shows the record.
      PatchAfterPost(record, inserting, -1);
      storedPendingFlush_ = true;
    }
    throw;
  }
  // The id the record received, which matters for an insert, replaces the bookmark so the cursor
  // stays on this record.
  PutU32(buffer + BookmarkOffset(), GetRecordId(record, Layout()));
  PatchAfterPost(record, inserting, position);
}

void TVaultDataset::InternalAddRecord(TRecordBuffer buffer, bool /*append*/) {
  if (!table_) throw EVTblError(vtbl::kPostNotOpen);
  SessionLock lock(*this);
  RefreshIfStale();
  const int32_t position = editor_->AddRecord(buffer, currentIndex_);
  PatchAfterPost(std::span<const uint8_t>(buffer, size_t(tableRecordSize_)), true, position);
}

void TVaultDataset::InternalCancel() {
  if (editor_) editor_->Cancel();
  storedPendingFlush_ = false;
}

void TVaultDataset::InternalDelete() {
  if (!table_) throw EVTblError(vtbl::kDeleteNotOpen);
  SessionLock lock(*this);
  RefreshIfStale();
  const int32_t recNo = RecordNumberOfId(*table_, BufferId(ActiveBuffer(), BookmarkOffset()));
  if (recNo < 0) DatabaseError(dbconsts::kRecordNotFound);
  // Both the last record number and the view position are taken before the delete, which moves the
  // last record into the deleted record's number.
  const int32_t last = table_->RecordCount() - 1;
  const int32_t at = PositionOfRecord(recNo);
  editor_->Delete(recNo, int32_t(view_.size()), currentIndex_);
  PatchAfterDelete(at, recNo, last);
}

void TVaultDataset::DoOnNewRecord() {
  // Fills the detail key fields of a new record with the master's current values. Read-only fields
  // and fields without a TField are left as they are.
  if (MasterLinkActive()) {
    const std::vector<int32_t> detail = DetailFieldNumbers();
    const auto& master = masterLink_.Fields();
    for (size_t i = 0; i < detail.size(); ++i) {
      const int no = detail[i] == kRecordIdFieldNo ? table_->FieldCount() : detail[i];
      if (TField* f = Fields().FieldByNumber(no + 1); f && !f->ReadOnly())
        f->SetValue(master[i]->Value());
    }
  }
  TDataSet::DoOnNewRecord();
}

// ---- Locate and Lookup --------------------------------------------------------------------------

int32_t TVaultDataset::FindLocate(const std::string& keyFields, const TVariant& keyValues,
                                  bool caseInsensitive, bool partial, bool applyHandler) {
  // Returns a record number, not a view position, or -1 when nothing qualifies.
  const std::vector<std::string> names = SplitNames(keyFields);
  if (names.empty()) return -1;
  struct Key {
    int32_t fieldNo;
    std::vector<uint8_t> search;
  };
  std::vector<Key> keys;
  for (size_t i = 0; i < names.size(); ++i) {
    const int32_t no = SearchFieldNo(*table_, names[i]);
    // -2 from SearchFieldNo means the field name is unknown.
    if (no == -2) DatabaseErrorFmt(dbconsts::kFieldNotFound, {names[i]});
    const TVariant& value = keyValues.IsArray() ? keyValues[i] : keyValues;
    std::string text;
    // A NULL key value makes the whole search fail.
    if (!VariantText(value, text)) return -1;
    keys.push_back({no, MakeSearchBuffer(*table_, no, text)});
  }
  const VTblRecordLayout& layout = Layout();
  const auto equal = [&](const Key& k, std::span<const uint8_t> record) {
    return CompareWithSearchValue(record, k.search, layout, k.fieldNo, caseInsensitive, partial) ==
           0;
  };
  const auto acceptable = [&](int32_t recNo) { return !applyHandler || AcceptedByHandler(recNo); };
  VTblIndexes& indexes = table_->Indexes();
  const auto fieldName = [&](int32_t no) {
    return no == kRecordIdFieldNo ? table_->Header().recordIdName : layout.Field(no).name;
  };
  const auto matches = [&](const Key& k) -> std::vector<int32_t> {
    if (k.fieldNo == kRecordIdFieldNo) {
      const int32_t n = RecordNumberOfId(*table_, GetRecordId(k.search, layout));
      return n >= 0 ? std::vector<int32_t>{n} : std::vector<int32_t>{};
    }
    return indexes.MatchRecords(k.fieldNo, VTblSearchOp::Equal, k.search, caseInsensitive, partial,
                                false);
  };

  // A single field with no usable index is found by scanning the view in order; the view already
  // applies the master link, the range and the filter.
  if (keys.size() == 1 && keys[0].fieldNo != kRecordIdFieldNo &&
      indexes.ChooseIndex(fieldName(keys[0].fieldNo), caseInsensitive, "") < 0) {
    for (int32_t recNo : std::vector<int32_t>(view_))
      if (equal(keys[0], StoredRecord(recNo)) && acceptable(recNo)) return recNo;
    return -1;
  }

  // The field with the fewest matches gives the candidates.
  const int32_t enough = table_->RecordCount() / 20;
  std::vector<int32_t> best;
  size_t chosen = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    std::vector<int32_t> list = matches(keys[i]);
    if (i == 0 || list.size() < best.size()) {
      best = std::move(list);
      chosen = i;
    }
    if (int32_t(best.size()) <= enough) break;
  }
  std::vector<int32_t> candidates;
  for (int32_t recNo : best) {
    const std::span<const uint8_t> record = StoredRecord(recNo);
    bool all = true;
    for (size_t i = 0; i < keys.size() && all; ++i)
      if (i != chosen && !equal(keys[i], record)) all = false;
    // Every candidate must match the other keys, meet the view's conditions and pass
    // OnFilterRecord when applyHandler is set.
    if (!all || (HasConditions() && !Qualifies(record)) || !acceptable(recNo)) continue;
    candidates.push_back(recNo);
  }
  if (candidates.empty()) return -1;
  // For more than nine candidates, one scan of the view in order costs less than comparing keys,
  // and the scan also gives the first record in the view's order.
  if (candidates.size() > 9) {
    const std::unordered_set<int32_t> set(candidates.begin(), candidates.end());
    for (int32_t recNo : view_)
      if (set.count(recNo)) return recNo;
    return -1;
  }
  // The first under the current index; records with equal keys there go by record id.
  const VTblKeyDef key = CurrentKey();
  // Copies: each read of a stored record may evict the page of the one read before it.
  int32_t first = candidates[0];
  const std::span<const uint8_t> firstStored = StoredRecord(first);
  std::vector<uint8_t> firstRecord(firstStored.begin(), firstStored.end());
  for (int32_t recNo : candidates) {
    const std::span<const uint8_t> stored = StoredRecord(recNo);
    const std::vector<uint8_t> record(stored.begin(), stored.end());
    const int c = CompareRecordKeys(record, firstRecord, layout, key);
    if (c < 0 || (c == 0 && GetRecordId(record, layout) < GetRecordId(firstRecord, layout))) {
      first = recNo;
      firstRecord = record;
    }
  }
  return first;
}

bool TVaultDataset::Locate(const std::string& keyFields, const TVariant& keyValues,
                           TLocateOptions options) {
  // Fails with false when the view is empty or the record found is not in it. Otherwise the cursor
  // moves, with the scroll events around the move.
  CheckBrowseMode();
  SessionLock lock(*this);
  RefreshIfStale();
  if (view_.empty()) return false;
  const int32_t recNo = FindLocate(keyFields, keyValues, options.Contains(loCaseInsensitive),
                                   options.Contains(loPartialKey), true);
  if (recNo < 0) return false;
  const int32_t at = PositionOfRecord(recNo);
  if (at < 0) return false;
  DoBeforeScroll();
  cursor_ = at;
  Resync({rmExact, rmCenter});
  DoAfterScroll();
  return true;
}

TVariant TVaultDataset::Lookup(const std::string& keyFields, const TVariant& keyValues,
                               const std::string& resultFields) {
  CheckBrowseMode();
  SessionLock lock(*this);
  RefreshIfStale();
  if (view_.empty()) return TVariant::Null();
  // Searches exactly and case-sensitively. The result fields are read from filterBuf_ under
  // dsFilter, so the cursor and the active record stay where they were.
  const int32_t recNo = FindLocate(keyFields, keyValues, false, false, true);
  if (recNo < 0) return TVariant::Null();
  FillBuffer(filterBuf_.data(), recNo);
  GetCalcFields(filterBuf_.data());
  const TDataSetState saved = SetTempState(dsFilter);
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

// ---- Filters ------------------------------------------------------------------------------------

void TVaultDataset::BuildFilter() {
  // An empty or blank filter text leaves filter_ unset even while Filtered is on.
  filter_.reset();
  if (!table_ || !Filtered() || Trim(Filter()).empty()) return;
  TSearchParser::Options options;
  options.caseInsensitive = FilterOptions().Contains(foCaseInsensitive);
  options.prefixRule = !FilterOptions().Contains(foNoPartialCompare);
  filter_ = std::make_unique<TSearchParser>(*table_, Filter(), options);
}

void TVaultDataset::SetFiltered(bool value) {
  if (!Active()) {
    FilteredRef() = value;
    return;
  }
  CheckBrowseMode();
  SessionLock lock(*this);
  const bool previous = Filtered();
  FilteredRef() = value;
  // A filter text that does not parse restores the previous flag and filter before rethrowing, so
  // the view stays as it was.
  try {
    BuildFilter();
  } catch (...) {
    FilteredRef() = previous;
    BuildFilter();
    throw;
  }
  RebuildView();
  First();
}

void TVaultDataset::SetFilterText(const std::string& text) {
  if (!(Active() && Filtered())) {
    FilterTextRef() = text;
    return;
  }
  CheckBrowseMode();
  SessionLock lock(*this);
  const std::string previous = Filter();
  FilterTextRef() = text;
  // Same recovery as SetFiltered: a text that fails to parse is replaced by the previous one,
  // which is parsed again.
  try {
    BuildFilter();
  } catch (...) {
    FilterTextRef() = previous;
    BuildFilter();
    throw;
  }
  RebuildView();
  First();
}

void TVaultDataset::SetFilterOptions(TFilterOptions options) {
  if (!(Active() && Filtered())) {
    FilterOptionsRef() = options;
    return;
  }
  CheckBrowseMode();
  SessionLock lock(*this);
  FilterOptionsRef() = options;
  BuildFilter();
  RebuildView();
  First();
}

void TVaultDataset::SetOnFilterRecord(TFilterRecordEvent handler) {
  OnFilterRecordRef() = std::move(handler);
  // The handler is applied while records are read, not when the view is built, so moving to the
  // first record is enough.
  if (Active() && Filtered()) {
    CheckBrowseMode();
    First();
  }
}

bool TVaultDataset::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  SetFound(false);
  // Without filter text, or with BDELikeFilter while the dataset is not filtered, this is plain
  // navigation, and finding succeeds unless the move hits the end.
  if (Filter().empty() || (BDELikeFilter && !Filtered())) {
    if (restart && goForward) {
      First();
    } else if (restart) {
      Last();
    } else if (goForward) {
      Next();
    } else {
      Prior();
    }
    const bool found = goForward ? !Eof() : !Bof();
    SetFound(found);
    return found;
  }
  SessionLock lock(*this);
  RefreshIfStale();
  TSearchParser::Options options;
  options.caseInsensitive = FilterOptions().Contains(foCaseInsensitive);
  const std::string& text = Filter();
  options.prefixRule = !FilterOptions().Contains(foNoPartialCompare) && text.size() >= 2 &&
                       text[text.size() - 2] == '*';
  // Evaluated once for the whole table into a flag per record number, then checked while walking
  // the view.
  const std::vector<bool> selected = TSearchParser(*table_, text, options).Evaluate();
  int32_t from = 0;
  if (!restart) {
    UpdateCursorPos();
    // UpdateCursorPos puts the cursor on the active record, so the search starts next to what the
    // user sees.
    from = goForward ? cursor_ + 1 : cursor_ - 1;
  } else {
    from = goForward ? 0 : int32_t(view_.size()) - 1;
  }
  const int32_t step = goForward ? 1 : -1;
  for (int32_t p = from; p >= 0 && p < int32_t(view_.size()); p += step) {
    const int32_t recNo = view_[size_t(p)];
    if (!selected[size_t(recNo)] || !AcceptedByHandler(recNo)) continue;
    DoBeforeScroll();
    cursor_ = p;
    Resync({rmExact, rmCenter});
    SetFound(true);
    DoAfterScroll();
    return true;
  }
  return false;
}

// ---- Ranges -------------------------------------------------------------------------------------

void TVaultDataset::StartKeyEdit(int which, bool clear) {
  RequireOpenTable(vtbl::kDatasetNotOpen);
  CheckBrowseMode();
  KeyBuffer& k = keys_[which];
  const size_t count = size_t(table_->Indexes().Header(currentIndex_).FieldCount());
  // A key buffer is also reset when its flag count no longer matches the current index, even when
  // clear is false.
  if (clear || k.assigned.size() != count) {
    std::fill(k.record.begin(), k.record.end(), 0);
    hf::InitRecord(std::span<uint8_t>(k.record.data(), size_t(tableRecordSize_)), Layout(), 0);
    k.assigned.assign(count, false);
    k.exclusive = false;
  }
  // 0 edits the range's start and 1 its end. SetFieldData writes into this buffer while the state
  // is dsSetKey.
  editingKey_ = which;
  SetState(dsSetKey);
}

void TVaultDataset::SetRangeStart() {
  StartKeyEdit(0, true);
}
void TVaultDataset::SetRangeEnd() {
  StartKeyEdit(1, true);
}
void TVaultDataset::EditRangeStart() {
  StartKeyEdit(0, false);
}
void TVaultDataset::EditRangeEnd() {
  StartKeyEdit(1, false);
}

bool TVaultDataset::KeyExclusive() const {
  // Outside dsSetKey there is no key being edited, and the answer is false.
  return State() == dsSetKey && keys_[editingKey_].exclusive;
}

void TVaultDataset::SetKeyExclusive(bool value) {
  if (State() != dsSetKey) throw EVTblException(vtbl::kErrNotEditing, Name);
  keys_[editingKey_].exclusive = value;
}

void TVaultDataset::ApplyRange() {
  RequireOpenTable(vtbl::kDatasetNotOpen);
  CheckBrowseMode();
  SessionLock lock(*this);
  rangeActive_ = true;
  RebuildView();
  First();
}

void TVaultDataset::CancelRange() {
  RequireOpenTable(vtbl::kDatasetNotOpen);
  // Leaving dsSetKey first lets CheckBrowseMode pass while a key is being edited.
  if (State() == dsSetKey) SetState(dsBrowse);
  CheckBrowseMode();
  if (!rangeActive_) return;
  SessionLock lock(*this);
  rangeActive_ = false;
  RebuildView();
  First();
}

void TVaultDataset::SetRange(const std::vector<TVariant>& startValues,
                             const std::vector<TVariant>& endValues) {
  RequireOpenTable(vtbl::kDatasetNotOpen);
  const IndexHeaderType& h = table_->Indexes().Header(currentIndex_);
  for (int end = 0; end < 2; ++end) {
    StartKeyEdit(end, true);
    const std::vector<TVariant>& values = end == 0 ? startValues : endValues;
    // Values are set through the fields, so SetFieldData marks the key slots as assigned. Values
    // beyond the index's field count are ignored, and the record id goes to the TField past the
    // table's fields.
    for (size_t i = 0; i < values.size() && i < h.fieldNumbers.size(); ++i) {
      const int no =
          h.fieldNumbers[i] == kRecordIdFieldNo ? table_->FieldCount() : h.fieldNumbers[i];
      if (TField* f = Fields().FieldByNumber(no + 1)) f->SetValue(values[i]);
    }
  }
  ApplyRange();
}

// ---- Master/detail ------------------------------------------------------------------------------

void TVaultDataset::SetMasterFields(const std::string& value) {
  masterLink_.SetFieldNames(value);
}

void TVaultDataset::SetMasterSource(TDataSource* source) {
  // A source for which IsLinkedTo reports true is refused.
  if (source && IsLinkedTo(source)) throw EVTblError(vtbl::kInvalidDataSource);
  masterLink_.SetDataSource(source);
}

void TVaultDataset::MasterChanged() {
  if (!Active() || !table_) return;
  CheckBrowseMode();
  SessionLock lock(*this);
  RebuildView();
  First();
}

// ---- TVaultTable --------------------------------------------------------------------------------

TCompressionLevel TVaultTable::BLOBCompression() {
  // The table properties read the open table and fall back to the component's own settings while
  // it is closed.
  return table_ ? TCompressionLevel(table_->Header().blobCompression) : blobCompression_;
}

int32_t TVaultTable::BLOBBlockSize() {
  return table_ && Layout().HasBlobFields() ? table_->BLOBs().BlockSize() : blobBlockSize_;
}

bool TVaultTable::Encrypted() {
  return table_ ? table_->Encrypted() : encrypted_;
}

bool TVaultTable::AutoIndexes() {
  if (!table_) return autoIndexes_;
  int defaults = 0;
  for (int32_t i = 0; i < table_->Indexes().Count(); ++i)
    if (table_->Indexes().Header(i).name.rfind('@', 0) == 0) ++defaults;
  // True only when more than one index name starts with '@'. A single '@' index gives false.
  return defaults > 1;
}

void TVaultTable::CreateTable() {
  if (Active()) throw EVTblError(vtbl::kCreateTableOpen);
  if (blobBlockSize_ < 1) throw EVTblError(vtbl::kCreateBlobBlockSize);
  // A memory table without a database gets the name of the memory database.
  if (inMemory_ && databaseName_.empty() && databaseFileName_.empty())
    databaseName_ = vtbl::kMemoryDatabaseName;
  SessionLock lock(*this);
  DatabaseHold hold(*this);
  std::shared_ptr<TVaultDataManager> manager = hold.Manager(StoreMode());
  if (manager->ConnectedCount() > 0) throw EVTblError(vtbl::kCreateTableBusy + tableName_);

  TFieldDefs& defs = FieldDefList();
  // Data fields without a field def get one, so the table is created with every data field the
  // component has.
  for (int i = 0; i < Fields().Count(); ++i) {
    TField& f = Fields()[i];
    if (f.FieldKind() == fkData && !defs.Find(f.FieldName()))
      defs.Add(f.FieldName(), f.DataType(), f.Size(), f.Required());
  }
  std::vector<VTblFieldDef> fields;
  for (int i = 0; i < defs.Count(); ++i)
    fields.push_back({defs[i].Name, uint8_t(defs[i].DataType), defs[i].Size, defs[i].Required});
  std::vector<VTblIndexDefinition> indexes;
  for (int i = 0; i < IndexDefs().Count(); ++i) {
    const TIndexDef& d = IndexDefs()[i];
    indexes.push_back(
        {d.Name, d.Fields, d.CaseInsFields, d.DescFields, uint8_t(d.Options.Bits() & 0x3F)});
  }
  VTblCreateOptions options;
  options.blobCompression = uint8_t(blobCompression_);
  options.blobBlockSize = blobBlockSize_;
  options.encrypted = encrypted_;
  options.password = password_;
  options.autoIndexes = autoIndexes_;
  // An existing table of that name is deleted before the new one is created.
  manager->DeleteTable();
  manager->CreateTable(fields, indexes, options);
  SetFieldDefsUpdated(true);
}

void TVaultTable::DeleteTable() {
  if (Active()) throw EVTblError(vtbl::kDeleteTableOpen);
  SessionLock lock(*this);
  DatabaseHold hold(*this);
  std::shared_ptr<TVaultDataManager> manager = hold.Manager(StoreMode());
  if (manager->ConnectedCount() > 0) throw EVTblError(vtbl::kDeleteTableBusy + tableName_);
  manager->DeleteTable();
}

void TVaultTable::RenameTable(const std::string& newName) {
  if (Active()) throw EVTblError(vtbl::kRenameTableOpen);
  SessionLock lock(*this);
  DatabaseHold hold(*this);
  std::shared_ptr<TVaultDataManager> manager = hold.Manager(StoreMode());
  if (manager->ConnectedCount() > 0) throw EVTblError(vtbl::kRenameTableBusy + tableName_);
  manager->RenameTable(newName);
  tableName_ = newName;
}

void TVaultTable::EmptyTable() {
  // A closed table is opened for the call. CloseAfter closes it again even when emptying throws,
  // and any error from that close is swallowed.
  if (!Active()) {
    Open();
    struct CloseAfter {
      TVaultTable& t;
      ~CloseAfter() {
        try {
          t.Close();
        } catch (...) {
        }
      }
    } closeAfter{*this};
    EmptyTable();
    return;
  }
  CheckBrowseMode();
  if (!GetCanModify()) throw EVTblError(vtbl::kDeleteReadOnly);
  // Being the sole connection allows recreating the table instead of deleting each record.
  if (table_->ConnectedCount() == 1) {
    // Nobody else holds the table: it is made again empty, with its fields, indexes, settings and
    // last record id, instead of deleting record after record.
    if (OnProgress) OnProgress(*this, 0, 0);
    std::vector<VTblFieldDef> fields;
    for (const VTblFieldHeader& h : Layout().Fields()) {
      const int32_t declared = h.type == ftString       ? h.size - 1
                               : h.type == ftWideString ? h.size - 2
                               : h.type == ftBytes      ? h.size
                                                        : 0;
      fields.push_back({h.name, uint8_t(h.type), declared, h.required});
    }
    if (table_->Header().recordIdMarker == kRecordIdVisible)
      fields.push_back({table_->Header().recordIdName, uint8_t(ftAutoInc), 0, false});
    std::vector<VTblIndexDefinition> indexes = table_->Indexes().IndexDefinitions(true);
    // Indexes whose names start with '$' are left out of the recreated table.
    std::erase_if(indexes, [](const VTblIndexDefinition& d) { return d.name.rfind('$', 0) == 0; });
    VTblCreateOptions options;
    options.blobCompression = table_->Header().blobCompression;
    if (Layout().HasBlobFields()) options.blobBlockSize = table_->BLOBs().BlockSize();
    options.encrypted = table_->Encrypted();
    options.password = table_->Password();
    options.autoIndexes = AutoIndexes();
    // The last record id is kept and written back after the recreation, so new records do not get
    // ids used before.
    const int32_t lastRecordId = table_->Header().lastRecordId;
    TDataSet::Close();
    {
      SessionLock lock(*this);
      DatabaseHold hold(*this);
      hold.Manager(StoreMode())->CreateTable(fields, indexes, options);
    }
    // Reopened through TDataSet::Open, which runs InternalOpen on the new, empty table.
    TDataSet::Open();
    {
      SessionLock lock(*this);
      SetLastRecordId(*table_, uint32_t(lastRecordId));
      table_->FlushBuffers();
      // The editor remembers the new stamp after the flush.
      editor_->RememberStamp();
      RebuildView();
    }
    if (OnProgress) OnProgress(*this, 100, 0);
    First();
    return;
  }
  {
    SessionLock lock(*this);
    auto guard = table_->Lock();
    if (OnProgress) OnProgress(*this, 0, 0);
    // Deleting from the last record moves no record; the indexes and blob records follow each.
    for (int32_t n = table_->RecordCount() - 1; n >= 0; --n) aaDeleteRecord(*table_, -1, n);
    table_->FlushBuffers();
    editor_->RememberStamp();
    RebuildView();
    if (OnProgress) OnProgress(*this, 100, 0);
  }
  First();
}

void TVaultTable::SaveToDisk() {
  RequireOpenTable(vtbl::kDatasetNotOpen);
  CheckBrowseMode();
  SessionLock lock(*this);
  // The normal store is used even when the dataset runs in memory. A null store throws the
  // invalid-password message.
  TAbstractPlainFileSystem* store = database_->Manager()->GetStore(FileStoreMode::Normal);
  if (!store) throw EVTblError(vtbl::kInvalidDatabasePassword);
  if (OnProgress) OnProgress(*this, 0, 0);
  table_->SaveTableTo(*store);
  if (OnProgress) OnProgress(*this, 100, 0);
}

}  // namespace hf
