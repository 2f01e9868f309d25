/*
 * Keeps the process-wide registry of sessions, database components and database managers, and
 * routes a database's open and close through them. A database attaches to a session, and opening
 * it takes a session Lock, which activates the session. It then either shares the manager of
 * another handle-shared database with the same name, or gets a manager keyed by its store: a
 * directory, a memory name or a container file. Managers are reference-counted by their databases
 * and datasets, and FreeIfUnused destroys one when both lists empty. Sessions own the temporary
 * databases made by OpenDatabase, and ReleaseDatabase closes and frees them when their reference
 * count reaches zero. listLock_ guards the session, database and dataset lists, managerLock_
 * guards the managers, and engineLock_ serialises activation, open and close.
 */
#include "vaulttable/VTblSession.h"

#include <algorithm>

#include "dataset/DbCommon.h"
#include "platform/FileSystem.h"
#include "storage/VSingleFileSystem.h"
#include "storage/VTblFileManage.h"
#include "vaulttable/VTblConst.h"
#include "vaulttable/VTblExcept.h"

namespace hf {

namespace {

// The default session's engine handle; every other session takes a fresh one from NewEngineHandle
// when it activates.
constexpr int32_t kGlobalEngineHandle = 1;

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// Names are compared with SameText here, as everywhere else in this file.
bool IsMemoryName(const std::string& name) {
  return SameText(name, vtbl::kMemoryDatabaseName);
}

// A database name that holds a drive or a separator names a directory. Both separators count, so
// a path of this machine ("/home/...") is a directory as a Windows path is.
bool IsDirectoryPath(const std::string& name) {
  // For example, "C:\data" and "/srv/db" hold a separator or drive colon and name directories,
  // while "mydb" holds neither and does not.
  return name.find_first_of(":\\/") != std::string::npos;
}

template <typename T>
void Erase(std::vector<T*>& list, const T* item) {
  // Removes every occurrence of the item; an item that is not in the list leaves it unchanged.
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

template <typename T>
bool Contains(const std::vector<T*>& list, const T* item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// ---- TVaultSessionList --------------------------------------------------------------------------

TVaultSessionList& TVaultSessionList::Instance() {
  // A function-local static, so the engine is built once on first use with the process's
  // file-system manager and the disk file system.
  static TVaultSessionList engine(TPFSManager::Instance(), DiskFileSystem());
  return engine;
}

TVaultSessionList::TVaultSessionList(TPFSManager& files, FileSystem& fs) : files_(files), fs_(fs) {
  // The default session registers itself in sessions_ through its constructor, so FindSession
  // finds it by name as well. Its name is set directly, bypassing SetSessionName's checks.
  default_ = std::make_unique<TVaultSession>(nullptr, vtbl::kDefaultSessionName, *this);
  default_->sessionName_ = vtbl::kDefaultSessionName;
}

TVaultSessionList::~TVaultSessionList() {
  // The default session goes first: its destructor deactivates it and calls RemoveSession, which
  // needs this object's lists still alive.
  default_.reset();
  engineOpen_ = false;
}

void TVaultSessionList::AddSession(TVaultSession* session) {
  std::lock_guard guard(listLock_);
  sessions_.push_back(session);
}

void TVaultSessionList::RemoveSession(TVaultSession* session) {
  std::lock_guard guard(listLock_);
  Erase(sessions_, session);
}

TVaultSession* TVaultSessionList::FindSession(const std::string& name) {
  std::lock_guard guard(listLock_);
  for (TVaultSession* s : sessions_)
    if (SameText(s->sessionName_, name)) return s;
  return nullptr;
}

TVaultSession& TVaultSessionList::GetSession(const std::string& name) {
  // An empty name always means the default session; an unknown non-empty name throws instead of
  // returning null.
  if (name.empty()) return *default_;
  if (TVaultSession* s = FindSession(name)) return *s;
  throw EVTblException(vtbl::kErrInvalidSessionName, {}, {name});
}

int32_t TVaultSessionList::SessionCount() {
  std::lock_guard guard(listLock_);
  return int32_t(sessions_.size());
}

int32_t TVaultSessionList::DatabaseManagerCount() {
  std::lock_guard guard(managerLock_);
  return int32_t(managers_.size());
}

void TVaultSessionList::AddDatasetClient(VTblDatasetClient* dataset) {
  std::lock_guard guard(listLock_);
  datasetClients_.push_back(dataset);
}

void TVaultSessionList::RemoveDatasetClient(VTblDatasetClient* dataset) {
  std::lock_guard guard(listLock_);
  Erase(datasetClients_, dataset);
}

int32_t TVaultSessionList::TakeAutoNumber() {
  std::lock_guard guard(listLock_);
  // Takes the lowest free slot. With slots [taken, free, taken] it returns 1 and marks it taken;
  // with all three taken it returns 3 and appends a slot. Freed numbers are therefore reused.
  auto free = std::find(autoNumbers_.begin(), autoNumbers_.end(), false);
  const auto n = int32_t(free - autoNumbers_.begin());
  if (free == autoNumbers_.end())
    autoNumbers_.push_back(true);
  else
    *free = true;
  return n;
}

void TVaultSessionList::FreeAutoNumber(int32_t number) {
  std::lock_guard guard(listLock_);
  // A number outside the slots, such as the -1 of a session without an auto name, is ignored.
  if (number >= 0 && size_t(number) < autoNumbers_.size()) autoNumbers_[size_t(number)] = false;
}

int32_t TVaultSessionList::NewEngineHandle() {
  std::lock_guard guard(listLock_);
  // Post-increment: each call returns a handle no earlier call returned.
  return nextHandle_++;
}

// Connect calls this with managerLock_ already held, and the lock is taken again here.
TVaultDatabaseManager& TVaultSessionList::GetDatabaseManager(TVaultDatabase& database) {
  std::lock_guard guard(managerLock_);
  const bool memory = IsMemoryName(database.databaseName_);
  // The store key is the directory path when the name is a directory, the name itself for the
  // memory database, and otherwise the container file name.
  std::string store = !database.directoryPath_.empty() ? database.directoryPath_
                      : memory                         ? database.databaseName_
                                                       : database.databaseFileName_;
  // An existing manager is reused when its store name matches the key, or when one of its
  // databases has the key as its database name.
  for (const auto& m : managers_) {
    if (SameText(m->storeName_, store)) return *m;
    for (const TVaultDatabase* d : m->databases_)
      if (SameText(d->databaseName_, store)) return *m;
  }
  // Chosen case by case: a directory path gives a directory store, a file name without the memory
  // name gives a container, and the memory name without a directory gives a memory store. A
  // non-memory name with no directory and no file name falls back to a directory store.
  int kind = kDatabaseStoreDirectory;
  if (database.directoryPath_.empty() && !memory && !database.databaseFileName_.empty())
    kind = kDatabaseStoreContainer;
  else if (database.directoryPath_.empty() && memory)
    kind = kDatabaseStoreMemory;
  // A database with no session gets engine handle 0.
  const int32_t handle = database.session_ ? database.session_->engineHandle_ : 0;
  managers_.push_back(std::make_unique<TVaultDatabaseManager>(*this, std::move(store), kind,
                                                              database.fileMode_, handle));
  return *managers_.back();
}

void TVaultSessionList::FreeManager(TVaultDatabaseManager* manager) {
  // The manager is taken out of the list under the lock and destroyed when doomed leaves scope, at
  // the end of this function. A manager that is not in the list is left alone.
  std::unique_ptr<TVaultDatabaseManager> doomed;
  {
    std::lock_guard guard(managerLock_);
    auto it = std::find_if(managers_.begin(), managers_.end(),
                           [manager](const auto& m) { return m.get() == manager; });
    if (it == managers_.end()) return;
    doomed = std::move(*it);
    managers_.erase(it);
  }
}

// ---- TVaultSession ------------------------------------------------------------------------------

TVaultSession::TVaultSession(const void* owner, std::string componentName,
                             TVaultSessionList& engine)
    : engine_(engine), owner_(owner), componentName_(std::move(componentName)) {
  // An owner that already has a session with an auto name cannot get a second session.
  if (owner_) {
    std::lock_guard guard(engine_.listLock_);
    for (const TVaultSession* s : engine_.sessions_)
      if (s->owner_ == owner_ && s->autoSessionName_)
        throw EVTblException(vtbl::kErrAutoSessionNameAdd, componentName_, {s->sessionName_});
  }
  engine_.AddSession(this);
}

TVaultSession::~TVaultSession() {
  try {
    // Closes the session's databases; a failure there is swallowed so the destructor still
    // unregisters the session.
    SetActive(false);
  } catch (...) {
    // A database that cannot close cleanly still leaves the session.
  }
  temporaries_.clear();
  // Databases still listed are detached, so they never call back into this destroyed session.
  for (TVaultDatabase* d : databases_) d->session_ = nullptr;
  databases_.clear();
  // Returns the auto number so the next auto-named session can reuse it.
  if (autoSessionName_) engine_.FreeAutoNumber(autoNumber_);
  engine_.RemoveSession(this);
}

void TVaultSession::SetActive(bool active) {
  if (active == active_) return;
  if (active) {
    if (sessionName_.empty()) throw EVTblException(vtbl::kErrSessionNameMissing, componentName_);
    if (!engine_.engineOpen_) throw EVTblException(vtbl::kErrEngineNotInitialized, componentName_);
    // Activation needs a session name and an open engine. The default session always gets
    // kGlobalEngineHandle; any other session gets a new handle on each activation.
    engineHandle_ =
        this == engine_.default_.get() ? kGlobalEngineHandle : engine_.NewEngineHandle();
    active_ = true;
    // OnStartup runs with active_ already set, so a Lock taken inside it does not try to activate
    // the session again.
    if (OnStartup) OnStartup(*this);
    return;
  }
  std::lock_guard guard(engine_.engineLock_);
  // Works on a copy, newest database first. The Contains check skips any database that an earlier
  // Close already removed from databases_.
  const std::vector<TVaultDatabase*> databases = databases_;
  for (auto it = databases.rbegin(); it != databases.rend(); ++it)
    if (Contains(databases_, *it)) (*it)->Close();
  while (!temporaries_.empty()) FreeTemporary(temporaries_.back().get());
  engineHandle_ = 0;
  active_ = false;
}

void TVaultSession::SetSessionName(const std::string& name) {
  if (active_) throw EVTblException(vtbl::kErrSessionActive, componentName_);
  if (autoSessionName_) throw EVTblException(vtbl::kErrAutoSessionName, componentName_);
  // A duplicate name is refused only when another session holds it. An empty name is allowed here
  // but makes SetActive(true) throw.
  if (TVaultSession* other = engine_.FindSession(name); other && other != this && !name.empty())
    throw EVTblException(vtbl::kErrDuplicateSessionName, componentName_, {name});
  sessionName_ = name;
}

void TVaultSession::SetAutoSessionName(bool on) {
  if (on == autoSessionName_) return;
  if (!on) {
    // Turning the auto name off keeps the generated name in sessionName_; only the number is
    // freed.
    engine_.FreeAutoNumber(autoNumber_);
    autoNumber_ = -1;
    autoSessionName_ = false;
    return;
  }
  if (active_) throw EVTblException(vtbl::kErrSessionActive, componentName_);
  std::vector<VTblDatasetClient*> datasets;
  std::vector<TVaultDatabase*> databases;
  {
    std::lock_guard guard(engine_.listLock_);
    if (owner_)
      for (const TVaultSession* s : engine_.sessions_)
        if (s != this && s->owner_ == owner_)
          throw EVTblException(vtbl::kErrAutoSessionNameMany, componentName_);
    // The lists are copied under listLock_ and walked after it is released, because TakeAutoNumber
    // and AttachTo take locks of their own.
    datasets = engine_.datasetClients_;
    databases = engine_.databases_;
  }
  autoNumber_ = engine_.TakeAutoNumber();
  autoSessionName_ = true;
  // Numbers are shown one-based: component "Session" with auto number 0 becomes "Session_1".
  sessionName_ = componentName_ + "_" + std::to_string(autoNumber_ + 1);
  if (!owner_) return;
  // The databases and datasets of the same owner follow the new name.
  for (TVaultDatabase* d : databases) {
    if (d->owner_ != owner_ || d->temporary_) continue;
    d->sessionName_ = sessionName_;
    // Only databases that are not connected move to this session; a connected one keeps its
    // current session until it reconnects.
    if (!d->Connected()) d->AttachTo(this);
  }
  for (VTblDatasetClient* d : datasets)
    if (d->DatasetOwner() == owner_) d->SessionRenamed(sessionName_);
}

void TVaultSession::AddDatabase(TVaultDatabase* database) {
  if (!Contains(databases_, database)) databases_.push_back(database);
}

void TVaultSession::RemoveDatabase(TVaultDatabase* database) {
  Erase(databases_, database);
}

// The database is unlinked first and destroyed when doomed leaves scope. Its destructor's Close
// and AttachTo then find it already out of the session's lists.
void TVaultSession::FreeTemporary(TVaultDatabase* database) {
  auto it = std::find_if(temporaries_.begin(), temporaries_.end(),
                         [database](const auto& t) { return t.get() == database; });
  if (it == temporaries_.end()) return;
  std::unique_ptr<TVaultDatabase> doomed = std::move(*it);
  temporaries_.erase(it);
  RemoveDatabase(database);
}

TVaultDatabase* TVaultSession::FindDatabase(const std::string& name, const std::string& fileName,
                                            const void* owner) {
  if (!name.empty()) {
    // By name, a handle-shared database of the same owner wins. Otherwise the first database with
    // that name is returned, whoever owns it.
    for (TVaultDatabase* d : databases_)
      if (d->owner_ == owner && d->handleShared_ && SameText(d->databaseName_, name)) return d;
    for (TVaultDatabase* d : databases_)
      if (SameText(d->databaseName_, name)) return d;
    return nullptr;
  }
  // Without a name, only a nameless temporary whose file name matches exactly (case-sensitive,
  // unlike the name match) is reused.
  for (TVaultDatabase* d : databases_)
    if (d->temporary_ && d->databaseName_.empty() && d->databaseFileName_ == fileName) return d;
  return nullptr;
}

TVaultDatabase* TVaultSession::OpenDatabase(const std::string& name, const std::string& fileName,
                                            const void* owner) {
  // The Lock activates the session if it is not active yet.
  Lock lock(*this);
  TVaultDatabase* database = FindDatabase(name, fileName, owner);
  bool made = false;
  if (!database) {
    // The session owns the temporary and copies into it its own keepConnections_ and session name.
    // The memory flag follows the database name.
    auto temporary = std::make_unique<TVaultDatabase>(owner, std::string(), engine_);
    temporary->temporary_ = true;
    temporary->databaseName_ = name;
    temporary->databaseFileName_ = fileName;
    temporary->keepConnection_ = keepConnections_;
    temporary->inMemory_ = IsMemoryName(name);
    temporary->sessionName_ = sessionName_;
    temporary->AttachTo(this);
    database = temporary.get();
    temporaries_.push_back(std::move(temporary));
    made = true;
  }
  try {
    database->Open();
  } catch (...) {
    // Only a temporary made by this call is freed on failure; a database that already existed
    // stays as it was.
    if (made) FreeTemporary(database);
    throw;
  }
  // The reference is counted only after a successful Open, so a failed open needs no
  // ReleaseDatabase.
  ++database->refCount_;
  return database;
}

void TVaultSession::ReleaseDatabase(TVaultDatabase* database) {
  Lock lock(*this);
  // The count never goes below zero, so an extra release only re-checks the closing conditions.
  if (database->refCount_ > 0) --database->refCount_;
  // A dataset that lets go while the database closes it leaves the closing to that Close.
  if (database->refCount_ > 0 || database->keepConnection_ || database->closing_) return;
  database->Close();
  if (database->temporary_) FreeTemporary(database);
}

TVaultSession::Lock::Lock(TVaultSession& session) : session_(session) {
  // engineLock_ is taken for every Lock. Only the outermost Lock on the session activates it, and
  // no Lock deactivates it.
  session_.engine_.engineLock_.lock();
  if (session_.nesting_++ > 0) return;
  try {
    session_.SetActive(true);
  } catch (...) {
    // A throwing constructor runs no destructor, so the nesting count and engineLock_ are undone
    // here.
    --session_.nesting_;
    session_.engine_.engineLock_.unlock();
    throw;
  }
}

TVaultSession::Lock::~Lock() {
  --session_.nesting_;
  session_.engine_.engineLock_.unlock();
}

// ---- TVaultDatabase -----------------------------------------------------------------------------

TVaultDatabase::TVaultDatabase(const void* owner, std::string componentName,
                               TVaultSessionList& engine)
    : engine_(engine), owner_(owner), componentName_(std::move(componentName)) {
  {
    std::lock_guard guard(engine_.listLock_);
    // Registered engine-wide, so SetAutoSessionName can find databases by owner.
    engine_.databases_.push_back(this);
  }
  // A database belongs to the default session until its SessionName names another.
  AttachTo(&engine_.DefaultSession());
}

TVaultDatabase::~TVaultDatabase() {
  try {
    Close();
  } catch (...) {
    // The component goes in any case.
  }
  // Detaches from its session after Close, so the session's list never holds a destroyed database.
  AttachTo(nullptr);
  std::lock_guard guard(engine_.listLock_);
  Erase(engine_.databases_, this);
}

void TVaultDatabase::AttachTo(TVaultSession* session) {
  if (session_ == session) return;
  if (session_) session_->RemoveDatabase(this);
  session_ = session;
  if (session_) session_->AddDatabase(this);
}

TVaultSession& TVaultDatabase::FindSession() const {
  // An empty session name means the default session; a name no session holds throws.
  if (sessionName_.empty()) return engine_.DefaultSession();
  if (TVaultSession* s = engine_.FindSession(sessionName_)) return *s;
  throw EVTblException(vtbl::kErrInvalidSessionName, componentName_, {sessionName_});
}

void TVaultDatabase::SetConnected(bool connected) {
  if (connected)
    Open();
  else
    Close();
}

void TVaultDatabase::Open() {
  // A database that already has a manager is open, and opening it again does nothing.
  if (manager_) return;
  // Only temporaries may be nameless, since they are found by file name.
  if (databaseName_.empty() && !temporary_)
    throw EVTblException(vtbl::kErrDatabaseNameMissing, componentName_);
  TVaultSession& session = FindSession();
  AttachTo(&session);
  TVaultSession::Lock lock(session);

  // A handle-shared database joins the manager of another open, handle-shared database with the
  // same name in its session. It inherits that manager's read-only state and skips all store
  // checks.
  if (handleShared_) {
    for (TVaultDatabase* other : session.databases_) {
      if (other == this || !other->manager_ || !other->handleShared_ ||
          !SameText(other->databaseName_, databaseName_))
        continue;
      std::lock_guard guard(engine_.managerLock_);
      manager_ = other->manager_;
      manager_->databases_.push_back(this);
      if (manager_->readOnly_) readOnly_ = true;
      return;
    }
  }

  // The directory path is worked out again on every open from the current name.
  directoryPath_ = IsDirectoryPath(databaseName_) ? databaseName_ : std::string();
  if (!directoryPath_.empty()) {
    if (!engine_.fs_.IsDirectory(directoryPath_))
      throw EVTblError(vtbl::kDirectoryMissing + Quoted(directoryPath_) +
                       vtbl::kDirectoryMissingEnd);
    Connect();
  } else if (!databaseFileName_.empty()) {
    // A missing container is created first. For an in-memory database, "missing" means the
    // file-system manager has no open store of that name; otherwise it means the disk file does
    // not exist.
    if (inMemory_ ? !engine_.files_.Find(databaseFileName_, kStoreVSFS)
                  : !engine_.fs_.Exists(databaseFileName_))
      CreateDatabase();
    Connect();
    try {
      // An unencrypted container is opened with an empty password. A null store from GetStore
      // means the password was refused.
      if (!Encrypted()) password_.clear();
      if (!manager_->GetStore(FileStoreMode::Normal))
        throw EVTblError(vtbl::kInvalidDatabasePassword);
      // A database that joins a container already open under another password must know the
      // container's own: sharing the store does not share the password.
      if (manager_->databases_.size() > 1 && !password_.empty() &&
          password_ != manager_->openedWith_ && Encrypted()) {
        bool unlocks = false;
        try {
          unlocks = engine_.fs_.Exists(databaseFileName_) &&
                    TVSingleFileSystem::CheckPassword(engine_.fs_, databaseFileName_, password_);
        } catch (const std::exception&) {
          unlocks = false;
        }
        if (!unlocks) throw EVTblError(vtbl::kInvalidDatabasePassword);
      }
      if (manager_->readOnly_) readOnly_ = true;
    } catch (...) {
      Disconnect();
      throw;
    }
  } else {
    // Neither a directory nor a file: GetDatabaseManager picks a memory or directory store from
    // the name.
    Connect();
  }
}

void TVaultDatabase::Connect() {
  std::lock_guard guard(engine_.managerLock_);
  TVaultDatabaseManager& manager = engine_.GetDatabaseManager(*this);
  try {
    manager.ConnectDatabase(*this);
  } catch (...) {
    // A manager with no database and no dataset, such as one GetDatabaseManager has just created,
    // is freed again.
    manager.FreeIfUnused();
    throw;
  }
}

void TVaultDatabase::Disconnect() {
  if (!manager_) return;
  std::lock_guard guard(engine_.managerLock_);
  manager_->DisconnectDatabase(*this);
  // DisconnectDatabase may have destroyed the manager, so only the pointer is cleared here.
  manager_ = nullptr;
}

void TVaultDatabase::CloseDatasets() {
  // Last first; a dataset that does not leave by itself is taken off.
  while (!datasets_.empty()) {
    VTblDatasetClient* last = datasets_.back();
    last->CloseForDatabase();
    // A dataset still last after CloseForDatabase is taken off here, so each turn of the loop
    // shrinks the list.
    if (!datasets_.empty() && datasets_.back() == last) DisconnectDataset(*last);
  }
}

void TVaultDatabase::Close() {
  if (!manager_ || closing_) return;
  std::lock_guard guard(engine_.engineLock_);
  // closing_ makes a nested Close return at once, and makes ReleaseDatabase leave the closing to
  // this call.
  closing_ = true;
  struct Done {
    bool& flag;
    // Clears closing_ on every exit, exceptions included.
    ~Done() { flag = false; }
  } done{closing_};
  CloseDatasets();
  Disconnect();
}

void TVaultDatabase::Loaded(bool connectedStored) {
  // connectedStored is the Connected value that was stored for the component.
  if (connectedStored) Open();
}

void TVaultDatabase::CreateDatabase() {
  if (databaseFileName_.empty()) throw EVTblError(vtbl::kDatabaseFileNameBlank);
  if (manager_) throw EVTblError(vtbl::kCreateDatabaseConnected);
  // Connects only for the creation and disconnects whether or not it succeeds. The database
  // therefore ends unopened.
  Connect();
  try {
    manager_->CreateDatabase(*this);
  } catch (...) {
    Disconnect();
    throw;
  }
  Disconnect();
}

void TVaultDatabase::SetDatabaseName(const std::string& name) {
  if (manager_) throw EVTblException(vtbl::kErrDatabaseOpen, componentName_);
  if (session_ && !name.empty()) {
    // Walks a copy, because freeing a temporary changes the session's list.
    for (TVaultDatabase* other : std::vector<TVaultDatabase*>(session_->databases_)) {
      if (other == this || !SameText(other->databaseName_, name)) continue;
      // Two handle-shared databases may share a name, since they will share one manager.
      if (handleShared_ && other->handleShared_) continue;
      // An unused temporary with the name is closed and freed to make way. Any other holder of the
      // name makes the rename fail.
      if (other->temporary_ && other->refCount_ == 0) {
        other->Close();
        if (other->session_) other->session_->FreeTemporary(other);
        continue;
      }
      throw EVTblException(vtbl::kErrDatabaseOpen, componentName_);
    }
  }
  databaseName_ = name;
}

void TVaultDatabase::SetDatabaseFileName(const std::string& fileName) {
  if (fileName == databaseFileName_) return;
  Close();
  databaseFileName_ = fileName;
  // Cleared so that Open works the directory path out again.
  directoryPath_.clear();
}

void TVaultDatabase::SetSessionName(const std::string& name) {
  if (manager_) throw EVTblException(vtbl::kErrDatabaseOpen, componentName_);
  sessionName_ = name;
  TVaultSession* session = name.empty() ? &engine_.DefaultSession() : engine_.FindSession(name);
  // An unknown name still attaches to the default session, but sessionName_ keeps the name, so
  // Open's FindSession throws until a session takes that name.
  AttachTo(session ? session : &engine_.DefaultSession());
}

void TVaultDatabase::SetInMemory(bool inMemory) {
  if (manager_) throw EVTblException(vtbl::kErrDatabaseOpen, componentName_);
  inMemory_ = inMemory;
}

void TVaultDatabase::SetKeepConnection(bool keep) {
  keepConnection_ = keep;
  // Turning keep-connection off closes at once a database that nothing references.
  if (!keep && refCount_ == 0 && manager_) Close();
}

bool TVaultDatabase::Encrypted() {
  if (databaseFileName_.empty()) return false;
  // An open container is asked directly. Otherwise a file that an empty password cannot unlock
  // counts as encrypted.
  if (TAbstractPlainFileSystem* open = engine_.files_.Find(databaseFileName_, kStoreVSFS))
    return static_cast<TVSFSPlainFileSystem*>(open)->Container().IsEncrypted();
  try {
    return engine_.fs_.Exists(databaseFileName_) &&
           !TVSingleFileSystem::CheckPassword(engine_.fs_, databaseFileName_, "");
  } catch (const std::exception&) {
    return false;  // not a container this engine can read: nothing says it is enciphered
  }
}

TVaultDatabase* TVaultDatabase::OpenForDataset(TVaultSessionList& engine,
                                               const std::string& sessionName,
                                               const std::string& databaseName,
                                               const std::string& databaseFileName,
                                               const void* owner) {
  TVaultSession& session = engine.GetSession(sessionName);
  TVaultSession& fallback = engine.DefaultSession();
  // Only a named database requested for a named, non-default session, and not yet found there, is
  // looked for in the default session.
  if (!sessionName.empty() && !databaseName.empty() && &session != &fallback &&
      !session.FindDatabase(databaseName, databaseFileName, owner)) {
    // A database made before its session had its name still sits in the default session.
    if (TVaultDatabase* d = fallback.FindDatabase(databaseName, databaseFileName, owner))
      if (TVaultSession* own = engine.FindSession(d->sessionName_)) d->AttachTo(own);
  }
  return session.OpenDatabase(databaseName, databaseFileName, owner);
}

void TVaultDatabase::Hold() {
  ++refCount_;
}

void TVaultDatabase::Release() {
  // A detached database releases through the default session.
  TVaultSession* session = session_ ? session_ : &engine_.DefaultSession();
  session->ReleaseDatabase(this);
}

void TVaultDatabase::ConnectDataset(VTblDatasetClient& dataset) {
  // Connecting a dataset opens the database if needed, then registers the dataset with both the
  // database and its manager.
  if (!manager_) Open();
  if (!Contains(datasets_, &dataset)) datasets_.push_back(&dataset);
  std::lock_guard guard(engine_.managerLock_);
  manager_->ConnectDataset(dataset);
}

void TVaultDatabase::DisconnectDataset(VTblDatasetClient& dataset) {
  // A dataset this database does not hold is ignored. The manager may free itself when this was
  // its last user.
  if (!Contains(datasets_, &dataset)) return;
  Erase(datasets_, &dataset);
  std::lock_guard guard(engine_.managerLock_);
  if (manager_) manager_->DisconnectDataset(dataset);
}

// ---- TVaultDatabaseManager ----------------------------------------------------------------------

TVaultDatabaseManager::TVaultDatabaseManager(TVaultSessionList& engine, std::string storeName,
                                             int kind, TDatabaseFileMode fileMode,
                                             int32_t engineHandle)
    : engine_(engine),
      storeName_(std::move(storeName)),
      kind_(kind),
      fileMode_(fileMode),
      engineHandle_(engineHandle) {}

TVaultDatabaseManager::~TVaultDatabaseManager() {
  // The table managers go before the store they read from.
  aaFreeDataManagersOf(this);
  // A container goes with its last user; memory and directory stores stay with the file-system
  // manager (a memory store keeps its tables for the life of the process).
  if (kind_ == kDatabaseStoreContainer && !inMemory_) engine_.files_.Release(storeName_);
}

void TVaultDatabaseManager::ConnectDatabase(TVaultDatabase& database) {
  // The first database fixes the manager's read-only, in-memory and file-mode settings. A disk
  // container is opened at this point.
  if (databases_.empty()) {
    readOnly_ = database.readOnly_;
    inMemory_ = database.inMemory_;
    fileMode_ = database.fileMode_;
    databases_.push_back(&database);
    database.manager_ = this;
    if (kind_ == kDatabaseStoreContainer && !inMemory_) GetStore(FileStoreMode::Normal);
  } else {
    // Every later database must agree on in-memory; read-only spreads from the manager to each
    // database that joins.
    if (database.inMemory_ != inMemory_) throw EVTblError(vtbl::kInMemoryMismatch);
    databases_.push_back(&database);
    database.manager_ = this;
  }
  if (readOnly_) database.readOnly_ = true;
}

void TVaultDatabaseManager::DisconnectDatabase(TVaultDatabase& database) {
  // Walks a copy of the database's datasets, because DisconnectDataset erases from that list.
  for (VTblDatasetClient* d : std::vector<VTblDatasetClient*>(database.datasets_))
    if (Contains(datasets_, d)) database.DisconnectDataset(*d);
  Erase(databases_, &database);
  database.manager_ = nullptr;
  // May destroy this manager, so nothing after this line may touch its members.
  FreeIfUnused();
}

void TVaultDatabaseManager::ConnectDataset(VTblDatasetClient& dataset) {
  if (!Contains(datasets_, &dataset)) datasets_.push_back(&dataset);
  if (readOnly_) dataset.MakeReadOnly();
  // For non-container stores, the first dataset decides whether the store is in memory.
  if (kind_ != kDatabaseStoreContainer && datasets_.size() == 1)
    inMemory_ = dataset.DatasetInMemory();
}

void TVaultDatabaseManager::DisconnectDataset(VTblDatasetClient& dataset) {
  Erase(datasets_, &dataset);
  FreeIfUnused();
}

void TVaultDatabaseManager::FreeIfUnused() {
  if (databases_.empty() && datasets_.empty()) engine_.FreeManager(this);
}

std::string TVaultDatabaseManager::StorePassword(const TVaultDatabase* fallback) const {
  // Prefers the password of a non-temporary database named after the store. Next comes the
  // fallback database, then the first database, and an empty string when there is none.
  for (const TVaultDatabase* d : databases_)
    if (!d->temporary_ &&
        (SameText(d->databaseName_, storeName_) || SameText(d->databaseFileName_, storeName_)))
      return d->password_;
  if (fallback) return fallback->password_;
  return databases_.empty() ? std::string() : databases_.front()->password_;
}

TAbstractPlainFileSystem* TVaultDatabaseManager::GetStore(FileStoreMode mode) {
  TPFSManager& files = engine_.files_;
  bool readOnly = readOnly_;
  // An empty store name means the current folder ".".
  const std::string directory = storeName_.empty() ? std::string(".") : storeName_;
  if (mode == FileStoreMode::Memory || kind_ == kDatabaseStoreMemory)
    return files.GetPFSHandle(storeName_, "", fileMode_, true, readOnly, kStoreMemory);
  // Temporary files go into the container's folder, or into the directory store itself.
  if (mode == FileStoreMode::Temporary) {
    const std::string folder =
        kind_ == kDatabaseStoreContainer ? FolderOfPath(storeName_) : directory;
    return files.GetPFSHandle(folder, "", fileMode_, false, readOnly, kStoreTemporary);
  }
  if (kind_ == kDatabaseStoreDirectory)
    return files.GetPFSHandle(directory, "", fileMode_, false, readOnly, kStoreDisk);
  const bool wasOpen = files.Find(storeName_, kStoreVSFS) != nullptr;
  const std::string password = StorePassword(nullptr);
  TAbstractPlainFileSystem* store =
      files.GetPFSHandle(storeName_, password, fileMode_, inMemory_, readOnly, kStoreVSFS);
  if (!store) return nullptr;
  // The first database of a store that was already open (a container kept in memory) is taken
  // at its word, as the store's opener was.
  if (!wasOpen || databases_.size() <= 1) openedWith_ = password;
  // A store that comes back read-only makes the manager read-only from then on.
  if (readOnly) readOnly_ = true;
  return store;
}

void TVaultDatabaseManager::CreateDatabase(TVaultDatabase& database) {
  // Refused while datasets are connected. Directory and memory stores need no creation and return
  // at once.
  if (!datasets_.empty()) throw EVTblError(vtbl::kCreateDatasetsConnected);
  if (kind_ != kDatabaseStoreContainer) return;
  // The current folder ("." for a bare name) is there by definition.
  const std::string folder = FolderOfPath(storeName_);
  // The folder must exist: for example "data/x" needs "data", while a bare name's folder "."
  // always passes.
  if (folder != "." && !engine_.fs_.IsDirectory(folder))
    throw EVTblError(vtbl::kCannotCreateDatabase + Quoted(storeName_) + vtbl::kCreateAsDirectory +
                     Quoted(folder) + vtbl::kCreateDirectoryEnd);
  if (!engine_.files_.CreateDatabase(storeName_, database.password_, database.fileMode_,
                                     database.inMemory_))
    throw EVTblError(vtbl::kCannotCreateDatabase + Quoted(storeName_));
  // An in-memory container is never opened through GetStore's password lookup, so its password is
  // recorded here.
  if (database.inMemory_) openedWith_ = database.password_;
}

bool TVaultDatabaseManager::StoreEncrypted() {
  // Only a container that the file-system manager currently has open can report encryption.
  if (kind_ != kDatabaseStoreContainer) return false;
  TAbstractPlainFileSystem* open = engine_.files_.Find(storeName_, kStoreVSFS);
  return open && static_cast<TVSFSPlainFileSystem*>(open)->Container().IsEncrypted();
}

TAbstractFile* TVaultDatabaseManager::OpenFile(const std::string& name, bool create, bool readOnly,
                                               bool exclusive) {
  TAbstractPlainFileSystem* store = GetStore(FileStoreMode::Normal);
  // A null store means the password was refused. A read-only manager forces every file it opens to
  // be read-only.
  if (!store) throw EVTblError(vtbl::kInvalidDatabasePassword);
  return store->OpenFile(name, create, readOnly || readOnly_, exclusive);
}

bool TVaultDatabaseManager::DeleteFile(const std::string& name) {
  TAbstractPlainFileSystem* store = GetStore(FileStoreMode::Normal);
  // Without a store, delete, rename and exists all report false.
  return store && store->Delete(name);
}

bool TVaultDatabaseManager::RenameFile(const std::string& oldName, const std::string& newName) {
  TAbstractPlainFileSystem* store = GetStore(FileStoreMode::Normal);
  return store && store->Rename(oldName, newName);
}

bool TVaultDatabaseManager::FileExists(const std::string& name) {
  TAbstractPlainFileSystem* store = GetStore(FileStoreMode::Normal);
  return store && store->Exists(name);
}

}  // namespace hf
