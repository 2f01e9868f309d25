// Sessions, databases and the database manager of the relational engine.
//
// Datasets never open files themselves. A dataset names a database (by DatabaseName, or directly by
// DatabaseFileName) within a session; the session finds or creates the TVaultDatabase component of
// that name; the database connects to the TVaultDatabaseManager that every database component of
// the same store shares; the database manager asks the plain-file-system manager for the store: a
// container file opened with the database password, a directory, or memory. Table managers then
// open their files through the database manager (it is their VTblDatabaseRef).
//
// The engine object, TVaultSessionList, holds the sessions of one file world (the process's disk in
// the program, a memory file system in tests): the default session "Default", the auto-name
// numbers, the global engine lock, the database-manager list and its lock. Components (sessions,
// databases) are plain objects with a component name and an owner pointer (the form or module they
// belong to; only compared, never followed); they register with their engine while they live and
// must not outlive it.
//
// Locking: every database and dataset operation runs inside the session lock (TVaultSession::Lock),
// whose first entry takes the engine lock. Lock order: engine lock, then the database-manager list
// lock or the table-manager list lock, then a table's own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "storage/VSFSEngine.h"
#include "vaulttable/VTblDataManager.h"

namespace hf {

class TPFSManager;
class TVaultDatabase;
class TVaultDatabaseManager;
class TVaultSession;
class TVaultSessionList;

// The store kinds of a database manager.
inline constexpr int kDatabaseStoreDirectory = 1;
inline constexpr int kDatabaseStoreContainer = 2;
inline constexpr int kDatabaseStoreMemory = 3;

// What a database needs of a dataset that uses it; the relational dataset implements it.
class VTblDatasetClient {
 public:
  virtual ~VTblDatasetClient() = default;
  // The form or module the dataset belongs to.
  virtual const void* DatasetOwner() const = 0;
  // The dataset's InMemory switch (the first dataset of a directory or memory store decides it).
  virtual bool DatasetInMemory() const = 0;
  // The database closes: close the dataset (it releases the database and leaves its lists).
  virtual void CloseForDatabase() = 0;
  // The store is read-only.
  virtual void MakeReadOnly() = 0;
  // The owner's session was auto-named: the dataset takes the new session name.
  virtual void SessionRenamed(const std::string& sessionName) = 0;
};

// One database: the components connected to one store share it. Lives from the first connection
// until the last database and dataset leave (the engine's list owns it).
class TVaultDatabaseManager : public VTblDatabaseRef {
 public:
  TVaultDatabaseManager(TVaultSessionList& engine, std::string storeName, int kind,
                        TDatabaseFileMode fileMode, int32_t engineHandle);
  ~TVaultDatabaseManager() override;
  TVaultDatabaseManager(const TVaultDatabaseManager&) = delete;
  TVaultDatabaseManager& operator=(const TVaultDatabaseManager&) = delete;

  // The first database sets ReadOnly, InMemory and the file mode and opens a container store at
  // once (a read-only store makes the database read-only); later ones join, become read-only with
  // the manager and must agree on InMemory.
  void ConnectDatabase(TVaultDatabase& database);
  // Leaves the manager, closing the datasets of this manager that belong to `database`; frees the
  // manager when no database and no dataset remain. `this` may be gone afterwards.
  void DisconnectDatabase(TVaultDatabase& database);
  // A read-only manager makes the dataset read-only.
  void ConnectDataset(VTblDatasetClient& dataset);
  // Frees the manager when no database and no dataset remain. `this` may be gone afterwards.
  void DisconnectDataset(VTblDatasetClient& dataset);

  // The plain file system for a file store mode: the store's own (Normal), a memory file system of
  // the store's name (Memory), or a temporary directory beside the store (Temporary). None when it
  // cannot be had (a missing container, a wrong password).
  TAbstractPlainFileSystem* GetStore(FileStoreMode mode) override;
  const std::string& DatabaseName() const override { return storeName_; }

  // Creates the container for `database` (Requires: a container store, the database connected to
  // this manager).
  void CreateDatabase(TVaultDatabase& database);

  // Files of the store (Normal mode).
  TAbstractFile* OpenFile(const std::string& name, bool create, bool readOnly, bool exclusive);
  bool DeleteFile(const std::string& name);
  bool RenameFile(const std::string& oldName, const std::string& newName);
  bool FileExists(const std::string& name);

  const std::string& StoreName() const { return storeName_; }
  int Kind() const { return kind_; }
  bool ReadOnly() const { return readOnly_; }
  bool InMemory() const { return inMemory_; }
  TDatabaseFileMode FileMode() const { return fileMode_; }
  int32_t EngineHandle() const { return engineHandle_; }
  // Whether the store is enciphered (a container store that is open; false otherwise).
  bool StoreEncrypted();
  const std::vector<TVaultDatabase*>& Databases() const { return databases_; }
  const std::vector<VTblDatasetClient*>& Datasets() const { return datasets_; }

 private:
  friend class TVaultDatabase;
  friend class TVaultSessionList;
  // The password the container is opened with: that of the first non-temporary database connected
  // here whose DatabaseName or DatabaseFileName is the store name, else `fallback`'s.
  std::string StorePassword(const TVaultDatabase* fallback) const;
  void FreeIfUnused();

  TVaultSessionList& engine_;
  std::string storeName_;
  int kind_;
  bool readOnly_ = false;
  bool inMemory_ = false;
  TDatabaseFileMode fileMode_;
  int32_t engineHandle_;
  std::string openedWith_;  // the password the container store was opened with
  std::vector<TVaultDatabase*> databases_;
  std::vector<VTblDatasetClient*> datasets_;
};

class TVaultSession {
 public:
  using PasswordEvent = std::function<void(TVaultSession& sender, bool& continueOpen)>;
  using NotifyEvent = std::function<void(TVaultSession& sender)>;

  // Raises 1079 when `owner` already has a session with AutoSessionName on.
  TVaultSession(const void* owner, std::string componentName, TVaultSessionList& engine);
  ~TVaultSession();
  TVaultSession(const TVaultSession&) = delete;
  TVaultSession& operator=(const TVaultSession&) = delete;

  bool Active() const { return active_; }
  // On: the session name must be set (1076) and the engine alive (1077); OnStartup runs. Off:
  // disconnects the session's databases (temporary ones are freed) and frees its engine handle.
  void SetActive(bool active);
  bool AutoSessionName() const { return autoSessionName_; }
  void SetAutoSessionName(bool on);
  bool KeepConnections() const { return keepConnections_; }
  void SetKeepConnections(bool keep) { keepConnections_ = keep; }
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  const std::string& ComponentName() const { return componentName_; }
  const void* Owner() const { return owner_; }
  int32_t EngineHandle() const { return engineHandle_; }
  TVaultSessionList& Engine() { return engine_; }

  PasswordEvent OnPassword;
  NotifyEvent OnStartup;

  // The database a dataset of `owner` asking for `name` / `fileName` uses, or none: one of the same
  // owner with that name and HandleShared set, else any named `name` (letter case ignored), or,
  // when `name` is empty, a nameless temporary one whose DatabaseFileName is `fileName` exactly.
  TVaultDatabase* FindDatabase(const std::string& name, const std::string& fileName,
                               const void* owner);
  // Finds the database or creates a temporary one (with the session's KeepConnections, InMemory
  // for "MEMORY"), opens it and raises its reference count.
  TVaultDatabase* OpenDatabase(const std::string& name, const std::string& fileName,
                               const void* owner);
  // Lowers the reference count; at 0 a database without KeepConnection is disconnected and a
  // temporary one freed.
  void ReleaseDatabase(TVaultDatabase* database);
  const std::vector<TVaultDatabase*>& Databases() const { return databases_; }

  // The session lock: the first entry takes the engine lock and activates the session.
  class Lock {
   public:
    explicit Lock(TVaultSession& session);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    TVaultSession& session_;
  };
  int32_t LockNesting() const { return nesting_; }

 private:
  friend class TVaultDatabase;
  friend class TVaultSessionList;
  void AddDatabase(TVaultDatabase* database);
  void RemoveDatabase(TVaultDatabase* database);
  void FreeTemporary(TVaultDatabase* database);

  TVaultSessionList& engine_;
  const void* owner_;
  std::string componentName_;
  std::string sessionName_;
  bool active_ = false;
  bool autoSessionName_ = false;
  int32_t autoNumber_ = -1;
  bool keepConnections_ = true;
  int32_t engineHandle_ = 0;
  int32_t nesting_ = 0;
  std::vector<TVaultDatabase*> databases_;
  std::vector<std::unique_ptr<TVaultDatabase>> temporaries_;
};

class TVaultDatabase {
 public:
  using ProgressEvent = std::function<void(TVaultDatabase& sender, double percentDone,
                                           int progressProcess, bool& cancel)>;

  TVaultDatabase(const void* owner, std::string componentName, TVaultSessionList& engine);
  ~TVaultDatabase();
  TVaultDatabase(const TVaultDatabase&) = delete;
  TVaultDatabase& operator=(const TVaultDatabase&) = delete;

  void Open();
  // Closes every dataset using the database (last first) and leaves the manager.
  void Close();
  bool Connected() const { return manager_ != nullptr; }
  // After the component's properties were set from its stored form: connects when Connected was
  // stored as True.
  void Loaded(bool connectedStored);
  void SetConnected(bool connected);
  // Creates the container file (replacing one of that name). Requires a DatabaseFileName and a
  // disconnected database.
  void CreateDatabase();

  const std::string& DatabaseName() const { return databaseName_; }
  // 1080 while connected, and when another database of the session has that name (unless both
  // share handles, or the other is an unused temporary one, which is then freed).
  void SetDatabaseName(const std::string& name);
  const std::string& DatabaseFileName() const { return databaseFileName_; }
  // A new value disconnects the database first and clears the directory path.
  void SetDatabaseFileName(const std::string& fileName);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  TDatabaseFileMode DatabaseFileMode() const { return fileMode_; }
  void SetDatabaseFileMode(TDatabaseFileMode mode) { fileMode_ = mode; }
  bool InMemory() const { return inMemory_; }
  void SetInMemory(bool inMemory);
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& password) { password_ = password; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
  bool HandleShared() const { return handleShared_; }
  void SetHandleShared(bool shared) { handleShared_ = shared; }
  bool KeepConnection() const { return keepConnection_; }
  // Switched off with no dataset holding the database: disconnects it.
  void SetKeepConnection(bool keep);
  // Asked from the open store, or, when not connected, from the file's own header.
  bool Encrypted();

  ProgressEvent OnProgress;

  const std::string& ComponentName() const { return componentName_; }
  const void* Owner() const { return owner_; }
  bool Temporary() const { return temporary_; }
  const std::string& DirectoryPath() const { return directoryPath_; }
  TVaultSession* Session() const { return session_; }
  TVaultDatabaseManager* Manager() const { return manager_; }
  int32_t RefCount() const { return refCount_; }

  // ---- For datasets
  // The database a dataset uses: its session from `sessionName` (empty: the default; unknown:
  // 1072), the database found as TVaultSession::FindDatabase says (opened if needed) or a new
  // temporary one. Holds it once (Release lets go). Requires: the caller holds the session lock.
  static TVaultDatabase* OpenForDataset(TVaultSessionList& engine, const std::string& sessionName,
                                        const std::string& databaseName,
                                        const std::string& databaseFileName, const void* owner);
  // Holds / lets go of the database for one purpose (open cursor, create, rename or delete table).
  // After Release a temporary database may be gone: the dataset forgets it.
  void Hold();
  void Release();
  // The dataset joins / leaves the database's dataset list and its manager.
  void ConnectDataset(VTblDatasetClient& dataset);
  void DisconnectDataset(VTblDatasetClient& dataset);
  const std::vector<VTblDatasetClient*>& Datasets() const { return datasets_; }

 private:
  friend class TVaultSession;
  friend class TVaultDatabaseManager;
  friend class TVaultSessionList;
  void AttachTo(TVaultSession* session);
  TVaultSession& FindSession() const;
  // Finds or creates the database manager and connects to it.
  void Connect();
  void Disconnect();
  void CloseDatasets();
  const std::string& NameForErrors() const { return componentName_; }

  TVaultSessionList& engine_;
  const void* owner_;
  std::string componentName_;
  std::string databaseName_;
  std::string databaseFileName_;
  std::string sessionName_;
  std::string password_;
  std::string directoryPath_;
  TDatabaseFileMode fileMode_ = dfmNormal;
  bool inMemory_ = false;
  bool readOnly_ = false;
  bool handleShared_ = false;
  bool keepConnection_ = true;
  bool temporary_ = false;
  bool closing_ = false;
  int32_t refCount_ = 0;
  TVaultSession* session_ = nullptr;
  TVaultDatabaseManager* manager_ = nullptr;
  std::vector<VTblDatasetClient*> datasets_;
};

// The engine: the sessions of the process, the auto-name numbers, the engine lock and the database
// managers, over one file system and one plain-file-system manager.
class TVaultSessionList {
 public:
  // The program's engine over the machine's disk and the process's plain-file-system manager.
  static TVaultSessionList& Instance();

  TVaultSessionList(TPFSManager& files, FileSystem& fs);
  // Closes the engine; every component of it must be gone already.
  ~TVaultSessionList();
  TVaultSessionList(const TVaultSessionList&) = delete;
  TVaultSessionList& operator=(const TVaultSessionList&) = delete;

  TVaultSession& DefaultSession() { return *default_; }
  // By name, letter case ignored; none when unknown.
  TVaultSession* FindSession(const std::string& name);
  // Empty: the default session; unknown: 1072.
  TVaultSession& GetSession(const std::string& name);
  int32_t SessionCount();
  int32_t DatabaseManagerCount();
  // Datasets register while they live, so that an auto-named session can rename them.
  void AddDatasetClient(VTblDatasetClient* dataset);
  void RemoveDatasetClient(VTblDatasetClient* dataset);
  // The engine stops handing out engine handles (sessions activated later raise 1077).
  void CloseEngine() { engineOpen_ = false; }
  bool EngineOpen() const { return engineOpen_; }

  TPFSManager& Files() { return files_; }
  FileSystem& Fs() { return fs_; }
  std::recursive_mutex& EngineLock() { return engineLock_; }
  std::recursive_mutex& DatabaseManagerLock() { return managerLock_; }

 private:
  friend class TVaultSession;
  friend class TVaultDatabase;
  friend class TVaultDatabaseManager;
  void AddSession(TVaultSession* session);
  void RemoveSession(TVaultSession* session);
  int32_t TakeAutoNumber();
  void FreeAutoNumber(int32_t number);
  int32_t NewEngineHandle();
  // Finds the manager for `database`'s store or makes one. Under the database-manager lock.
  TVaultDatabaseManager& GetDatabaseManager(TVaultDatabase& database);
  void FreeManager(TVaultDatabaseManager* manager);

  TPFSManager& files_;
  FileSystem& fs_;
  bool engineOpen_ = true;
  std::recursive_mutex engineLock_;
  std::recursive_mutex managerLock_;
  std::recursive_mutex listLock_;
  std::vector<TVaultSession*> sessions_;
  std::vector<TVaultDatabase*> databases_;  // every database component of this engine
  std::vector<VTblDatasetClient*> datasetClients_;
  std::vector<bool> autoNumbers_;
  int32_t nextHandle_ = 2;  // 1 is the global handle
  std::vector<std::unique_ptr<TVaultDatabaseManager>> managers_;
  std::unique_ptr<TVaultSession> default_;
};

}  // namespace hf
