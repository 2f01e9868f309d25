#include <gtest/gtest.h>

#include <string>

#include "storage/VSFSFileCtrl.h"
#include "update/EditionBackup.h"

namespace hf {
namespace {

void Write(MemoryFileSystem& fs, const std::string& path, const std::string& text) {
  OpenOptions o;
  o.access = FileAccess::ReadWrite;
  o.creation = FileCreation::CreateAlways;
  fs.Open(path, o)->WriteAt(0, text.data(), text.size());
}

std::string Read(MemoryFileSystem& fs, const std::string& path) {
  auto& bytes = fs.Contents(path);
  return std::string(bytes.begin(), bytes.end());
}

class EditionBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs.MakeDirectory("/db");
    Write(fs, "/db/Cheat.mti", "definition");
    Write(fs, "/db/Cheat.MTD", "records");
    Write(fs, "/db/cheat.ma1", "keys");
    Write(fs, "/db/cheats.mti", "another table");
  }
  MemoryFileSystem fs;
  EditionBackup backup{fs};
};

TEST_F(EditionBackupTest, FindsEveryFileOfTheTableAndNoOther) {
  EXPECT_EQ(backup.TableFiles("/db/cheat.mti"),
            (std::vector<std::string>{"/db/Cheat.MTD", "/db/Cheat.mti", "/db/cheat.ma1"}));
}

// A run that repeats an update must never rotate away the copy of the data as it was before the
// first update: the first backup stays beside the newest three.
TEST_F(EditionBackupTest, KeepsTheFirstBackupAndTheNewestThree) {
  auto files = backup.TableFiles("/db/cheat.mti");
  std::time_t t = 1223980200;  // some day in October 2008
  std::string first = backup.Make("/db", files, t);
  EXPECT_EQ(Read(fs, first + "/Cheat.MTD"), "records");
  Write(fs, "/db/Cheat.MTD", "updated records");
  std::string second = backup.Make("/db", files, t);  // the same second: a folder of its own
  EXPECT_NE(second, first);
  std::vector<std::string> made = {first, second};
  for (int i = 1; i <= 3; ++i) made.push_back(backup.Make("/db", files, t + 60 * i));
  EXPECT_EQ(backup.Backups("/db"), (std::vector<std::string>{first, made[2], made[3], made[4]}));
  EXPECT_EQ(Read(fs, first + "/Cheat.MTD"), "records");
}

TEST_F(EditionBackupTest, AContainerIsCopiedWithEveryPartFile) {
  {
    TVSFSHugeFile container(fs, "/db/hintfolio.edb", vsfs::kMinPartSize, false, false, false);
    container.InternalOpen(true);
    ASSERT_TRUE(container.SetSize(250));  // three parts of 100 data bytes
    container.Close();
  }
  std::vector<std::string> parts = backup.ContainerFiles("/db/hintfolio.edb");
  EXPECT_EQ(parts, (std::vector<std::string>{"/db/hintfolio.edb", "/db/hintfolio.edb1",
                                             "/db/hintfolio.edb2"}));
  std::string copy = backup.Make("/db", parts, 1223980200);
  for (const char* name : {"/hintfolio.edb", "/hintfolio.edb1", "/hintfolio.edb2"})
    EXPECT_EQ(fs.Contents(copy + name), fs.Contents(std::string("/db") + name)) << name;

  // A missing part is damage, not a smaller backup.
  fs.Remove("/db/hintfolio.edb2");
  EXPECT_ANY_THROW(backup.ContainerFiles("/db/hintfolio.edb"));
}

TEST_F(EditionBackupTest, RefusesWhenAFileCannotBeWritten) {
  fs.SetReadOnly("/db/cheat.ma1", true);
  try {
    backup.CheckWritable("/db", backup.TableFiles("/db/cheat.mti"));
    FAIL();
  } catch (const EUpdateSafety& e) {
    EXPECT_NE(std::string(e.what()).find("/db/cheat.ma1"), std::string::npos);
  }
}

TEST_F(EditionBackupTest, RefusesWhenAnotherProgramHoldsAFile) {
  OpenOptions held;
  held.access = FileAccess::ReadWrite;
  held.share = FileShare::DenyWrite;
  auto holder = fs.Open("/db/Cheat.MTD", held);
  EXPECT_THROW(backup.CheckWritable("/db", backup.TableFiles("/db/cheat.mti")), EUpdateSafety);
}

TEST_F(EditionBackupTest, AFailedCopyLeavesOlderBackupsInPlace) {
  auto files = backup.TableFiles("/db/cheat.mti");
  std::time_t t = 1223980200;
  for (int i = 0; i < 3; ++i) backup.Make("/db", files, t + i);
  FaultInjectingFileSystem faulty(fs);
  EditionBackup failing(faulty);
  faulty.FailWriteAt(2);
  EXPECT_ANY_THROW(failing.Make("/db", files, t + 10));
  // The three complete backups are still there; the broken one is none.
  EXPECT_EQ(backup.Backups("/db").size(), 3u);
}

// A run killed while it copies leaves a folder that never counts as a backup (so it can never be
// kept as the first one in place of the user's data), and the next run removes it.
TEST_F(EditionBackupTest, ABackupCutShortByAKillNeverCountsAndGoesNextTime) {
  auto files = backup.TableFiles("/db/cheat.mti");
  FaultInjectingFileSystem faulty(fs);
  EditionBackup killed(faulty);
  std::time_t t = 1223980200;
  int kills = 0;
  for (int n = 1; n < 1000; ++n) {
    SCOPED_TRACE("killed before write " + std::to_string(n));
    faulty.StopWritesAt(n);
    try {
      killed.Make("/db", files, t + n);
    } catch (const std::exception&) {
    }
    const bool fired = faulty.Fired();
    faulty.Disarm();
    if (!fired) break;
    ++kills;
    EXPECT_TRUE(backup.Backups("/db").empty());
  }
  EXPECT_GT(kills, 3);
  const std::vector<std::string> made = backup.Backups("/db");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(Read(fs, made[0] + "/Cheat.MTD"), "records");
  int folders = 0;
  for (const std::string& entry : fs.List("/db"))
    if (entry.rfind(EditionBackup::kPrefix, 0) == 0) ++folders;
  EXPECT_EQ(folders, 1);
}

}  // namespace
}  // namespace hf
