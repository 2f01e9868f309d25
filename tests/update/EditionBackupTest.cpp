#include "update/EditionBackup.h"

#include <gtest/gtest.h>

#include <string>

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

TEST_F(EditionBackupTest, CopiesAndKeepsTheNewestThree) {
  auto files = backup.TableFiles("/db/cheat.mti");
  std::time_t t = 1223980200;  // some day in October 2008
  std::string first = backup.Make("/db", files, t);
  EXPECT_EQ(Read(fs, first + "/Cheat.MTD"), "records");
  backup.Make("/db", files, t);  // the same second: a second folder beside the first
  backup.Make("/db", files, t + 60);
  std::string last = backup.Make("/db", files, t + 120);
  auto kept = backup.Backups("/db");
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept.back(), last);
  EXPECT_FALSE(fs.Exists(first));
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
  // The three complete backups are still there beside the broken one.
  EXPECT_EQ(backup.Backups("/db").size(), 4u);
}

}  // namespace
}  // namespace hf
