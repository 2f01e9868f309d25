// Engine files over disk, memory, temporary and container stores, and the plain-file-system
// manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "VSFSTestSupport.h"
#include "storage/VSingleFileSystem.h"
#include "storage/VTblFileManage.h"

namespace hf {
namespace {

using vsfs_test::ExpectMessage;
using vsfs_test::Pattern;

// Sizes the buffer from GetSize, seeks to the start (origin 0) and fills it with ReadBuffer, which
// raises on a short read instead of returning fewer bytes; the file position ends at the end of
// the data.
std::vector<uint8_t> ReadAll(TAbstractFile& file) {
  std::vector<uint8_t> out(size_t(file.GetSize()));
  file.Seek(0, 0);
  file.ReadBuffer(out.data(), int32_t(out.size()));
  return out;
}

// Writes at the current position, not at 0; on a freshly created file that is the start, and
// WriteBuffer raises on a short write where Write would return a smaller count.
void WriteAll(TAbstractFile& file, const std::vector<uint8_t>& bytes) {
  file.WriteBuffer(bytes.data(), int32_t(bytes.size()));
}

// Sorts a copy, so the comparisons below don't depend on the order in which List returns names.
std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// A memory disk with the folder /db, the container /db/c.edb, and a plain file system of each
// kind over them.
struct Stores {
  // The four modes the shared tests loop over; only the container mode needs a file to exist
  // first, which Store creates.
  static constexpr uint8_t kEveryMode[] = {kStoreDisk, kStoreVSFS, kStoreMemory, kStoreTemporary};

  // Declared before manager, which is built with a reference to it, so the disk exists before the
  // manager can use it.
  MemoryFileSystem disk;
  TPFSManager manager{disk};
  Stores() { disk.MakeDirectory("/db"); }

  // Creates the container on first use.
  TAbstractPlainFileSystem* Store(uint8_t mode) {
    // Checking Exists keeps a later call from running CreateDatabase again, which would release
    // the open container and start an empty one.
    if (mode == kStoreVSFS && !disk.Exists("/db/c.edb")) {
      EXPECT_TRUE(manager.CreateDatabase("/db/c.edb", "", dfmNormal, false));
    }
    // GetPFSHandle sets this to true when the store can only be read; these stores are all
    // writable, so it must stay false.
    bool readOnly = false;
    // The container mode opens the container file and every other mode opens the folder; asking
    // again for the same path and mode returns the handle already held.
    TAbstractPlainFileSystem* pfs = manager.GetPFSHandle(mode == kStoreVSFS ? "/db/c.edb" : "/db",
                                                         "", dfmNormal, false, readOnly, mode);
    EXPECT_FALSE(readOnly);
    return pfs;
  }
};

// ---- Behaviour every store shares ---------------------------------------------------------------

// Writes, seeks, sizes and the copy in chunks behave alike on every store.
TEST(VTblFiles, TransfersBehaveAlikeOnEveryStore) {
  Stores s;
  for (uint8_t mode : Stores::kEveryMode) {
    SCOPED_TRACE(int(mode));
    TAbstractPlainFileSystem* pfs = s.Store(mode);
    ASSERT_NE(pfs, nullptr);
    // The second argument creates the file (a created file starts empty) and the third asks for
    // read-only access.
    TAbstractFile* f = pfs->OpenFile("a.dat", true, false, false);
    WriteAll(*f, Pattern(100));
    EXPECT_EQ(f->GetPosition(), 100);
    // Origin 2 counts from the end, 100 - 10 = 90; origin 1 counts from the current position, 90 +
    // 5 = 95.
    EXPECT_EQ(f->Seek(-10, 2), 90);
    EXPECT_EQ(f->Seek(5, 1), 95);
    EXPECT_EQ(f->Seek(-1, 0), -1);  // outside: refused, the position stays
    EXPECT_EQ(f->GetPosition(), 95);
    uint8_t tail[10];
    // Read returns what it got: position 95 of 100 leaves 5 of the 10 asked for.
    EXPECT_EQ(f->Read(tail, 10), 5);  // fewer at the end
    // Shrinking drops bytes 50 to 99; the position was 100 after the read, past the new end.
    f->SetSize(50);
    EXPECT_EQ(f->GetSize(), 50);
    std::vector<uint8_t> head = Pattern(100);
    head.resize(50);
    EXPECT_EQ(ReadAll(*f), head);
    // ReadAll left the position at 50, the end, so even one byte is a short read and ReadBuffer
    // raises.
    EXPECT_EQ(ExpectMessage([&] { f->ReadBuffer(tail, 1); }),
              "TAbstractFile.ReadBuffer - Stream read error");

    // Whole-file copies cross the chunk size.
    const std::vector<uint8_t> big = Pattern(2 * kCopyChunk + 7, 3);
    TAbstractFile* src = pfs->OpenFile("big.dat", true, false, false);
    WriteAll(*src, big);
    TAbstractFile* dst = pfs->OpenFile("copy.dat", true, false, false);
    // A count of 0 copies the whole source, all of it arriving even though WriteAll left src
    // positioned at its end; the result is the number of bytes copied.
    EXPECT_EQ(dst->CopyFrom(*src, 0), int32_t(big.size()));
    EXPECT_EQ(ReadAll(*dst), big);
    // With a non-zero count the copy starts at the source's current position: seek to 10, copy 20,
    // giving bytes 10 to 29.
    src->Seek(10, 0);
    dst->SetSize(0);
    EXPECT_EQ(dst->CopyFrom(*src, 20), 20);
    EXPECT_EQ(ReadAll(*dst), std::vector<uint8_t>(big.begin() + 10, big.begin() + 30));

    std::vector<std::string> names;
    pfs->List(".dat", names);
    // The memory store lists full names; the other stores list names without the extension passed
    // to List, so "big.dat" comes back as "big".
    if (mode == kStoreMemory)
      EXPECT_EQ(Sorted(names), (std::vector<std::string>{"a.dat", "big.dat", "copy.dat"}));
    else
      EXPECT_EQ(Sorted(names), (std::vector<std::string>{"a", "big", "copy"}));
    // Files are handed back through CloseFile rather than deleted here, since the store gave them
    // out.
    for (TAbstractFile* file : {f, src, dst}) pfs->CloseFile(file);
  }
}

TEST(VTblFiles, ExistsDeleteAndRenameOnEveryStore) {
  Stores s;
  for (uint8_t mode : Stores::kEveryMode) {
    SCOPED_TRACE(int(mode));
    TAbstractPlainFileSystem* pfs = s.Store(mode);
    ASSERT_NE(pfs, nullptr);
    TAbstractFile* f = pfs->OpenFile("t.dat", true, false, false);
    WriteAll(*f, Pattern(30));
    pfs->CloseFile(f);
    EXPECT_TRUE(pfs->Exists("t.dat"));
    EXPECT_TRUE(pfs->Rename("t.dat", "u.dat"));
    EXPECT_FALSE(pfs->Exists("t.dat"));
    EXPECT_TRUE(pfs->Exists("u.dat"));
    // Renaming a name that doesn't exist gives false rather than raising; Delete behaves the same
    // for a missing file.
    EXPECT_FALSE(pfs->Rename("missing.dat", "v.dat"));
    f = pfs->OpenFile("u.dat", false, false, false);
    EXPECT_EQ(ReadAll(*f), Pattern(30));
    pfs->CloseFile(f);
    EXPECT_TRUE(pfs->Delete("u.dat"));
    EXPECT_FALSE(pfs->Exists("u.dat"));
    EXPECT_FALSE(pfs->Delete("u.dat"));
  }
  // The temporary files left nothing behind on the disk.
  EXPECT_FALSE(s.disk.Exists("/db/u.dat"));
}

// ---- Disk files ---------------------------------------------------------------------------------

TEST(VTblDiskFiles, OpenRulesAndMessages) {
  MemoryFileSystem disk;
  disk.MakeDirectory("/db");
  TDiskPlainFileSystem pfs(disk, "/db");
  // Name adds a separator after the folder: "/db" becomes "/db/".
  EXPECT_EQ(pfs.Name(), "/db/");
  TAbstractFile* f = pfs.OpenFile("t.dat", true, false, false);
  // The open-file check ignores case, so "T.DAT" hits the open "t.dat"; the message builds the
  // path from the folder and the name as given.
  EXPECT_EQ(ExpectMessage([&] { pfs.OpenFile("T.DAT", false, false, false); }),
            "TDiskPlainFileSystem.OpenFile - File \"/db/T.DAT\" is already open.");
  pfs.CloseFile(f);
  // FileCount counts open files only, so closing the one file brings it to 0.
  EXPECT_EQ(pfs.FileCount(), 0);
  EXPECT_EQ(ExpectMessage([&] { pfs.OpenFile("none.dat", false, false, false); }),
            "Cannot open file \"/db/none.dat\"");
  // Without create, a missing file raises whether read-only is asked or not.
  EXPECT_EQ(ExpectMessage([&] { pfs.OpenFile("none.dat", false, true, false); }),
            "Cannot open file \"/db/none.dat\"");
  // ExpectMessage gives "(nothing raised)" when the call returns; x.dat is now created and left
  // open.
  EXPECT_EQ(ExpectMessage([&] { pfs.OpenFile("x.dat", true, false, false); }), "(nothing raised)");
  disk.SetReadOnly("/db/x.dat", true);
  // The case-blind open check comes before the disk is touched, so the read-only flag on disk
  // makes no difference yet.
  EXPECT_EQ(ExpectMessage([&] { pfs.OpenFile("X.dat", true, false, false); }),
            "TDiskPlainFileSystem.OpenFile - File \"/db/X.dat\" is already open.");
  // Once closed, the next create reaches the disk, where the read-only file cannot be created
  // over.
  pfs.CloseFile(pfs.FindFile("x.dat"));
  EXPECT_EQ(ExpectMessage([&] { pfs.OpenFile("x.dat", true, false, false); }),
            "Cannot create file \"/db/x.dat\"");
  EXPECT_EQ(pfs.FileCount(), 0);  // failed opens list nothing
}

TEST(VTblDiskFiles, FileThatCannotBeWrittenOpensReadOnly) {
  MemoryFileSystem disk;
  disk.MakeDirectory("/db");
  TDiskPlainFileSystem pfs(disk, "/db");
  pfs.CloseFile(pfs.OpenFile("t.dat", true, false, false));
  // Contents are set straight on the disk after the store's create-and-close, so the store never
  // wrote them.
  disk.Contents("/db/t.dat") = Pattern(20);
  disk.SetReadOnly("/db/t.dat", true);
  // A file the disk won't let be written opens read-only instead of failing.
  TAbstractFile* f = pfs.OpenFile("t.dat", false, false, false);
  EXPECT_TRUE(f->ReadOnly());
  EXPECT_EQ(ReadAll(*f), Pattern(20));
  // Write reports 0 bytes, WriteBuffer raises, and the disk contents stay as they were.
  EXPECT_EQ(f->Write("x", 1), 0);
  EXPECT_EQ(ExpectMessage([&] { f->WriteBuffer("x", 1); }),
            "TAbstractFile.WriteBuffer - Stream write error");
  EXPECT_EQ(disk.Contents("/db/t.dat"), Pattern(20));
}

TEST(VTblDiskFiles, ChangingFlagsReopensAtTheSamePosition) {
  MemoryFileSystem disk;
  disk.MakeDirectory("/db");
  TDiskPlainFileSystem pfs(disk, "/db");
  TAbstractFile* f = pfs.OpenFile("t.dat", true, false, false);
  WriteAll(*f, Pattern(40));
  f->Seek(17, 0);
  // Changing a flag reopens the file and carries the position over, here 17.
  f->SetReadOnly(true);
  EXPECT_TRUE(f->ReadOnly());
  EXPECT_EQ(f->GetPosition(), 17);
  EXPECT_EQ(f->Write("x", 1), 0);
  // Exclusive use shuts out every other open of the file.
  f->SetExclusive(true);
  EXPECT_EQ(f->GetPosition(), 17);
  OpenOptions other;
  // With exclusive use on, a plain open of the same file through the disk throws FileError.
  EXPECT_THROW(disk.Open("/db/t.dat", other), FileError);
  f->SetExclusive(false);
  f->SetReadOnly(false);
  EXPECT_NO_THROW(disk.Open("/db/t.dat", other));
  // After both flags are cleared the write lands at 17, since the position survived both reopens.
  EXPECT_EQ(f->Write("x", 1), 1);
  EXPECT_EQ(disk.Contents("/db/t.dat")[17], 'x');
}

// On the machine's disk: a directory store lists files only, and a temporary store leaves nothing.
TEST(VTblDiskFiles, RealDiskDirectoryAndTemporaryStores) {
  // A random suffix keeps repeated or parallel runs from sharing a folder.
  const std::string dir = (std::filesystem::temp_directory_path() /
                           ("hf-vtbl-" + std::to_string(std::random_device{}())))
                              .string();
  std::filesystem::create_directories(dir);
  FileSystem& disk = DiskFileSystem();
  // A folder named like a data file, to check that List and Exists pass over folders.
  disk.MakeDirectory(dir + "/sub.dat");
  {
    TDiskPlainFileSystem pfs(disk, dir);
    WriteAll(*pfs.OpenFile("Cheat.DAT", true, false, false), Pattern(10));
    pfs.CloseFile(pfs.FindFile("cheat.dat"));
    pfs.CloseFile(pfs.OpenFile("walk.idx", true, false, false));
    std::vector<std::string> names;
    // The filter ".dat" matched "Cheat.DAT", and the listed name keeps the case it was created
    // with.
    pfs.List(".dat", names);
    EXPECT_EQ(names, std::vector<std::string>{"Cheat"});
    EXPECT_FALSE(pfs.Exists("sub.dat"));
    EXPECT_EQ(ReadAll(*pfs.OpenFile("cheat.dat", false, false, false)), Pattern(10));
  }
  {
    // The temporary store deletes its files when it is destroyed at the end of this block.
    TTemporaryPlainFileSystem temp(disk, dir + "/");
    WriteAll(*temp.OpenFile("t.dat", true, false, false), Pattern(5));
    EXPECT_TRUE(disk.Exists(dir + "/t.dat"));
  }
  EXPECT_FALSE(disk.Exists(dir + "/t.dat"));
  // Removes the files and the subfolder before the folder itself.
  for (const char* name : {"/Cheat.DAT", "/walk.idx", "/sub.dat"}) disk.Remove(dir + name);
  disk.Remove(dir);
}

// ---- Memory and temporary files -----------------------------------------------------------------

TEST(VTblMemoryFiles, OnlyCreationAndContentsOutliveClose) {
  TMemoryPlainFileSystem pfs("MEMORY");
  // A memory store has nothing behind it, so only a create can bring a file into being.
  EXPECT_EQ(ExpectMessage([&] { pfs.OpenFile("t.dat", false, false, false); }),
            "TMemoryFile.Open - File cannot be open, only creation is available.");
  TAbstractFile* f = pfs.OpenFile("t.dat", true, false, false);
  WriteAll(*f, Pattern(25));
  pfs.CloseFile(f);
  // Closing kept the file object; reopening under another case returns the same pointer, rewound
  // and with the read-only flag as asked.
  TAbstractFile* again = pfs.OpenFile("T.Dat", false, true, false);
  EXPECT_EQ(again, f);  // the same file, positioned at 0 and read-only as asked
  EXPECT_EQ(again->GetPosition(), 0);
  EXPECT_TRUE(again->ReadOnly());
  EXPECT_EQ(ReadAll(*again), Pattern(25));
  // Creating again empties the same file and clears read-only.
  again = pfs.OpenFile("t.dat", true, false, false);
  EXPECT_EQ(again->GetSize(), 0);
  EXPECT_FALSE(again->ReadOnly());
  // A rename onto another file's name is refused.
  pfs.OpenFile("u.dat", true, false, false);
  // A rename onto another file's name, compared without case, is refused; a case change of the
  // file's own name succeeds and updates FileName.
  EXPECT_FALSE(pfs.Rename("t.dat", "U.DAT"));
  EXPECT_TRUE(pfs.Rename("t.dat", "T.DAT"));
  EXPECT_EQ(again->FileName(), "T.DAT");
}

TEST(VTblTemporaryFiles, KeptUntilDeletedAndGoneWithTheFileSystem) {
  MemoryFileSystem disk;
  disk.MakeDirectory("/tmp");
  {
    TTemporaryPlainFileSystem pfs(disk, "/tmp");
    EXPECT_EQ(pfs.StoreMode(), kStoreTemporary);
    TAbstractFile* f = pfs.OpenFile("t.dat", true, false, false);
    WriteAll(*f, Pattern(12));
    pfs.CloseFile(f);
    // The file sits on the disk while the store lives; closing doesn't remove it.
    EXPECT_TRUE(disk.Exists("/tmp/t.dat"));
    TAbstractFile* again = pfs.OpenFile("t.dat", false, false, false);
    EXPECT_EQ(again, f);
    EXPECT_EQ(ReadAll(*again), Pattern(12));
    // A renamed file is still temporary.
    EXPECT_TRUE(pfs.Rename("t.dat", "r.dat"));
    EXPECT_FALSE(disk.Exists("/tmp/t.dat"));
    EXPECT_EQ(ReadAll(*pfs.OpenFile("r.dat", false, false, false)), Pattern(12));
    WriteAll(*pfs.OpenFile("s.dat", true, false, false), Pattern(3));
    // Delete removes the disk file at once rather than waiting for the store to go.
    EXPECT_TRUE(pfs.Delete("s.dat"));
    EXPECT_FALSE(disk.Exists("/tmp/s.dat"));
    EXPECT_TRUE(disk.Exists("/tmp/r.dat"));
  }
  // Destroying the store at the end of the block removed what was left.
  EXPECT_FALSE(disk.Exists("/tmp/r.dat"));
}

// ---- Containers and the manager -----------------------------------------------------------------

TEST(VTblContainerFiles, SameNameAnotherCaseIsTheSameFileSystem) {
  Stores s;
  ASSERT_TRUE(s.manager.CreateDatabase("/db/hintfolio.edb", "pw", dfmNormal, false));
  // A container that isn't in memory is closed again after creation, so the manager holds nothing.
  EXPECT_EQ(s.manager.Count(), 0);  // created and closed again
  bool readOnly = false;
  TAbstractPlainFileSystem* a =
      s.manager.GetPFSHandle("/db/hintfolio.edb", "pw", dfmNormal, false, readOnly, kStoreVSFS);
  ASSERT_NE(a, nullptr);
  // Paths are compared without case, so another spelling returns the handle already held.
  EXPECT_EQ(
      s.manager.GetPFSHandle("/db/HINTFOLIO.EDB", "pw", dfmNormal, false, readOnly, kStoreVSFS), a);
  EXPECT_EQ(s.manager.Find("/DB/Hintfolio.edb", kStoreVSFS), a);
  // Find matches the path and the mode together, so the same path under the memory mode finds
  // nothing.
  EXPECT_EQ(s.manager.Find("/db/hintfolio.edb", kStoreMemory), nullptr);
  EXPECT_EQ(s.manager.Count(), 1);

  TAbstractFile* f = a->OpenFile("cheat.dat", true, false, false);
  // The container store also refuses a second open regardless of case; its messages give the bare
  // name with no folder.
  EXPECT_EQ(ExpectMessage([&] { a->OpenFile("CHEAT.dat", false, false, false); }),
            "TVSFSPlainFileSystem.OpenFile - File \"CHEAT.dat\" is already open.");
  WriteAll(*f, Pattern(5000));
  a->CloseFile(f);
  EXPECT_EQ(ExpectMessage([&] { a->OpenFile("walk.dat", false, false, false); }),
            "Cannot open file \"walk.dat\"");
  // Release also matches the path without case and drops the handle, so the container can be
  // opened directly below.
  s.manager.Release("/db/HintFolio.edb");
  EXPECT_EQ(s.manager.Count(), 0);

  // What was written is in the container file.
  auto c = vsfs_test::Open(s.disk, "/db/hintfolio.edb", "pw");
  EXPECT_EQ(vsfs_test::Get(*c, "cheat.dat"), Pattern(5000));
}

TEST(VTblContainerFiles, NoneForWhatCannotBeOpened) {
  Stores s;
  ASSERT_TRUE(s.manager.CreateDatabase("/db/c.edb", "secret", dfmNormal, false));
  bool readOnly = false;
  struct Case {
    const char* name;
    const char* file;
    const char* password;
    uint8_t mode;
  } cases[] = {
      {"missing container", "/db/none.edb", "secret", kStoreVSFS},
      {"wrong password", "/db/c.edb", "guess", kStoreVSFS},
      {"a folder", "/db", "", kStoreVSFS},
      {"unknown store mode", "/db/c.edb", "secret", 5},
  };
  // Each failing case returns null rather than raising and leaves nothing held; a missing
  // container isn't created.
  for (const Case& c : cases)
    EXPECT_EQ(s.manager.GetPFSHandle(c.file, c.password, dfmNormal, false, readOnly, c.mode),
              nullptr)
        << c.name;
  EXPECT_EQ(s.manager.Count(), 0);
  EXPECT_FALSE(s.disk.Exists("/db/none.edb"));
  // The message the error type carries for an unsupported mode, checked on its own since
  // GetPFSHandle returns null for that case.
  EXPECT_EQ(ExpectMessage([] { throw EVTblStorageError(vtbl_msg::kUnsupportedStoreMode); }),
            "TPFSManager.GetPFSHandle - Unsuuported file store mode.");
}

TEST(VTblContainerFiles, ReadOnlyContainerIsReportedAndItsFilesAreReadOnly) {
  Stores s;
  ASSERT_TRUE(s.manager.CreateDatabase("/db/c.edb", "", dfmNormal, false));
  {
    // The block closes the direct open before the file is marked read-only and before the snapshot
    // is taken.
    auto c = vsfs_test::Open(s.disk, "/db/c.edb");
    vsfs_test::Put(*c, "t.dat", Pattern(64));
  }
  // Snapshot used at the end to show the read-only container was never written.
  const std::vector<uint8_t> before = s.disk.Contents("/db/c.edb");
  s.disk.SetReadOnly("/db/c.edb", true);
  bool readOnly = false;  // the caller asks for writing
  TAbstractPlainFileSystem* pfs =
      s.manager.GetPFSHandle("/db/c.edb", "", dfmNormal, false, readOnly, kStoreVSFS);
  ASSERT_NE(pfs, nullptr);
  // The caller passed false; GetPFSHandle changed it because the container can only be read.
  EXPECT_TRUE(readOnly);
  // Asking again reports it again.
  bool again = false;
  EXPECT_EQ(s.manager.GetPFSHandle("/db/c.edb", "", dfmNormal, false, again, kStoreVSFS), pfs);
  EXPECT_TRUE(again);
  TAbstractFile* f = pfs->OpenFile("t.dat", false, false, false);
  EXPECT_TRUE(f->ReadOnly());
  EXPECT_EQ(ReadAll(*f), Pattern(64));
  EXPECT_EQ(f->Write("x", 1), 0);
  // Creating a file in a read-only container raises, while Write on an existing file just returns
  // 0.
  EXPECT_EQ(ExpectMessage([&] { pfs->OpenFile("new.dat", true, false, false); }),
            "Cannot create file \"new.dat\"");
  s.manager.Release("/db/c.edb");
  EXPECT_EQ(s.disk.Contents("/db/c.edb"), before);
}

// A container that another writer holds is opened read-only rather than refused.
TEST(VTblContainerFiles, ContainerHeldByAnotherWriterOpensReadOnly) {
  Stores s;
  ASSERT_TRUE(s.manager.CreateDatabase("/db/c.edb", "", dfmNormal, false));
  OpenOptions writer;
  writer.access = FileAccess::ReadWrite;
  // held keeps a read-write open until the test ends, so the manager meets a container already
  // held by a writer.
  auto held = s.disk.Open("/db/c.edb", writer);
  bool readOnly = false;
  ASSERT_NE(s.manager.GetPFSHandle("/db/c.edb", "", dfmNormal, false, readOnly, kStoreVSFS),
            nullptr);
  EXPECT_TRUE(readOnly);
}

TEST(VTblContainerFiles, CreateDatabaseReplacesAndKeepsInMemoryContainers) {
  Stores s;
  ASSERT_TRUE(s.manager.CreateDatabase("/db/c.edb", "", dfmNormal, false));
  bool readOnly = false;
  TAbstractPlainFileSystem* pfs =
      s.manager.GetPFSHandle("/db/c.edb", "", dfmNormal, false, readOnly, kStoreVSFS);
  ASSERT_NE(pfs, nullptr);
  pfs->CloseFile(pfs->OpenFile("old.dat", true, false, false));
  // Creating again releases the open one and starts an empty container.
  ASSERT_TRUE(s.manager.CreateDatabase("/db/c.edb", "", dfmNormal, false));
  EXPECT_EQ(s.manager.Count(), 0);
  pfs = s.manager.GetPFSHandle("/db/c.edb", "", dfmNormal, false, readOnly, kStoreVSFS);
  ASSERT_NE(pfs, nullptr);
  EXPECT_FALSE(pfs->Exists("old.dat"));
  s.manager.Release("/db/c.edb");
  // An in-memory database stays held after its creation.
  ASSERT_TRUE(s.manager.CreateDatabase("/db/m.edb", "", dfmNormal, true));
  EXPECT_NE(s.manager.Find("/db/m.edb", kStoreVSFS), nullptr);
  // A creation that fails gives false and holds nothing.
  FaultInjectingFileSystem faulty(s.disk);
  TPFSManager manager(faulty);
  // Makes a write fail; Fired confirms the failure happened, so the false result comes from it.
  faulty.FailWriteAt(1);
  EXPECT_FALSE(manager.CreateDatabase("/db/f.edb", "", dfmNormal, false));
  EXPECT_TRUE(faulty.Fired());
  EXPECT_EQ(manager.Count(), 0);
}

TEST(VTblContainerFiles, DirectoryFileSystemsAreFoundWithOrWithoutSeparator) {
  Stores s;
  bool readOnly = false;
  TAbstractPlainFileSystem* disk =
      s.manager.GetPFSHandle("/db", "", dfmNormal, false, readOnly, kStoreDisk);
  ASSERT_NE(disk, nullptr);
  // A folder path is matched without case and with or without the trailing separator.
  EXPECT_EQ(s.manager.GetPFSHandle("/DB/", "", dfmNormal, false, readOnly, kStoreDisk), disk);
  TAbstractPlainFileSystem* temp =
      s.manager.GetPFSHandle("/db", "", dfmNormal, false, readOnly, kStoreTemporary);
  // The same folder under another mode is a separate handle, since handles are kept per path and
  // mode, giving a count of 2.
  EXPECT_NE(temp, disk);
  EXPECT_EQ(s.manager.Count(), 2);
}

}  // namespace
}  // namespace hf
