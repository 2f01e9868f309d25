/*
 * Manages one vault table's four files (.dat records, .idx indexes, .bif and .bdf blob data) and
 * keeps a process-wide list of managers, each keyed by table name and database name. The first
 * dataset that connects through ConnectDataset opens the table with OpenTable. That call reads the
 * headers, loads blob information, tests the password on the first record, builds the record log,
 * cache and indexes, and repairs interrupted flushes. Later datasets join the open table, and the
 * last one to disconnect closes it. Each change raises the change stamp, and FlushBuffers writes
 * only when that stamp differs from the one stored in .dat, writing blobs, records and header in
 * an order that survives interruption. CreateTable writes a new empty table and then closes it, so
 * an OpenTable call must follow before use.
 */
#include "vaulttable/VTblDataManager.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>

#include "dataset/DbCommon.h"
#include "dataset/Stream.h"
#include "platform/ByteOrder.h"
#include "storage/VTblCipher.h"
#include "storage/VTblFileManage.h"
#include "vaulttable/VTblConst.h"
#include "vaulttable/VTblExcept.h"

namespace hf {

namespace {

// Error code DataFile raises, with the table name, when no .dat file is open.
constexpr int32_t kErrTableNotOpened = 7;
// A table whose header version is below this value is rewritten by ConvertToCurrentTable when
// opened; within that conversion, only versions below the next constant also convert their
// indexes.
constexpr double kConvertBelow = 2.199;
constexpr double kIndexConvertBelow = 2.099;
constexpr const char* kDat = ".dat";
constexpr const char* kIdx = ".idx";
constexpr const char* kBif = ".bif";
constexpr const char* kBdf = ".bdf";

// Function-local statics are built on first use, so the handler and its lock exist before any
// static manager calls them.
std::mutex& HandlerLock() {
  static std::mutex lock;
  return lock;
}
TVaultDataManager::MessageHandler& Handler() {
  static TVaultDataManager::MessageHandler handler;
  return handler;
}

// The table password is kept as a length-prefixed string of at most 255 characters.
constexpr size_t kMaxPasswordLength = 255;
// Every stored or compared password passes through here, so two passwords that share their first
// 255 characters are treated as equal.
std::string TablePassword(const std::string& password) {
  return password.substr(0, kMaxPasswordLength);
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// Rejects '.', '[' and ']' anywhere, or a leading or trailing space; an empty name passes here and
// is caught by the callers.
bool HasInvalidNameCharacters(const std::string& name) {
  return name.find_first_of(".[]") != std::string::npos ||
         (!name.empty() && (name.front() == ' ' || name.back() == ' '));
}

// One generator is shared by all threads, so each draw and each reseed is made under this lock.
std::mutex hiddenNameLock;
std::mt19937 hiddenNameRandom{std::random_device{}()};

// "id" and a random number below 2147483647, drawn again until no field has that name.
std::string HiddenRecordIdName(const std::vector<VTblFieldHeader>& fields) {
  // Names look like "id" followed by a decimal number, for example "id1804289383". Each candidate
  // is compared with every field name through SameText, and a clash only leads to another draw.
  std::uniform_int_distribution<int32_t> draw(0, std::numeric_limits<int32_t>::max() - 1);
  for (;;) {
    std::string name;
    {
      std::lock_guard guard(hiddenNameLock);
      name = "id" + std::to_string(draw(hiddenNameRandom));
    }
    if (std::none_of(fields.begin(), fields.end(),
                     [&name](const VTblFieldHeader& f) { return SameText(f.name, name); }))
      return name;
  }
}

// The database pointer is used only as a lookup key and is not owned; the shared manager can
// outlive its list entry.
struct ManagerEntry {
  const VTblDatabaseRef* database;
  std::shared_ptr<TVaultDataManager> manager;
};

// The global table lock and the list it guards.
std::recursive_mutex& TableListLock() {
  // Recursive, so code that already holds the list lock can call back into these functions without
  // deadlocking.
  static std::recursive_mutex lock;
  return lock;
}
std::vector<ManagerEntry>& TableList() {
  static std::vector<ManagerEntry> list;
  return list;
}

}  // namespace

// ---- The process's table managers -------------------------------------------------------------

std::shared_ptr<TVaultDataManager> aaGetDataManager(const std::string& tableName,
                                                    VTblDatabaseRef* database, FileStoreMode mode) {
  // A manager is found by SameText on both table and database name. The store mode is used only
  // when a new manager is made, so a later call with a different mode receives the existing
  // manager unchanged.
  std::lock_guard guard(TableListLock());
  if (!database) throw EVTblError(vtbl::kNilDatabaseManager);
  for (const ManagerEntry& e : TableList())
    if (SameText(e.manager->TableName(), tableName) &&
        SameText(e.database->DatabaseName(), database->DatabaseName()))
      return e.manager;
  // A database that offers no store for the requested mode fails here, and nothing is added to the
  // list.
  TAbstractPlainFileSystem* files = database->GetStore(mode);
  if (!files) throw EVTblError(vtbl::kNilDatabaseManager);
  auto manager = std::make_shared<TVaultDataManager>(tableName, *files);
  TableList().push_back({database, manager});
  return manager;
}

void aaFreeDataManagersOf(const VTblDatabaseRef* database) {
  // The removed managers are collected here and released only after the lock scope closes, so a
  // destructor that closes its table never runs while the list lock is held.
  std::vector<std::shared_ptr<TVaultDataManager>> doomed;
  {
    std::lock_guard guard(TableListLock());
    auto& list = TableList();
    for (auto it = list.begin(); it != list.end();) {
      if (it->database == database) {
        doomed.push_back(std::move(it->manager));
        it = list.erase(it);
      } else {
        ++it;
      }
    }
  }
}

// Only drops the list's reference; the manager itself lives on while other shared pointers hold
// it.
void aaFreeDataManager(const TVaultDataManager* manager) {
  std::lock_guard guard(TableListLock());
  auto& list = TableList();
  list.erase(
      std::remove_if(list.begin(), list.end(),
                     [manager](const ManagerEntry& e) { return e.manager.get() == manager; }),
      list.end());
}

int32_t aaDataManagerCount() {
  std::lock_guard guard(TableListLock());
  return int32_t(TableList().size());
}

// ---- Names --------------------------------------------------------------------------------------

void CheckCreateNames(const std::vector<VTblFieldDef>& fields,
                      const std::vector<VTblIndexDefinition>& indexes) {
  // Checks run in a fixed order: all name lengths, then blank index names, then characters. A
  // field that is too long is therefore reported before any bad character.
  const std::string limit = std::to_string(vtbl::kMaxCreateNameLength);
  for (const VTblFieldDef& f : fields)
    if (f.name.size() > size_t(vtbl::kMaxCreateNameLength))
      throw EVTblError(vtbl::kFieldNameLength + limit + vtbl::kFieldNameShorten + Quoted(f.name));
  for (const VTblIndexDefinition& i : indexes) {
    if (i.name.size() > size_t(vtbl::kMaxCreateNameLength))
      throw EVTblError(vtbl::kIndexNameLength + limit + vtbl::kIndexNameShorten + Quoted(i.name));
    if (i.name.empty()) throw EVTblError(vtbl::kIndexNameBlank);
  }
  for (const VTblFieldDef& f : fields)
    if (HasInvalidNameCharacters(f.name))
      throw EVTblError(vtbl::kInvalidFieldName + Quoted(f.name) + vtbl::kInvalidNameHint);
  for (const VTblIndexDefinition& i : indexes)
    if (HasInvalidNameCharacters(i.name))
      throw EVTblError(vtbl::kInvalidIndexName + Quoted(i.name) + vtbl::kInvalidNameHint);
}

// ---- Life -------------------------------------------------------------------------------------

void TVaultDataManager::SetMessageHandler(MessageHandler handler) {
  std::lock_guard guard(HandlerLock());
  Handler() = std::move(handler);
}

// The handler is copied under the lock and called outside it, so a handler that calls
// SetMessageHandler does not deadlock on this non-recursive mutex.
void TVaultDataManager::ShowMessage(const std::string& text) {
  MessageHandler handler;
  {
    std::lock_guard guard(HandlerLock());
    handler = Handler();
  }
  if (handler) handler(text);
}

// A null index object is replaced by an empty one. Attach runs last, once every member it might
// read has been initialised.
TVaultDataManager::TVaultDataManager(std::string tableName, TAbstractPlainFileSystem& files,
                                     std::unique_ptr<VTblIndexes> indexes, SystemFigures figures)
    : tableName_(std::move(tableName)),
      files_(files),
      indexes_(indexes ? std::move(indexes) : std::make_unique<VTblIndexes>()),
      figures_(std::move(figures)) {
  indexes_->Attach(*this);
}

// CloseTable flushes only an open table; CloseAllFiles then releases any files a failed open or
// create left behind.
TVaultDataManager::~TVaultDataManager() {
  if (open_) CloseTable();
  CloseAllFiles();
}

TAbstractFile& TVaultDataManager::DataFile() {
  // Every path that needs the table open goes through here; OpenFiles and SaveTableTo call it only
  // for this check.
  if (!dat_) throw EVTblException(kErrTableNotOpened, {}, {tableName_});
  return *dat_;
}

void TVaultDataManager::OpenFiles() {
  // The files stay open for as long as the table is; asking for them afterwards is an error.
  DataFile();
}

void TVaultDataManager::DecryptRecord(uint8_t* record) {
  try {
    // Only cipher failures become a decoding error; every other exception propagates unchanged.
    DecryptRecordData(std::span<uint8_t>(record, size_t(layout_.RecordSize())), layout_, password_);
  } catch (const ECipherError&) {
    throw EVTblError(vtbl::kRecordDecodingError);
  }
}

// Failures are not thrown. The caller receives null, and lastError_ holds the file name and the
// create and read-only flags written as 1 or 0.
TAbstractFile* TVaultDataManager::OpenTableFile(const char* extension, bool create) {
  const std::string name = FileName(extension);
  try {
    return files_.OpenFile(name, create, readOnly_, false);
  } catch (const std::exception&) {
    lastError_ = vtbl::kCannotOpenTableFile + Quoted(name) + vtbl::kOpenCreated +
                 (create ? "1" : "0") + vtbl::kOpenReadOnly + (readOnly_ ? "1" : "0");
    return nullptr;
  }
}

void TVaultDataManager::CloseAllFiles() {
  // Each pointer is cleared before its close, so a CloseFile that throws still leaves no stale
  // pointer, and the remaining files are still closed.
  for (TAbstractFile** file : {&bdf_, &bif_, &idx_, &dat_}) {
    if (!*file) continue;
    TAbstractFile* f = *file;
    *file = nullptr;
    try {
      files_.CloseFile(f);
    } catch (const std::exception&) {
      // A file that cannot be closed cleanly is gone all the same.
    }
  }
}

// Drops what an open table built but keeps the header, layout and files; ResetState adds a fresh
// header and layout on top of this.
void TVaultDataManager::FreeState() {
  cache_.reset();
  log_.reset();
  indexes_->FreeIndexes();
  open_ = false;
  openedSuccessfully_ = false;
  flushIncomplete_ = false;
}

void TVaultDataManager::ResetState() {
  FreeState();
  header_ = VTblTableHeader{};
  header_.version = vtbl::kCurrentTableVersion;
  layout_ = VTblRecordLayout();
  oldLayout_ = false;
  headerBytes_.clear();
  // With no fields yet, the data starts right after the fixed header.
  dataStart_ = TableHeaderLayout(false).size;
  blobs_.Reset(0, kDefaultBLOBBlockSize, header_.version);
  readOnlyByFiles_ = false;
  lastError_.clear();
}

// ---- Creating -----------------------------------------------------------------------------------

void TVaultDataManager::CreateTable(const std::vector<VTblFieldDef>& fields,
                                    const std::vector<VTblIndexDefinition>& indexes,
                                    const VTblCreateOptions& options) {
  // Every check runs before ResetState, so a rejected definition leaves an open or earlier state
  // untouched.
  auto guard = Lock();
  if (open_) throw EVTblError(vtbl::kCreateOpenTable);
  CheckCreateNames(fields, indexes);
  VTblDefinedFields defined = MakeFieldHeaders(fields);
  for (const VTblFieldHeader& h : defined.headers)
    if (h.name.empty()) throw EVTblError(vtbl::kFieldNameEmpty);
  if (defined.recordIdName && defined.recordIdName->empty())
    throw EVTblError(vtbl::kFieldNameEmpty);
  if (options.encrypted && options.password.empty()) throw EVTblError(vtbl::kCreateNoPassword);

  // Mutating the object starts here.
  ResetState();
  readOnly_ = false;
  if (defined.recordIdName) {
    header_.recordIdName = *defined.recordIdName;
    header_.recordIdMarker = kRecordIdVisible;
  } else {
    header_.recordIdName = HiddenRecordIdName(defined.headers);
    header_.recordIdMarker = kRecordIdHidden;
  }
  layout_ = VTblRecordLayout(std::move(defined.headers), header_.version);
  header_.fieldCount = layout_.FieldCount();
  header_.blobCompression = options.blobCompression;
  header_.encrypted = options.encrypted ? 1 : 0;
  password_ = TablePassword(options.password);
  recordCountHint_ = options.recordCountHint;
  // Example: if the fixed header is H bytes and each field header is F bytes, three fields put the
  // first record at H + 3F.
  dataStart_ =
      TableHeaderLayout(false).size + layout_.FieldCount() * FieldHeaderBytes(kFieldNameSlot);
  blobs_.Reset(layout_.BlobFieldCount(), options.blobBlockSize, header_.version);

  // This runs on success as well as on failure. Any file opened by the loop is closed, and the
  // table stays closed after CreateTable returns.
  struct CloseOnExit {
    TVaultDataManager& m;
    ~CloseOnExit() {
      m.CloseAllFiles();
      m.FreeState();
    }
  } closeOnExit{*this};

  // All four files are created first; if one fails, its lastError_ text is thrown and the files
  // already opened are closed on exit.
  for (auto [file, extension] : {std::pair{&dat_, kDat}, std::pair{&idx_, kIdx},
                                 std::pair{&bif_, kBif}, std::pair{&bdf_, kBdf}}) {
    *file = OpenTableFile(extension, true);
    if (!*file) throw EVTblError(lastError_);
  }
  WriteHeaders();
  SetDataSize();
  // A table with no blob fields keeps no .bif or .bdf, so those files, just created, are closed
  // and deleted.
  if (!layout_.HasBlobFields()) {
    for (auto [file, extension] : {std::pair{&bif_, kBif}, std::pair{&bdf_, kBdf}}) {
      files_.CloseFile(*file);
      *file = nullptr;
      files_.Delete(FileName(extension));
    }
  } else {
    blobs_.Save(*bif_, *bdf_);
    bif_->Flush();
    bdf_->Flush();
  }
  dat_->Flush();
  // Indexes are created and saved while .idx is still open, before closeOnExit releases it.
  indexes_->CreateIndexes(indexes, options.autoIndexes);
  indexes_->SaveIndexes();
  idx_->Flush();
}

// ---- Header -------------------------------------------------------------------------------------

void TVaultDataManager::WriteHeaders() {
  // The layout chosen when the headers were read is kept for writing, so a table read in the old
  // layout is written back in it.
  const VTblHeaderLayout& l = TableHeaderLayout(oldLayout_);
  const int32_t fieldBytes = FieldHeaderBytes(l.nameSlot);
  header_.fieldCount = layout_.FieldCount();
  // The values are written over the bytes as they were read, so that a flush changes nothing the
  // table's writer put where we model nothing.
  std::vector<uint8_t>& bytes = headerBytes_;
  // Resizing keeps the bytes already read and zero-fills only the new ones; a shorter field list
  // leaves the tail out.
  bytes.resize(size_t(l.size) + size_t(header_.fieldCount) * size_t(fieldBytes), 0);
  EncodeTableHeader(header_, oldLayout_, bytes.data());
  for (int i = 0; i < header_.fieldCount; ++i)
    EncodeFieldHeader(layout_.Field(i), l.nameSlot,
                      bytes.data() + l.size + size_t(i) * size_t(fieldBytes));
  TAbstractFile& dat = DataFile();
  if (dat.Seek(0, 0) != 0) throw EVTblStorageError(vtbl_msg::kWriteBuffer);
  dat.WriteBuffer(bytes.data(), int32_t(bytes.size()));
}

void TVaultDataManager::SaveTableHeaders() {
  auto guard = Lock();
  WriteHeaders();
}

void TVaultDataManager::SetDataSize() {
  // Example: dataStart_ 100 with 3 records of 50 bytes gives 250. The file interface takes int32_t
  // sizes, so a larger result is reported as a bad header instead of being truncated.
  const int64_t size = dataStart_ + int64_t(header_.RecordCount) * layout_.RecordSize();
  if (size > std::numeric_limits<int32_t>::max())
    throw EVTblError(vtbl::kInvalidTableHeader + Quoted(FileName(kDat)));
  // The file size is set only when it differs.
  if (DataFile().GetSize() != size) DataFile().SetSize(int32_t(size));
}

void TVaultDataManager::ReadHeaders() {
  TAbstractFile& dat = DataFile();
  const std::string datName = FileName(kDat);
  const int32_t fileSize = dat.GetSize();
  std::vector<uint8_t>& head = headerBytes_;
  // The first read covers at most the current fixed header, which is enough for ProbeTableVersion
  // to choose the layout; a file smaller than that is read whole and then checked against the
  // chosen layout's size.
  head.resize(size_t(std::min(fileSize, TableHeaderLayout(false).size)));
  if (dat.Seek(0, 0) != 0) throw EVTblStorageError(vtbl_msg::kReadBuffer);
  dat.ReadBuffer(head.data(), int32_t(head.size()));

  const VTblVersionProbe probe = ProbeTableVersion(head.data(), int64_t(head.size()), fileSize);
  const VTblHeaderLayout& l = TableHeaderLayout(probe.old);
  if (int64_t(head.size()) < l.size) throw EVTblError(vtbl::kInvalidTableHeader + Quoted(datName));
  oldLayout_ = probe.old;
  header_ = DecodeTableHeader(head.data(), probe.old);
  header_.version = probe.version;
  if (header_.version < 1)
    throw EVTblError(vtbl::kInvalidVersionLow + VersionText(header_.version));
  if (header_.version > vtbl::kCurrentTableVersion)
    throw EVTblError(vtbl::kInvalidVersionHigh + datName + vtbl::kVersionIs +
                     VersionText(header_.version) + vtbl::kInternalVersionIs +
                     VersionText(vtbl::kCurrentTableVersion) + vtbl::kVersionEnd);
  if (header_.fieldCount < 0 || header_.RecordCount < 0)
    throw EVTblError(vtbl::kInvalidTableHeader + Quoted(datName));

  const int32_t fieldBytes = FieldHeaderBytes(l.nameSlot);
  const int64_t fieldsEnd = l.size + int64_t(header_.fieldCount) * fieldBytes;
  if (fieldsEnd > fileSize) throw EVTblError(vtbl::kFieldHeaderMissing);
  // The second read fetches the fixed header together with every field header from offset 0, now
  // that fieldCount is known.
  head.resize(size_t(fieldsEnd));
  if (dat.Seek(0, 0) != 0) throw EVTblStorageError(vtbl_msg::kReadBuffer);
  dat.ReadBuffer(head.data(), int32_t(head.size()));
  std::vector<VTblFieldHeader> fields;
  fields.reserve(size_t(header_.fieldCount));
  for (int32_t i = 0; i < header_.fieldCount; ++i)
    fields.push_back(
        DecodeFieldHeader(head.data() + l.size + size_t(i) * size_t(fieldBytes), l.nameSlot));
  layout_ = VTblRecordLayout(std::move(fields), header_.version);
  dataStart_ = int32_t(fieldsEnd);

  // The file holds exactly the records its header counts; a longer one is cut, a shorter one is
  // not this table's.
  const int64_t expected = fieldsEnd + int64_t(header_.RecordCount) * layout_.RecordSize();
  // Example: fieldsEnd 300 and 10 records of 40 bytes give 700. A 650-byte file is rejected, and a
  // 750-byte file is cut to 700 unless the table is read-only.
  if (expected > fileSize) throw EVTblError(vtbl::kInvalidTableHeader + Quoted(datName));
  if (fileSize > expected && !readOnly_) dat.SetSize(int32_t(expected));
}

int32_t TVaultDataManager::StoredStamp(TAbstractFile& file, int32_t at) {
  uint8_t bytes[4];
  // A failed seek or short read returns a stamp one above the current one, which can never match,
  // so FlushBuffers treats the data as unsaved.
  if (file.Seek(at, 0) != at || file.Read(bytes, 4) != 4) return header_.changeStamp + 1;
  return GetI32(bytes);
}

// ---- Opening ------------------------------------------------------------------------------------

FileStoreMode TVaultDataManager::DetectFileStoreMode() const {
  // Example: three datasets with two in memory mode and one normal fall through every case and
  // raise the mixed-memory error. One temporary dataset wins over any number of normal ones.
  if (datasets_.empty())
    throw EVTblError(vtbl::kDetectNoDatasets + std::to_string(datasets_.size()));
  int temporary = 0;
  size_t memory = 0;
  for (const VTblDatasetLink* d : datasets_) {
    if (d->storeMode == FileStoreMode::Temporary) ++temporary;
    if (d->storeMode == FileStoreMode::Memory) ++memory;
  }
  if (temporary > 1) throw EVTblError(vtbl::kDetectTemporaryMany);
  if (temporary == 1) return FileStoreMode::Temporary;
  if (memory == datasets_.size()) return FileStoreMode::Memory;
  if (memory == 0) return FileStoreMode::Normal;
  throw EVTblError(vtbl::kDetectMixedMemory);
}

// The first dataset opens the table with its own password, cache, read-only and size-hint
// settings. Later datasets must match the store mode and, on an encrypted table, the truncated
// password. A dataset is added to datasets_ before the checks that need it and removed again on
// any failure.
int TVaultDataManager::ConnectDataset(VTblDatasetLink& dataset) {
  auto guard = Lock();
  if (open_) {
    if (dataset.storeMode == FileStoreMode::Memory && storeMode_ != FileStoreMode::Memory)
      throw EVTblError(vtbl::kConnectInMemory);
    if (dataset.storeMode == FileStoreMode::Temporary && storeMode_ != FileStoreMode::Temporary)
      throw EVTblError(vtbl::kConnectTemporary);
    if (Encrypted() && TablePassword(dataset.password) != password_)
      throw EVTblError(vtbl::kConnectPassword + Quoted(tableName_));
    datasets_.push_back(&dataset);
    try {
      storeMode_ = DetectFileStoreMode();
    } catch (...) {
      datasets_.pop_back();
      throw;
    }
    // A table made read-only by its files forces every new dataset to be read-only too.
    if (readOnlyByFiles_) {
      dataset.readOnly = true;
    } else if (readOnly_ && !dataset.readOnly) {
      // Opened read-only at a dataset's request: a writable dataset makes the table writable.
      for (TAbstractFile* f : {dat_, idx_, bif_, bdf_})
        if (f) f->SetReadOnly(false);
      readOnly_ = false;
      for (TAbstractFile* f : {dat_, idx_, bif_, bdf_})
        if (f && f->ReadOnly()) readOnly_ = readOnlyByFiles_ = true;
      // A table opened read-only without its index file gets one now; it is saved at close.
      if (!readOnly_ && !idx_) {
        idx_ = OpenTableFile(kIdx, true);
        if (!idx_) readOnly_ = readOnlyByFiles_ = true;
      }
      if (readOnly_) dataset.readOnly = true;
    }
    return kConnectOk;
  }

  password_ = TablePassword(dataset.password);
  cacheEnabled_ = dataset.cacheEnabled;
  readOnly_ = dataset.readOnly;
  recordCountHint_ = dataset.recordCountHint;
  datasets_.push_back(&dataset);
  int status = kConnectOk;
  try {
    storeMode_ = DetectFileStoreMode();
    status = OpenTable();
  } catch (...) {
    datasets_.pop_back();
    throw;
  }
  // A non-OK status, such as a missing table or a bad password, is returned rather than thrown,
  // and the dataset is not kept.
  if (status != kConnectOk) {
    datasets_.pop_back();
    return status;
  }
  if (readOnlyByFiles_) dataset.readOnly = true;
  return kConnectOk;
}

bool TVaultDataManager::DisconnectDataset(VTblDatasetLink& dataset) {
  auto guard = Lock();
  auto it = std::find(datasets_.begin(), datasets_.end(), &dataset);
  // A dataset that was never connected changes nothing; the result only tells whether the list is
  // empty.
  if (it == datasets_.end()) return datasets_.empty();
  datasets_.erase(it);
  if (datasets_.empty()) {
    CloseTable();
    return true;
  }
  storeMode_ = DetectFileStoreMode();
  return false;
}

// Returns a connect status for expected problems such as missing files, bad blob headers or a bad
// password, and throws for corrupt headers or storage errors. Both paths close every file through
// onFailure.
int TVaultDataManager::OpenTable() {
  auto guard = Lock();
  if (open_) return kConnectOk;
  const bool readOnly = readOnly_;
  ResetState();
  readOnly_ = readOnly;

  struct CloseOnFailure {
    TVaultDataManager& m;
    bool armed = true;
    ~CloseOnFailure() {
      if (!armed) return;
      m.FreeState();
      m.CloseAllFiles();
    }
  } onFailure{*this};

  if (!files_.Exists(FileName(kDat))) return kConnectNoTable;
  dat_ = OpenTableFile(kDat, false);
  if (!dat_) return kConnectFilesMissing;
  // A read-only .dat makes the table read-only even when the dataset asked for write access.
  if (dat_->ReadOnly() && !readOnly_) readOnly_ = readOnlyByFiles_ = true;
  idx_ = files_.Exists(FileName(kIdx)) ? OpenTableFile(kIdx, false) : nullptr;
  // Reading never writes: a read-only table without its index file builds its indexes in memory.
  if (!idx_ && !readOnly_) {
    idx_ = OpenTableFile(kIdx, true);
    if (!idx_) return kConnectFilesMissing;
  }

  ReadHeaders();

  if (layout_.HasBlobFields()) {
    bif_ = OpenTableFile(kBif, false);
    bdf_ = bif_ ? OpenTableFile(kBdf, false) : nullptr;
    if (!bif_ || !bdf_) return kConnectFilesMissing;
    if ((bif_->ReadOnly() || bdf_->ReadOnly()) && !readOnly_) readOnly_ = readOnlyByFiles_ = true;
    try {
      blobs_.Load(*bif_, *bdf_, layout_.BlobFieldCount(), header_.version, tableName_);
    } catch (const std::exception& e) {
      lastError_ = e.what();
      return kConnectBlobHeaders;
    }
  }

  if (Encrypted()) {
    // An encrypted table needs a password. Only the first record is decrypted as a test, so a
    // table with no records accepts any non-empty password.
    if (password_.empty()) return kConnectBadPassword;
    if (header_.RecordCount > 0) {
      std::vector<uint8_t> record(size_t(layout_.RecordSize()));
      if (dat_->Seek(dataStart_, 0) != dataStart_) throw EVTblStorageError(vtbl_msg::kReadBuffer);
      dat_->ReadBuffer(record.data(), int32_t(record.size()));
      try {
        DecryptRecordData(record, layout_, password_);
      } catch (const std::exception& e) {
        lastError_ = e.what();
        return kConnectBadPassword;
      }
    }
  }

  open_ = true;
  // The log and cache are built only after open_ is set, since index loading reads records through
  // them.
  log_ = std::make_unique<TaaBufferLogArray>(*dat_, dataStart_, bdf_, blobs_.BlockSize(), figures_);
  // The cache comes first: a lost index file is rebuilt from the records.
  cache_ = std::make_unique<TaaRecordsArray>(*this, !cacheEnabled_, figures_);
  indexes_->LoadIndexes();
  // A marker that is neither visible nor hidden is treated as visible.
  if (header_.recordIdMarker != kRecordIdVisible && header_.recordIdMarker != kRecordIdHidden)
    header_.recordIdMarker = kRecordIdVisible;
  if (header_.version < kConvertBelow) ConvertToCurrentTable();
  FinishInterruptedDeletes();
  // Blob information is kept at one entry per record: missing entries are appended, extra ones are
  // removed from the end, and the repair is flushed at once.
  if (layout_.HasBlobFields() && blobs_.RecordCount() != header_.RecordCount) {
    while (blobs_.RecordCount() < header_.RecordCount) blobs_.AddBLOBRecord();
    while (blobs_.RecordCount() > header_.RecordCount)
      blobs_.DeleteBLOBRecord(blobs_.RecordCount() - 1);
    IncChangeStamp();
    FlushBuffers();
  }
  openedSuccessfully_ = true;
  // Disarming keeps the files and state of a successful open.
  onFailure.armed = false;
  return kConnectOk;
}

void TVaultDataManager::ConvertToCurrentTable() {
  // Conversion writes records, indexes and blob headers, so it refuses to run on a read-only
  // table.
  if (readOnly_) throw EVTblError(vtbl::kConvertReadOnly);
  if (header_.version < kBLOBPlainImageVersion && layout_.HasBlobFields())
    throw EVTblError(vtbl::kConvertUnsupported + VersionText(header_.version) +
                     vtbl::kConvertContact);
  if (header_.version < kIndexConvertBelow) indexes_->ConvertIndexes();

  // Below format 1.24 every record kept 8 bytes of null flags; the check string of an encrypted
  // record moves up to where the current layout expects it.
  VTblRecordLayout current(layout_.Fields(), vtbl::kCurrentTableVersion);
  // The conversion moves bytes only within each record, so both layouts must give the same record
  // size.
  if (current.RecordSize() != layout_.RecordSize())
    throw EVTblError(vtbl::kInvalidTableHeader + Quoted(FileName(kDat)));
  if (Encrypted() && current.CheckStringOffset() != layout_.CheckStringOffset()) {
    std::vector<uint8_t> record(size_t(layout_.RecordSize()));
    const int32_t from = layout_.CheckStringOffset();
    const int32_t to = current.CheckStringOffset();
    const int32_t size = VTblRecordLayout::kCheckStringSize;
    for (int32_t r = 0; r < header_.RecordCount; ++r) {
      const int32_t at = dataStart_ + r * layout_.RecordSize();
      if (dat_->Seek(at, 0) != at) throw EVTblStorageError(vtbl_msg::kReadBuffer);
      dat_->ReadBuffer(record.data(), int32_t(record.size()));
      uint8_t check[VTblRecordLayout::kCheckStringSize];
      std::memcpy(check, record.data() + from, size_t(size));
      std::memset(record.data() + layout_.NullFlagsOffset() + current.NullFlagsSize(), 0,
                  record.size() - size_t(layout_.NullFlagsOffset() + current.NullFlagsSize()));
      std::memcpy(record.data() + to, check, size_t(size));
      if (dat_->Seek(at, 0) != at) throw EVTblStorageError(vtbl_msg::kWriteBuffer);
      dat_->WriteBuffer(record.data(), int32_t(record.size()));
    }
  }
  header_.version = vtbl::kCurrentTableVersion;
  layout_ = std::move(current);
  blobs_.SetVersion(header_.version);
  // The cache was built for the old layout, so it is rebuilt; the stamp change then forces the
  // flush to write the new version into the header.
  cache_ = std::make_unique<TaaRecordsArray>(*this, !cacheEnabled_, figures_);
  IncChangeStamp();
  FlushBuffers();
  indexes_->SaveIndexes();
  SaveBLOBHeaders();
}

// ---- Flushing and closing -----------------------------------------------------------------------

void TVaultDataManager::FlushBuffers() {
  // Does nothing on a closed or read-only table.
  auto guard = Lock();
  if (!open_ || readOnly_) return;
  const int32_t stored = StoredStamp(*dat_, TableHeaderLayout(oldLayout_).stampAt);
  // A failed earlier flush leaves flushIncomplete_ set, so the next call writes again even when
  // the stamps match.
  if (stored == header_.changeStamp && !flushIncomplete_) return;
  // The records and blob blocks go first and the header last, so a flush that fails half-way
  // leaves the old header over the old record count (longer files are cut when opened), and the
  // next flush writes everything again.
  flushIncomplete_ = true;
  // Records about to change must not be searched through index arrays saved for the old ones: a
  // flush that fails half-way leaves T.idx's stamp unequal to T.dat's, so the next open rebuilds.
  if (idx_ && StoredStamp(*idx_, 0) == stored) {
    uint8_t bytes[4];
    // The bitwise complement always differs from the stored stamp, which is enough to mark .idx
    // stale.
    PutI32(bytes, ~stored);
    if (idx_->Seek(0, 0) != 0) throw EVTblStorageError(vtbl_msg::kWriteBuffer);
    idx_->WriteBuffer(bytes, 4);
    idx_->Flush();
  }
  // A record and its blob values become visible apart: the records when they are written, the
  // values when T.bif is. T.bif goes first, so that an interruption never leaves a changed record
  // beside its old values (a rerun that finds the record changed would not write them again),
  // only new values beside an old record or beyond the count. A delete moves the last record's
  // values into the freed place, which the old records must not see: then the records go first,
  // and the open completes the delete from the last record left twice.
  log_->FlushBLOBs();
  // Blobs go first only when no record was moved since the last save; otherwise the existing
  // comment's delete case applies and the records go first.
  const bool blobsFirst = layout_.HasBlobFields() && !blobs_.RecordsMovedSinceSave();
  if (blobsFirst) SaveBLOBFiles();
  log_->FlushBuffers();
  if (layout_.HasBlobFields() && !blobsFirst) SaveBLOBFiles();
  WriteHeaders();
  SetDataSize();
  dat_->Flush();
  flushIncomplete_ = false;
}

// Runs only when index 0 is keyed on the record id alone; its order is used to find records that
// share the last record's id.
void TVaultDataManager::FinishInterruptedDeletes() {
  if (header_.RecordCount < 2 || indexes_->Count() == 0) return;
  const VTblKeyDef idKey = indexes_->KeyOf(0);
  if (idKey.fields.size() != 1 || idKey.fields[0].fieldNo != kRecordIdFieldNo) return;
  const size_t size = size_t(layout_.RecordSize());
  bool finished = false;
  // A delete writes the last record into the freed slot before the header with the lower count;
  // a flush that failed between them leaves the last record twice, the copy in the freed slot.
  while (header_.RecordCount >= 2) {
    const int32_t last = header_.RecordCount - 1;
    const std::vector<uint8_t> record(cache_->RecordAddress(last),
                                      cache_->RecordAddress(last) + size);
    const std::span<const int32_t> byId = indexes_->IndexArray(0);
    const uint32_t id = GetRecordId(record, layout_);
    int32_t copy = -1;
    // The scan starts at the last record's insertion point and runs while ids match. A slot other
    // than the last that holds identical bytes is the leftover copy.
    for (int32_t p = indexes_->InsertionPoint(0, record); p >= 0 && size_t(p) < byId.size(); ++p) {
      const int32_t recNo = byId[size_t(p)];
      const uint8_t* other = cache_->RecordAddress(recNo);
      if (GetRecordId({other, size}, layout_) != id) break;
      if (recNo != last && std::equal(record.begin(), record.end(), other)) copy = recNo;
    }
    // Each pass removes one duplicate, so several interrupted deletes are finished one after
    // another.
    if (copy < 0) break;
    // The blob information written before the failure still holds the deleted record's values.
    if (layout_.HasBlobFields() && blobs_.RecordCount() == header_.RecordCount)
      blobs_.DeleteBLOBRecord(copy);
    --header_.RecordCount;
    cache_->Delete(last);
    indexes_->RebuildAllIndexes();
    finished = true;
  }
  // Records written before a failed flush may carry ids the header never counted.
  const std::span<const int32_t> byId = indexes_->IndexArray(0);
  if (!byId.empty()) {
    // The last entry of index 0 is taken as the highest id in use.
    const uint32_t highest = GetRecordId({cache_->RecordAddress(byId.back()), size}, layout_);
    if (highest > uint32_t(header_.lastRecordId)) {
      header_.lastRecordId = int32_t(highest);
      finished = true;
    }
  }
  if (!finished) return;
  IncChangeStamp();
  // A read-only table keeps the repair in memory only.
  if (!readOnly_) FlushBuffers();
}

void TVaultDataManager::CloseTable() {
  auto guard = Lock();
  // Flushing runs only on a writable table that finished opening. Any error, including a blob
  // count mismatch, is shown through ShowMessage, and the files are still closed.
  if (open_) {
    try {
      if (!readOnly_ && openedSuccessfully_) {
        if (layout_.HasBlobFields() && blobs_.RecordCount() != header_.RecordCount)
          throw EVTblError(vtbl::kCloseCountMismatch);
        FlushBuffers();
        // Indexes are saved at close only when the index object reports its file is not current.
        if (idx_ && !indexes_->FileIsCurrent()) {
          indexes_->SaveIndexes();
          idx_->Flush();
        }
        SetDataSize();
      }
    } catch (const std::exception&) {
      ShowMessage(vtbl::kCloseCannotFlush);
    }
  }
  FreeState();
  CloseAllFiles();
}

// The table must be open. It is flushed first, so each open file is copied whole under its own
// name into the target store.
void TVaultDataManager::SaveTableTo(TAbstractPlainFileSystem& target) {
  auto guard = Lock();
  DataFile();
  FlushBuffers();
  indexes_->SaveIndexes();
  for (TAbstractFile* source : {dat_, idx_, bif_, bdf_}) {
    if (!source) continue;
    source->Flush();
    TAbstractFile* copy = target.OpenFile(source->FileName(), true, false, false);
    struct CloseCopy {
      TAbstractPlainFileSystem& fs;
      TAbstractFile* file;
      // The copy is closed even when a check below throws.
      ~CloseCopy() { fs.CloseFile(file); }
    } closeCopy{target, copy};
    const int32_t size = source->GetSize();
    if (source->Seek(0, 0) != 0) throw EVTblStorageError(vtbl_msg::kReadBuffer);
    // A copy shorter than the source is treated as a write failure.
    if (copy->CopyFrom(*source, 0) != size) throw EVTblStorageError(vtbl_msg::kWriteBuffer);
    copy->Flush();
  }
}

// ---- Deleting and renaming ----------------------------------------------------------------------

void TVaultDataManager::DeleteTable() {
  // Deletes blob files first and .dat last; files that do not exist are skipped. The first failed
  // delete throws and leaves the files after it in place.
  auto guard = Lock();
  for (const char* extension : {kBdf, kBif, kIdx, kDat}) {
    const std::string name = FileName(extension);
    if (files_.Exists(name) && !files_.Delete(name))
      throw EVTblError(vtbl::kDeleteTableFile + name + vtbl::kDeleteTableFileEnd);
  }
}

void TVaultDataManager::RenameTable(const std::string& newName) {
  auto guard = Lock();
  for (const char* extension : {kBdf, kBif, kIdx, kDat}) {
    const std::string from = FileName(extension);
    if (!files_.Exists(from)) continue;
    const std::string to = newName + extension;
    // When the names differ only in a way SameText ignores, the target is the source itself and is
    // not deleted.
    if (!SameText(from, to) && files_.Exists(to) && !files_.Delete(to))
      throw EVTblError(vtbl::kRenameTableFile + to + vtbl::kRenameOverwriteEnd);
    if (!files_.Rename(from, to))
      throw EVTblError(vtbl::kRenameTableFile + from + vtbl::kRenameFileEnd);
  }
  // The name changes only once every file has been renamed; a failure part-way leaves some files
  // under the new name.
  tableName_ = newName;
}

// ---- Fields -------------------------------------------------------------------------------------

int TVaultDataManager::InternalGetFieldNo(const std::string& name, bool raise) const {
  // Example: with three fields, names match 0 to 2, the record id name gives 3, and an unknown
  // name gives -2 when raise is false.
  for (int i = 0; i < layout_.FieldCount(); ++i)
    if (SameText(layout_.Field(i).name, name)) return i;
  if (SameText(header_.recordIdName, name)) return layout_.FieldCount();
  if (raise) throw EVTblError(vtbl::kFieldNotFound + Quoted(name) + vtbl::kFieldNotFoundEnd);
  return -2;
}

// ---- Blob values --------------------------------------------------------------------------------

int32_t TVaultDataManager::BlobOrdinal(int fieldNo, const char* missingMessage) const {
  // Example: with field types blob, integer, blob, field 2 is blob ordinal 1. A non-blob or
  // out-of-range field throws the caller's message with the field number.
  if (fieldNo < 0 || fieldNo >= layout_.FieldCount() ||
      !IsBlobFieldType(uint8_t(layout_.Field(fieldNo).type)))
    throw EVTblError(missingMessage + std::to_string(fieldNo));
  int32_t ordinal = 0;
  for (int i = 0; i < fieldNo; ++i)
    if (IsBlobFieldType(uint8_t(layout_.Field(i).type))) ++ordinal;
  return ordinal;
}

VTblBLOBCoding TVaultDataManager::Coding() const {
  return VTblBLOBCoding{header_.blobCompression, header_.encrypted != 0, password_,
                        header_.version};
}

void TVaultDataManager::ReadBLOBValue(TStream* stream, int fieldNo, int32_t record) {
  auto guard = Lock();
  if (!stream) throw EVTblError(vtbl::kReadBlobNoStream);
  const int32_t ordinal = BlobOrdinal(fieldNo, vtbl::kReadBlobNoField);
  // A memory stream is emptied first; other streams are only rewound, so an empty value leaves
  // their old bytes in place.
  if (auto* memory = dynamic_cast<TMemoryStream*>(stream)) memory->Clear();
  stream->SetPosition(0);
  // An empty value is returned before the open check.
  if (blobs_.Header(record, ordinal).Runs.empty()) return;
  DataFile();
  // The value's bytes must be in T.bdf; the records and T.bif wait for the next flush.
  if (log_) log_->FlushBLOBs();
  const std::vector<uint8_t> plain = blobs_.ReadValue(record, ordinal, Coding(), *bdf_, fieldNo);
  stream->Write(plain.data(), int64_t(plain.size()));
  stream->SetPosition(0);
}

void TVaultDataManager::WriteBLOBValue(TStream* stream, int fieldNo, int32_t record) {
  auto guard = Lock();
  if (!stream) throw EVTblError(vtbl::kWriteBlobNoStream);
  const int32_t ordinal = BlobOrdinal(fieldNo, vtbl::kWriteBlobNoField);
  // The record is checked before the stamp changes.
  blobs_.Header(record, ordinal);  // the record is checked before anything changes
  DataFile();
  const int64_t size = stream->Size();
  std::vector<uint8_t> bytes(size_t(std::max<int64_t>(size, 0)));
  stream->SetPosition(0);
  // The buffer is cut to the bytes the stream actually returned; a negative count is treated as
  // zero.
  bytes.resize(size_t(std::max<int64_t>(stream->Read(bytes.data(), int64_t(bytes.size())), 0)));
  IncChangeStamp();
  // An empty stream removes the value.
  if (bytes.empty()) {
    blobs_.DeleteValue(record, ordinal);
    return;
  }
  std::span<const uint8_t> plain(bytes);
  // When IsStreamGraphic accepts the bytes, the first 8 are dropped before storing.
  if (IsStreamGraphic(plain)) plain = plain.subspan(8);
  blobs_.WriteValue(record, ordinal, plain, Coding(), *log_);
}

void TVaultDataManager::DeleteBLOBValue(int fieldNo, int32_t record) {
  auto guard = Lock();
  const int32_t ordinal = BlobOrdinal(fieldNo, vtbl::kDeleteBlobNoField);
  blobs_.DeleteValue(record, ordinal);
  IncChangeStamp();
}

void TVaultDataManager::AddBLOBRecord() {
  auto guard = Lock();
  blobs_.AddBLOBRecord();
}

void TVaultDataManager::DeleteBLOBRecord(int32_t record) {
  auto guard = Lock();
  blobs_.DeleteBLOBRecord(record);
}

// No lock and no null checks: callers invoke this only on an open table that has blob fields.
void TVaultDataManager::SaveBLOBFiles() {
  blobs_.Save(*bif_, *bdf_);
  bif_->Flush();
  bdf_->Flush();
}

void TVaultDataManager::SaveBLOBHeaders() {
  auto guard = Lock();
  // Does nothing on a table without blob fields or without open blob files.
  if (layout_.HasBlobFields() && bif_ && bdf_) blobs_.Save(*bif_, *bdf_);
}

// Reseeding the shared generator makes later hidden record-id names repeat from that seed.
void SeedHiddenRecordIdNames(uint32_t seed) {
  std::lock_guard guard(hiddenNameLock);
  hiddenNameRandom.seed(seed);
}

}  // namespace hf
