// Sessions, databases and the database manager: session names and their errors, databases over a
// container, a directory and the memory store, sharing one manager, read-only and in-memory rules,
// reference counts, and a table made and read again through a database.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VTblTableTestSupport.h"
#include "storage/VTblFileManage.h"
#include "vaulttable/VTblExcept.h"
#include "vaulttable/VTblSession.h"

namespace hf {
namespace {

using namespace vtbl_test;

const char kFile[] = "/db/hintfolio.edb";
const char kPassword[] = "502813746";
// The two ints share a value but not an address: formA and formB are told apart only by address,
// so they act as two distinct forms or data-modules owning sessions, databases and datasets.
const int kFormA = 0, kFormB = 0;
const void* const formA = &kFormA;
const void* const formB = &kFormB;

// A dataset as the databases see it.
struct FakeDataset : VTblDatasetClient {
  // Compared with the owner of sessions: when a session on the same owner takes an automatic name,
  // this dataset's SessionRenamed receives it.
  const void* owner = nullptr;
  bool inMemory = false;
  bool readOnly = false;
  // Counts CloseForDatabase calls so tests can check that each dataset is closed exactly once.
  int closed = 0;
  std::string sessionName;
  TVaultDatabase* database = nullptr;
  // Set together with database when the test wants the close to drop the database's last reference
  // from inside its own close.
  bool holds = false;  // lets go of the database when it is closed, as an open cursor does

  const void* DatasetOwner() const override { return owner; }
  bool DatasetInMemory() const override { return inMemory; }
  // The dataset is disconnected from the database before any Release, so a release that frees a
  // temporary database never sees this dataset still connected.
  void CloseForDatabase() override {
    ++closed;
    if (!database) return;
    database->DisconnectDataset(*this);
    if (holds) database->Release();
    holds = false;
  }
  void MakeReadOnly() override { readOnly = true; }
  void SessionRenamed(const std::string& name) override { sessionName = name; }
};

// One engine over a memory disk with the folder /db.
struct VTblSessions : ::testing::Test {
  // Every path in the tests lives on this in-memory disk; /db is the only folder made, so paths
  // under any other folder have no directory.
  MemoryFileSystem disk;
  TPFSManager files{disk};
  TVaultSessionList engine{files, disk};

  VTblSessions() { disk.MakeDirectory("/db"); }

  // An empty name leaves the session nameless, which the error and auto-name tests rely on; the
  // fixture owns the session, so a reference to it stays valid until the fixture is torn down or
  // the test pops it.
  TVaultSession& Session(const void* owner, const std::string& component, const std::string& name) {
    sessions.push_back(std::make_unique<TVaultSession>(owner, component, engine));
    if (!name.empty()) sessions.back()->SetSessionName(name);
    return *sessions.back();
  }
  // Every database made here is owned by formA; the name, file name and password are set in that
  // order on the closed database, and an empty file name with a path as name yields a directory
  // store.
  TVaultDatabase& Database(const std::string& component, const std::string& name,
                           const std::string& fileName, const std::string& password = "") {
    databases.push_back(std::make_unique<TVaultDatabase>(formA, component, engine));
    TVaultDatabase& d = *databases.back();
    d.SetDatabaseName(name);
    d.SetDatabaseFileName(fileName);
    d.SetPassword(password);
    return d;
  }
  // Databases are freed before sessions, and both before the engine, file manager and disk members
  // they were built over are destroyed.
  ~VTblSessions() override {
    databases.clear();
    sessions.clear();
  }

  std::vector<std::unique_ptr<TVaultSession>> sessions;
  std::vector<std::unique_ptr<TVaultDatabase>> databases;
};

// ---- Sessions -------------------------------------------------------------------------------

TEST_F(VTblSessions, DefaultSessionAndLookup) {
  EXPECT_EQ(engine.DefaultSession().SessionName(), "Default");
  // An empty session name resolves to the default session.
  EXPECT_EQ(&engine.GetSession(""), &engine.DefaultSession());
  // Lookups by name ignore case, as "DEFAULT" and "tables" show.
  EXPECT_EQ(engine.FindSession("DEFAULT"), &engine.DefaultSession());
  TVaultSession& s = Session(formA, "VaultSession1", "Tables");
  EXPECT_EQ(&engine.GetSession("tables"), &s);
  // The default session plus s.
  EXPECT_EQ(engine.SessionCount(), 2);
  {
    TVaultSession::Lock lock(s);  // the first entry activates the session
    TVaultSession::Lock nested(s);
    EXPECT_TRUE(s.Active());
    EXPECT_EQ(s.LockNesting(), 2);
  }
  // s keeps a non-zero engine handle after both locks have left their scope.
  EXPECT_NE(s.EngineHandle(), 0);
  engine.DefaultSession().SetActive(true);
  EXPECT_EQ(engine.DefaultSession().EngineHandle(), 1);  // the one global handle
  EXPECT_NE(s.EngineHandle(), 1);
}

// named is activated so that renaming it fails; S2 and S3 share form B, which is what makes S2's
// AutoSessionName refusal possible.
TEST_F(VTblSessions, SessionErrorsCarryTheirCodesAndTexts) {
  TVaultSession& named = Session(formA, "S1", "One");
  named.SetActive(true);
  TVaultSession& other = Session(formB, "S2", "");
  Session(formB, "S3", "");
  struct Case {
    std::function<void()> action;
    const char* text;
  } cases[] = {
      {[&] { engine.GetSession("Nowhere"); },
       "Invalid session name 'Nowhere' - Native error: 01072"},
      {[&] { named.SetSessionName("Two"); },
       "S1: Cannot perform this operation on an active session - Native error: 01073"},
      {[&] { other.SetSessionName("ONE"); },
       "S2: Duplicate session name 'ONE' - Native error: 01075"},
      {[&] { other.SetActive(true); }, "S2: Session name missing - Native error: 01076"},
      {[&] { other.SetAutoSessionName(true); },
       "S2: Cannot enable AutoSessionName property with more than one session on a form or "
       "data-module - Native error: 01078"},
  };
  // Each action must throw, and the thrown text must match exactly, session component prefix
  // included.
  for (const Case& c : cases) EXPECT_EQ(Message(c.action), c.text);

  // The last pushed session is S3, so popping destroys it and leaves S2 alone on form B.
  sessions.pop_back();  // S3 leaves form B: S2 may name itself now
  other.SetAutoSessionName(true);
  EXPECT_EQ(Message([&] { other.SetSessionName("X"); }),
            "S2: Cannot modify SessionName while AutoSessionName is enabled - Native error: 01074");
  // The constructor itself throws; the message shows that an automatic name is the component name
  // plus an underscore and a number.
  EXPECT_EQ(Message([&] { TVaultSession late(formB, "S4", engine); }),
            "S4: Cannot add a session to the form or data-module while session 'S2_1' has "
            "AutoSessionName enabled - Native error: 01079");

  // An owner-less session is created before the engine is closed, so only its later activation
  // meets the closed engine.
  TVaultSession& fresh = Session(nullptr, "S5", "Fresh");
  engine.CloseEngine();
  EXPECT_EQ(Message([&] { fresh.SetActive(true); }),
            "S5: VaultTable Engine is not initialized - Native error: 01077");
}

// Sessions on different forms with the same component name still get different numbers, and
// databases and datasets on the auto-named session's owner follow its new name.
TEST_F(VTblSessions, AutoNamesTakeTheLowestFreeNumberAndRenameTheOwnersComponents) {
  TVaultSession& a = Session(formA, "VaultSession1", "");
  TVaultSession& b = Session(formB, "VaultSession1", "");
  TVaultDatabase& db = Database("VaultDatabase1", "Cheats", kFile);
  FakeDataset dataset;
  dataset.owner = formA;
  // The dataset is registered with the engine so that it can receive the session rename.
  engine.AddDatasetClient(&dataset);

  a.SetAutoSessionName(true);
  b.SetAutoSessionName(true);
  EXPECT_EQ(a.SessionName(), "VaultSession1_1");
  EXPECT_EQ(b.SessionName(), "VaultSession1_2");
  // db was left on the default session's name; after a is auto-named, db reports a's new name and
  // points to a as its session.
  EXPECT_EQ(db.SessionName(), "VaultSession1_1");
  EXPECT_EQ(db.Session(), &a);
  EXPECT_EQ(dataset.sessionName, "VaultSession1_1");

  a.SetAutoSessionName(false);  // number 0 is free again
  // An owner-less session with another component name is numbered with its own name as the prefix.
  TVaultSession& c = Session(nullptr, "Other", "");
  c.SetAutoSessionName(true);
  EXPECT_EQ(c.SessionName(), "Other_1");
  // Unregisters the stack dataset before it goes out of scope.
  engine.RemoveDatasetClient(&dataset);
}

// ---- Databases over a container -------------------------------------------------------------

std::vector<VTblFieldDef> CheatFields() {
  // Three columns: an auto-increment number, a string of size 40 and an integer.
  return {{"Nr", uint8_t(ftAutoInc), 0, false},
          {"Titel", uint8_t(ftString), 40, true},
          {"Seite", uint8_t(ftInteger), 0, false}};
}

void AppendCheat(TVaultDataManager& table, const std::string& title, int64_t page) {
  // Only two values are written; the indexes 0 and 1 are the ones ReadField later uses to read the
  // title and the page back.
  AppendRecord(table, {{0, VTblValue(title)}, {1, VTblValue(page)}});
}

TEST_F(VTblSessions, ContainerIsCreatedOnFirstOpenAndHoldsATableAcrossReopening) {
  TVaultDatabase& db = Database("VaultDatabase1", "Cheats", kFile, kPassword);
  // Encrypted is false before the container file exists.
  EXPECT_FALSE(db.Encrypted());  // no file yet
  // The first Open creates the missing container file with the given password.
  db.Open();
  ASSERT_TRUE(db.Connected());
  EXPECT_TRUE(disk.Exists(kFile));
  EXPECT_TRUE(db.Encrypted());
  EXPECT_EQ(db.Password(), kPassword);
  TVaultDatabaseManager* manager = db.Manager();
  EXPECT_EQ(manager->Kind(), kDatabaseStoreContainer);
  EXPECT_EQ(manager->StoreName(), kFile);

  {
    auto table = aaGetDataManager("cheat", manager);
    table->CreateTable(CheatFields(), {}, {});
    VTblDatasetLink link;
    ASSERT_EQ(table->ConnectDataset(link), 0) << table->LastError();
    AppendCheat(*table, "Doom", 12);
    AppendCheat(*table, "Quake", 40);
    table->DisconnectDataset(link);
    // The table manager is released before the database is closed.
    aaFreeDataManager(table.get());
  }
  EXPECT_TRUE(manager->FileExists("CHEAT.dat"));
  db.Close();
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(engine.DatabaseManagerCount(), 0);
  // Closing the only database frees its manager, and the file manager then holds no open
  // container.
  EXPECT_EQ(files.Count(), 0);  // the container closed with its last database

  db.Open();
  auto table = aaGetDataManager("cheat", db.Manager());
  VTblDatasetLink link;
  ASSERT_EQ(table->ConnectDataset(link), 0) << table->LastError();
  // Both records written before the close are read back from the reopened container; index 1 is
  // the second appended, "Quake".
  ASSERT_EQ(table->RecordCount(), 2);
  EXPECT_EQ(ReadField(RecordAt(*table, 1), table->Layout(), 0), VTblValue(std::string("Quake")));
  EXPECT_EQ(ReadField(RecordAt(*table, 0), table->Layout(), 1), VTblValue(int64_t(12)));
  table->DisconnectDataset(link);
  aaFreeDataManager(table.get());
}

// The table managers of a database go with its database manager: opening the container again
// after it was released gives managers over the new store, never one over the freed one.
TEST_F(VTblSessions, TableManagerOutlivedItsStore) {
  TVaultDatabase& db = Database("VaultDatabase1", "Cheats", kFile, kPassword);
  // The count of live table managers before the test; after every close it must return to this
  // value.
  const int32_t before = aaDataManagerCount();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    db.Open();
    auto table = aaGetDataManager("cheat", db.Manager());
    // Only the first round creates the table; the second round finds it in the reopened container.
    if (round == 0) table->CreateTable(CheatFields(), {}, {});
    VTblDatasetLink link;
    ASSERT_EQ(table->ConnectDataset(link), 0) << table->LastError();
    AppendCheat(*table, "Doom", 12);
    // Round 0 sees its own record, round 1 sees the record from round 0 plus its new one.
    EXPECT_EQ(table->RecordCount(), round + 1);
    table->DisconnectDataset(link);
    // The table manager is dropped before Close, so the close finds no managers of this database
    // left in use.
    table.reset();
    db.Close();
    EXPECT_EQ(files.Count(), 0);
    EXPECT_EQ(aaDataManagerCount(), before);
  }
}

TEST_F(VTblSessions, WrongPasswordLeavesTheDatabaseDisconnected) {
  TVaultDatabase& maker = Database("Maker", "Made", kFile, kPassword);
  // CreateDatabase writes the encrypted container but does not leave the database connected.
  maker.CreateDatabase();
  EXPECT_FALSE(maker.Connected());

  TVaultDatabase& db = Database("VaultDatabase1", "Cheats", kFile, "wrong");
  // The failed open leaves nothing behind: no database manager and no open file.
  EXPECT_EQ(Message([&] { db.Open(); }),
            "TVaultDatabase.Open - Invalid password or corrupted database file.");
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(engine.DatabaseManagerCount(), 0);
  EXPECT_EQ(files.Count(), 0);

  db.SetPassword(kPassword);
  db.Open();
  EXPECT_TRUE(db.Connected());

  // Joining the open container does not let a wrong password through.
  TVaultDatabase& intruder = Database("VaultDatabase2", "Intruder", kFile, "guess");
  EXPECT_EQ(Message([&] { intruder.Open(); }),
            "TVaultDatabase.Open - Invalid password or corrupted database file.");
  EXPECT_FALSE(intruder.Connected());
  // The intruder was not attached to the shared manager.
  EXPECT_EQ(db.Manager()->Databases().size(), 1u);
}

TEST_F(VTblSessions, PasswordOfAnUnencryptedContainerIsCleared) {
  // The file is created unencrypted with an empty password.
  ASSERT_TRUE(files.CreateDatabase(kFile, "", dfmNormal, false));
  TVaultDatabase& db = Database("VaultDatabase1", "Cheats", kFile, kPassword);
  db.Open();
  // Opening an unencrypted file clears the password the database was given.
  EXPECT_FALSE(db.Encrypted());
  EXPECT_EQ(db.Password(), "");
}

TEST_F(VTblSessions, ReadOnlyContainerMakesDatabaseAndDatasetsReadOnly) {
  ASSERT_TRUE(files.CreateDatabase(kFile, kPassword, dfmNormal, false));
  // The read-only flag is set on the disk file, not on the database.
  disk.SetReadOnly(kFile, true);
  TVaultDatabase& db = Database("VaultDatabase1", "Cheats", kFile, kPassword);
  db.Open();
  EXPECT_TRUE(db.ReadOnly());
  EXPECT_TRUE(db.Manager()->ReadOnly());
  FakeDataset dataset;
  dataset.database = &db;
  // Connecting to a read-only database calls MakeReadOnly on the dataset.
  db.ConnectDataset(dataset);
  EXPECT_TRUE(dataset.readOnly);
  db.Close();
  // Close reaches each connected dataset through CloseForDatabase.
  EXPECT_EQ(dataset.closed, 1);
}

TEST_F(VTblSessions, DatabasesOfOneFileShareOneManagerAcrossSessions) {
  TVaultSession& other = Session(nullptr, "VaultSession1", "Second");
  TVaultDatabase& first = Database("VaultDatabase1", "Cheats", kFile, kPassword);
  // Created nameless so that it does not clash with "Cheats" in the default session.
  TVaultDatabase& second = Database("VaultDatabase2", "", kFile, kPassword);
  second.SetSessionName("Second");
  // The session is switched first: in the default session the name "Cheats" is already taken by
  // first.
  second.SetDatabaseName("Cheats");  // another session: the name is free there
  EXPECT_EQ(second.Session(), &other);
  first.Open();
  second.Open();
  EXPECT_EQ(first.Manager(), second.Manager());
  // One file means one database manager and one open file, whatever session the databases belong
  // to.
  EXPECT_EQ(engine.DatabaseManagerCount(), 1);
  EXPECT_EQ(files.Count(), 1);
  first.Close();
  EXPECT_TRUE(second.Connected());
  // The manager lives as long as any database on it is still connected.
  EXPECT_EQ(engine.DatabaseManagerCount(), 1);
  second.Close();
  EXPECT_EQ(engine.DatabaseManagerCount(), 0);
}

TEST_F(VTblSessions, InMemoryModeMustAgreeAcrossAManager) {
  TVaultDatabase& memory = Database("VaultDatabase1", "InRam", kFile, kPassword);
  memory.SetInMemory(true);
  // With InMemory set, Open creates the container in memory only and writes nothing to disk.
  memory.Open();  // made in memory only
  EXPECT_FALSE(disk.Exists(kFile));
  TVaultDatabase& onDisk = Database("VaultDatabase2", "OnDisk", kFile, kPassword);
  // The manager for this file is already in memory mode, so a disk-mode database cannot connect to
  // it.
  EXPECT_EQ(Message([&] { onDisk.Open(); }),
            "TVaultDatabaseManager.ConnectDatabase - database is already open with other "
            "in-memory mode value.");
  EXPECT_FALSE(onDisk.Connected());
  // InMemory can change only while the database is closed.
  EXPECT_EQ(Message([&] { memory.SetInMemory(false); }),
            "VaultDatabase1: Cannot perform this operation on an open database - Native error: "
            "01080");
}

// ---- Directory and memory stores ------------------------------------------------------------

TEST_F(VTblSessions, DirectoryStoreKeepsTablesAsFilesInTheFolder) {
  // With no file name, the database name is taken as a directory path; this one does not exist on
  // the disk.
  TVaultDatabase& missing = Database("VaultDatabase1", "/nowhere", "");
  EXPECT_EQ(Message([&] { missing.Open(); }),
            "TVaultDatabase.Open - Directory \"/nowhere\" doesn't exist.");
  EXPECT_FALSE(missing.Connected());

  TVaultDatabase& db = Database("VaultDatabase2", "/db", "");
  db.Open();
  EXPECT_EQ(db.Manager()->Kind(), kDatabaseStoreDirectory);
  auto table = aaGetDataManager("walk", db.Manager());
  table->CreateTable(CheatFields(), {}, {});
  aaFreeDataManager(table.get());
  // A directory store keeps each table as plain files named after the table, a data file and an
  // index file, in the folder.
  EXPECT_TRUE(disk.Exists("/db/walk.dat"));
  EXPECT_TRUE(disk.Exists("/db/walk.idx"));
}

TEST_F(VTblSessions, MemoryDatabaseIsMadeOnDemandAndKeepsItsTables) {
  TVaultSession& session = engine.DefaultSession();
  // No database is named "memory", so the session makes a temporary in-memory one backed by a
  // memory store.
  TVaultDatabase* db = session.OpenDatabase("memory", "", formA);
  EXPECT_TRUE(db->Temporary());
  EXPECT_TRUE(db->InMemory());
  EXPECT_EQ(db->Manager()->Kind(), kDatabaseStoreMemory);
  auto table = aaGetDataManager("konsole", db->Manager());
  table->CreateTable(CheatFields(), {}, {});
  aaFreeDataManager(table.get());

  // Affects only databases the session makes from now on.
  session.SetKeepConnections(false);
  // Found again by a case-insensitive name; this adds a reference instead of making a new
  // database.
  TVaultDatabase* again = session.OpenDatabase("MEMORY", "", formA);
  EXPECT_EQ(again, db);
  session.ReleaseDatabase(again);
  session.ReleaseDatabase(db);  // KeepConnection came from the session when it was made: True
  EXPECT_TRUE(db->Connected());
  // Deactivating the session frees its temporary databases, even connected ones.
  session.SetActive(false);  // frees the temporary database
  EXPECT_TRUE(session.Databases().empty());

  // A new temporary database is made; the table created earlier is still in the memory store.
  TVaultDatabase* later = session.OpenDatabase("MEMORY", "", formA);
  EXPECT_TRUE(later->Manager()->FileExists("konsole.dat"));
  session.ReleaseDatabase(later);  // this one keeps no connection and goes at once
  EXPECT_TRUE(session.Databases().empty());
  // Releasing the last database also freed its manager.
  EXPECT_EQ(engine.DatabaseManagerCount(), 0);
}

// In-memory and temporary tables of a container database live beside it: in a memory store of the
// container's name and in temporary files in its folder.
TEST_F(VTblSessions, ContainerDatabaseOffersMemoryAndTemporaryStores) {
  TVaultDatabase& db = Database("VaultDatabase1", "Cheats", kFile, kPassword);
  db.Open();
  TVaultDatabaseManager& manager = *db.Manager();
  // A container manager offers a memory store and a temporary store beside its normal one.
  TAbstractPlainFileSystem* memory = manager.GetStore(FileStoreMode::Memory);
  TAbstractPlainFileSystem* temporary = manager.GetStore(FileStoreMode::Temporary);
  ASSERT_TRUE(memory && temporary);
  EXPECT_EQ(memory->StoreMode(), kStoreMemory);
  EXPECT_EQ(temporary->StoreMode(), kStoreTemporary);
  // The temporary store is named after the folder holding the container file.
  EXPECT_EQ(temporary->Name(), "/db/");
  EXPECT_EQ(manager.GetStore(FileStoreMode::Normal)->StoreMode(), kStoreVSFS);

  // The table is created in the memory store instead of the container.
  auto table = aaGetDataManager("scratch", &manager, FileStoreMode::Memory);
  table->CreateTable(CheatFields(), {}, {});
  aaFreeDataManager(table.get());
  EXPECT_TRUE(memory->Exists("scratch.dat"));
  // The container itself does not hold the memory table.
  EXPECT_FALSE(manager.FileExists("scratch.dat"));
}

// ---- Datasets finding their database --------------------------------------------------------

TEST_F(VTblSessions, DatasetFindsNamedDatabaseWithItsFileAndPassword) {
  TVaultDatabase& db = Database("VaultDatabase1", "Cheats", kFile, kPassword);
  // The session is locked around the dataset lookups, as the later test does as well.
  TVaultSession::Lock lock(engine.DefaultSession());
  // Empty session name means the default session; the database is found by case-insensitive name,
  // connected, and counted once.
  TVaultDatabase* found = TVaultDatabase::OpenForDataset(engine, "", "CHEATS", "", formA);
  EXPECT_EQ(found, &db);
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(db.RefCount(), 1);
  // The dataset open created the container file.
  EXPECT_TRUE(disk.Exists(kFile));

  // A dataset naming only the file gets a nameless temporary database of its own, and a second
  // dataset of that file finds it again.
  TVaultDatabase* byFile = TVaultDatabase::OpenForDataset(engine, "", "", kFile, formA);
  EXPECT_TRUE(byFile->Temporary());
  // The temporary database opens the same file, so it joins db's manager.
  EXPECT_EQ(byFile->Manager(), db.Manager());
  EXPECT_EQ(TVaultDatabase::OpenForDataset(engine, "", "", kFile, formA), byFile);
  // Both dataset opens hold the same temporary database.
  EXPECT_EQ(byFile->RefCount(), 2);

  EXPECT_EQ(
      Message([&] { TVaultDatabase::OpenForDataset(engine, "Nowhere", "Cheats", "", formA); }),
      "Invalid session name 'Nowhere' - Native error: 01072");
}

TEST_F(VTblSessions, DatabaseWaitingInTheDefaultSessionMovesToItsNamedSession) {
  TVaultDatabase& db = Database("VaultDatabase1", "Cheats", kFile, kPassword);
  // A database naming a session that does not exist yet stays in the default session for now.
  db.SetSessionName("Late");  // no such session yet: it waits in the default session
  EXPECT_EQ(db.Session(), &engine.DefaultSession());
  TVaultSession& late = Session(formA, "VaultSession1", "Late");
  // Looking it up through the named session moves it there.
  TVaultDatabase* found = TVaultDatabase::OpenForDataset(engine, "Late", "Cheats", "", formA);
  EXPECT_EQ(found, &db);
  EXPECT_EQ(db.Session(), &late);
}

TEST_F(VTblSessions, KeepConnectionDecidesWhatHappensAtReferenceCountZero) {
  TVaultDatabase& db = Database("VaultDatabase1", "Cheats", kFile, kPassword);
  TVaultSession& session = engine.DefaultSession();
  // Opening adds one reference, releasing drops it to zero.
  session.OpenDatabase("Cheats", "", formA);
  session.ReleaseDatabase(&db);
  EXPECT_TRUE(db.Connected());  // KeepConnection is on by default
  // Turning KeepConnection off while the count is zero disconnects at once.
  db.SetKeepConnection(false);  // nobody holds it: disconnects
  EXPECT_FALSE(db.Connected());
  // Reopening connects again with a count of one; Hold makes two.
  session.OpenDatabase("Cheats", "", formA);
  db.Hold();
  db.Release();
  EXPECT_TRUE(db.Connected());
  // The last Release with KeepConnection off disconnects.
  db.Release();
  EXPECT_FALSE(db.Connected());
}

TEST_F(VTblSessions, HandleSharedDatabasesShareOneConnection) {
  TVaultDatabase& first = Database("VaultDatabase1", "Cheats", kFile, kPassword);
  first.SetHandleShared(true);
  first.Open();
  TVaultDatabase& second = Database("VaultDatabase2", "", kFile, kPassword);
  // While second is not handle-shared, taking the name of the open database first fails.
  EXPECT_EQ(Message([&] { second.SetDatabaseName("cheats"); }),
            "VaultDatabase2: Cannot perform this operation on an open database - Native error: "
            "01080");
  second.SetHandleShared(true);
  second.SetDatabaseName("cheats");
  // With both handle-shared, second joins first's connection and manager.
  second.Open();
  EXPECT_EQ(second.Manager(), first.Manager());
  EXPECT_EQ(first.Manager()->Databases().size(), 2u);

  // A temporary database nobody holds gives its name up to a component, and is freed.
  TVaultSession& session = engine.DefaultSession();
  TVaultDatabase* spare = session.OpenDatabase("MEMORY", "", formA);
  // After release the spare temporary database has no holder.
  session.ReleaseDatabase(spare);
  // A component taking the name "memory" displaces the unheld temporary database, which is freed.
  TVaultDatabase& named = Database("VaultDatabase3", "memory", "");
  EXPECT_EQ(session.FindDatabase("MEMORY", "", formA), &named);
  // first, second and named; the spare is gone.
  EXPECT_EQ(session.Databases().size(), 3u);
}

TEST_F(VTblSessions, OpenAndCreateRefusals) {
  TVaultDatabase& nameless = Database("VaultDatabase1", "", kFile);
  // Open needs a database name even when a file name is set.
  EXPECT_EQ(Message([&] { nameless.Open(); }),
            "VaultDatabase1: Database name missing - Native error: 01081");
  TVaultDatabase& noFile = Database("VaultDatabase2", "X", "");
  // CreateDatabase needs a file name.
  EXPECT_EQ(Message([&] { noFile.CreateDatabase(); }), "DatabaseFileName property is blank.");
  TVaultDatabase& noFolder = Database("VaultDatabase3", "Y", "/gone/x.edb");
  EXPECT_EQ(Message([&] { noFolder.CreateDatabase(); }),
            "TVaultDatabaseManager.CreateDatabase - Cannot create database file \"/gone/x.edb\" as "
            "the directory \"/gone\" does not exist");
  // Open of a missing file goes through creation, so it fails with the same message.
  EXPECT_EQ(Message([&] { noFolder.Open(); }),
            "TVaultDatabaseManager.CreateDatabase - Cannot create database file \"/gone/x.edb\" as "
            "the directory \"/gone\" does not exist");
  EXPECT_FALSE(noFolder.Connected());
  TVaultDatabase& open = Database("VaultDatabase4", "Z", kFile, kPassword);
  open.Open();
  // CreateDatabase is refused while connected.
  EXPECT_EQ(Message([&] { open.CreateDatabase(); }),
            "CreateDatabase error. Database is connected.");
  // The session cannot change while the database is open.
  EXPECT_EQ(Message([&] { open.SetSessionName("Other"); }),
            "VaultDatabase4: Cannot perform this operation on an open database - Native error: "
            "01080");
}

TEST_F(VTblSessions, ClosingOrRepointingADatabaseClosesItsDatasets) {
  TVaultDatabase& db = Database("VaultDatabase1", "Cheats", kFile, kPassword);
  db.Open();
  FakeDataset a, b;
  a.database = b.database = &db;
  db.ConnectDataset(a);
  db.ConnectDataset(b);
  // Both datasets are listed on the shared manager.
  EXPECT_EQ(db.Manager()->Datasets().size(), 2u);
  EXPECT_EQ(Message([&] { db.CreateDatabase(); }), "CreateDatabase error. Database is connected.");
  // Changing the file name of an open database closes it first.
  db.SetDatabaseFileName("/db/other.edb");
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(a.closed, 1);
  // Each dataset was closed once, and the database forgot them all.
  EXPECT_EQ(b.closed, 1);
  EXPECT_TRUE(db.Datasets().empty());
  EXPECT_EQ(engine.DatabaseManagerCount(), 0);
}

// A temporary database without KeepConnection whose last dataset lets go while the database
// closes it stays alive until that close is over (it was freed under the close).
TEST_F(VTblSessions, DatasetReleasingDuringCloseDoesNotFreeTheClosingDatabase) {
  TVaultSession& session = engine.DefaultSession();
  // Set before the database is made, so the temporary database keeps no connection.
  session.SetKeepConnections(false);
  TVaultDatabase* db = nullptr;
  {
    TVaultSession::Lock lock(session);
    // Only the file is given, so a temporary database is made for it.
    db = TVaultDatabase::OpenForDataset(engine, "", "", kFile, formA);
  }
  FakeDataset dataset;
  dataset.database = db;
  // The dataset holds a reference that it drops inside CloseForDatabase, bringing the count to
  // zero during Close.
  dataset.holds = true;
  db->ConnectDataset(dataset);
  db->Close();
  EXPECT_EQ(dataset.closed, 1);
  // The database can still be read after Close, although its count reached zero inside the close.
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(db->RefCount(), 0);
  // Deactivating the session frees the temporary database that the close left behind.
  session.SetActive(false);  // the session frees it
  EXPECT_TRUE(session.Databases().empty());
}

}  // namespace
}  // namespace hf
