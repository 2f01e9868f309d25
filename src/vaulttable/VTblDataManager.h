// TVaultDataManager: one open relational table, shared by every dataset that opens it in the same
// database. It owns the table's four files (T.dat, T.idx, and with blob fields T.bif and T.bdf)
// inside the plain file system it is given, the in-memory table header and field headers, the
// record cache and the write log, and the blob state. It creates, opens, flushes, closes, deletes
// and renames tables; the record operations (append, change, delete) and the dataset sit on top
// and reach the cache, the log, the blob records and the change stamp through it.
//
// Index content and upkeep belong to the index unit (VTblIndexes, VTblIndex.h): the manager calls
// it where a table is created, opened, converted, saved and closed, and asks it whether T.idx
// needs saving at close; of T.idx itself the manager knows only the stamp (the first four bytes),
// which a flush makes unequal to T.dat's before records change. The record operations and the
// dataset reach the indexes through Indexes().
//
// Every operation holds the table's re-entrant lock; Lock() lets callers hold it across several.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storage/VTblEngine.h"
#include "vaulttable/VTblBlob.h"
#include "vaulttable/VTblIndex.h"
#include "vaulttable/VTblRecord.h"
#include "vaulttable/VTblTableFile.h"

namespace hf {

class TAbstractFile;
class TAbstractPlainFileSystem;
class TStream;
class TVaultDataManager;

// Which plain file system a table's files come from: the database's own, a memory file system,
// or a temporary directory.
enum class FileStoreMode { Normal, Memory, Temporary };

// What a dataset hands the table when it connects. The manager keeps a pointer while the dataset
// is connected and may set `readOnly` (a table whose files could not be written).
struct VTblDatasetLink {
  std::string password;
  bool cacheEnabled = true;
  bool readOnly = false;
  int32_t recordCountHint = 1000;
  FileStoreMode storeMode = FileStoreMode::Normal;
  // Told of an index build while progress reporting is on: its start, its percentages and its
  // end (bFinish, 100). The dataset passes it on to its handler or its progress window. Empty:
  // not told.
  std::function<void(bool bStart, bool bFinish, double percentDone)> buildIndexesProgress = {};
};

// How a new table is made.
struct VTblCreateOptions {
  uint8_t blobCompression = 0;  // 0-3
  int32_t blobBlockSize = 512;  // 512 when not above 0
  bool encrypted = false;
  std::string password;
  int32_t recordCountHint = 1000;
  bool autoIndexes = false;
};

class TVaultDataManager : public RecordCacheTable {
 public:
  // ConnectDataset results.
  static constexpr int kConnectOk = 0;
  static constexpr int kConnectNoTable = -1;
  static constexpr int kConnectBadPassword = -3;
  static constexpr int kConnectFilesMissing = -4;
  static constexpr int kConnectBlobHeaders = -5;

  // Where the error of a close that could not flush is shown: the program shows a message box with
  // an OK button, hintfolio-cli prints it and fails; none by default. Process-wide.
  using MessageHandler = std::function<void(const std::string& text)>;
  static void SetMessageHandler(MessageHandler handler);
  // Hands `text` to the installed handler, if any.
  static void ShowMessage(const std::string& text);

  // `files` outlives the manager. `indexes` defaults to a plain VTblIndexes.
  TVaultDataManager(std::string tableName, TAbstractPlainFileSystem& files,
                    std::unique_ptr<VTblIndexes> indexes = nullptr, SystemFigures figures = {});
  ~TVaultDataManager() override;
  TVaultDataManager(const TVaultDataManager&) = delete;
  TVaultDataManager& operator=(const TVaultDataManager&) = delete;

  std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock(lock_); }

  // Builds a new table in the files (replacing one of that name) and leaves it closed. Raises the
  // name, type and size messages before any file is touched.
  void CreateTable(const std::vector<VTblFieldDef>& fields,
                   const std::vector<VTblIndexDefinition>& indexes,
                   const VTblCreateOptions& options);

  // Attaches a dataset; the first opens the table. Returns kConnectOk or a negative status (the
  // diagnostic is in LastError()); raises for a refused version, header or mode.
  int ConnectDataset(VTblDatasetLink& dataset);
  // Detaches a dataset; returns true when it was the last and the table is closed.
  bool DisconnectDataset(VTblDatasetLink& dataset);
  FileStoreMode DetectFileStoreMode() const;

  int OpenTable();
  // Flushes and closes. A failure to flush is shown through the message handler, never raised;
  // the files are closed in every case.
  void CloseTable();
  // Deletes T.bdf, T.bif, T.idx and T.dat, each where it exists. Requires: the table is closed.
  void DeleteTable();
  // Renames the four files and takes the new name. Requires: the table is closed.
  void RenameTable(const std::string& newName);
  void SaveTableHeaders();
  // Writes what is pending when the change stamp moved: the write log, the blob information, the
  // table header and T.dat's length. A failed flush is raised and tried again by the next.
  void FlushBuffers();
  // Saves an in-memory table into the database's own files: flushes, saves the indexes, and
  // copies T.dat, T.idx and, with blob fields, T.bif and T.bdf into `target` under the same names.
  // Requires: the table is open.
  void SaveTableTo(TAbstractPlainFileSystem& target);
  // A field number by name (letter case ignored); the record id's name gives FieldCount(). An
  // unknown name gives -2, or raises when `raise` is set.
  int InternalGetFieldNo(const std::string& name, bool raise) const;

  // ---- Blob values (fieldNo is a blob field's number; record a record number)
  void ReadBLOBValue(TStream* stream, int fieldNo, int32_t record);
  void WriteBLOBValue(TStream* stream, int fieldNo, int32_t record);
  void DeleteBLOBValue(int fieldNo, int32_t record);
  // For a record being appended / deleted by the record operations.
  void AddBLOBRecord();
  void DeleteBLOBRecord(int32_t record);
  void SaveBLOBHeaders();

  // ---- State
  const std::string& TableName() const { return tableName_; }
  VTblTableHeader& Header() { return header_; }
  const VTblRecordLayout& Layout() const { return layout_; }
  int FieldCount() const { return layout_.FieldCount(); }
  bool OldLayout() const { return oldLayout_; }
  bool IsOpen() const { return open_; }
  bool OpenedSuccessfully() const { return openedSuccessfully_; }
  bool IsReadOnly() const { return readOnly_; }
  const std::string& Password() const { return password_; }
  void IncChangeStamp() { ++header_.changeStamp; }
  TaaRecordsArray* Cache() { return cache_.get(); }
  TVaultBLOBStore& BLOBs() { return blobs_; }
  TAbstractFile* IndexFile() { return idx_; }
  VTblIndexes& Indexes() { return *indexes_; }
  // The datasets connected now, in the order they connected.
  const std::vector<VTblDatasetLink*>& Datasets() const { return datasets_; }
  const SystemFigures& Figures() const { return figures_; }
  const std::string& LastError() const { return lastError_; }
  // Automatic flush: on by default; the record operations run the flush test after an add, change
  // or delete only while it is on. A post switches it off while it stores and on again at its end.
  bool AutoFlush() const { return autoFlush_; }
  void SetAutoFlush(bool on) { autoFlush_ = on; }
  int32_t ConnectedCount() const { return int32_t(datasets_.size()); }

  // ---- RecordCacheTable
  int32_t RecordCount() override { return header_.RecordCount; }
  int32_t RecordSize() override { return layout_.RecordSize(); }
  int32_t DataStart() override { return dataStart_; }
  int32_t SizeHint() override { return recordCountHint_; }
  TAbstractFile& DataFile() override;
  bool FilesOpen() override { return dat_ != nullptr; }
  void OpenFiles() override;
  void CloseFiles() override {}
  bool Encrypted() override { return header_.encrypted != 0; }
  void DecryptRecord(uint8_t* record) override;
  TaaBufferLogArray* WriteLog() override { return log_.get(); }

 private:
  std::string FileName(const char* extension) const { return tableName_ + extension; }
  TAbstractFile* OpenTableFile(const char* extension, bool create);
  void CloseAllFiles();
  void FreeState();
  void ResetState();
  void ReadHeaders();
  void WriteHeaders();
  int32_t StoredStamp(TAbstractFile& file, int32_t at);
  int32_t BlobOrdinal(int fieldNo, const char* missingMessage) const;
  VTblBLOBCoding Coding() const;
  void ConvertToCurrentTable();
  // Completes deletes whose flush failed before the header was written (the last record left
  // twice), and takes the last record id up to the highest id stored.
  void FinishInterruptedDeletes();
  void SetDataSize();
  // Saves T.bif (and cuts T.bdf when no record is left).
  void SaveBLOBFiles();

  std::string tableName_;
  TAbstractPlainFileSystem& files_;
  std::unique_ptr<VTblIndexes> indexes_;
  SystemFigures figures_;
  std::recursive_mutex lock_;

  VTblTableHeader header_;
  VTblRecordLayout layout_;
  bool oldLayout_ = false;
  // T.dat's header and field headers as read (empty for a new table); writes put the modelled
  // values over them.
  std::vector<uint8_t> headerBytes_;
  int32_t dataStart_ = 0;
  TVaultBLOBStore blobs_;

  std::string password_;
  bool cacheEnabled_ = true;
  bool readOnly_ = false;
  bool readOnlyByFiles_ = false;
  int32_t recordCountHint_ = 1000;
  FileStoreMode storeMode_ = FileStoreMode::Normal;
  std::vector<VTblDatasetLink*> datasets_;

  TAbstractFile* dat_ = nullptr;
  TAbstractFile* idx_ = nullptr;
  TAbstractFile* bif_ = nullptr;
  TAbstractFile* bdf_ = nullptr;
  std::unique_ptr<TaaBufferLogArray> log_;
  std::unique_ptr<TaaRecordsArray> cache_;

  bool open_ = false;
  bool openedSuccessfully_ = false;
  bool flushIncomplete_ = false;
  bool autoFlush_ = true;
  std::string lastError_;
};

// ---- The process's table managers

// What a table manager needs of its database: the database's name and its plain file systems.
// The database manager of sessions and databases (VTblSession.h) is one.
class VTblDatabaseRef {
 public:
  virtual ~VTblDatabaseRef() = default;
  virtual const std::string& DatabaseName() const = 0;
  // The plain file system for a file store mode; none when it cannot be had.
  virtual TAbstractPlainFileSystem* GetStore(FileStoreMode mode) = 0;
};

// Under the global table lock: the manager of `tableName` in the database named like `database`'s
// (both compared ignoring letter case), made when there is none over the database's file system
// for `mode` (its own files, or the memory or temporary store of an in-memory or temporary
// dataset). Raises "aaGetDataManager - nil pointer to DatabaseManager." without a database or when
// that file system cannot be had.
std::shared_ptr<TVaultDataManager> aaGetDataManager(const std::string& tableName,
                                                    VTblDatabaseRef* database,
                                                    FileStoreMode mode = FileStoreMode::Normal);
// Takes a manager off the list once its last dataset has disconnected; the manager is freed when
// its last holder lets go.
void aaFreeDataManager(const TVaultDataManager* manager);
// Takes every manager of `database` off the list: a database manager calls it before its store
// goes, so that no manager outlives the file system it reads (a later open of the same database
// makes new ones). Managers nobody else holds are freed (and closed) at once.
void aaFreeDataManagersOf(const VTblDatabaseRef* database);
// How many managers the list holds.
int32_t aaDataManagerCount();

// Starts the draws of the hidden record-id field names of new tables ("id" and a random number)
// again from `seed`, for a program that must make the same table files byte for byte on every run
// and system (hf-sample-vault).
void SeedHiddenRecordIdNames(uint32_t seed);

// Checks the names of a table definition as creation does: field and index names at most 253
// characters, without ".", "[", "]" or blanks at either end; index names not empty. Raises
// EVTblError with the message.
void CheckCreateNames(const std::vector<VTblFieldDef>& fields,
                      const std::vector<VTblIndexDefinition>& indexes);

}  // namespace hf
