// The issue tables through the flat-file dataset: what the pages and the command-line program
// rely on.
#include <gtest/gtest.h>

#include <map>

#include "browser/IssueTables.h"
#include "dataset/DbCommon.h"

namespace hf::browser {
namespace {

// Five entries, deliberately out of title order and mixed in case; each entry holds title, text,
// system and a fourth value. One text contains a CRLF break and one contains raw bytes above 0x7F,
// so the tests can check that texts come back unchanged.
std::vector<IssueEntry> Entries() {
  return {{"Mirelda Keep", "keep text", "", "39722"},
          {"alvox Rally", "rally text\r\nline two", "", "39700"},
          {"Alvox Rally 2", "rally two", "", ""},
          {"Zentor Depths", "Schl\xFCssel \x80 5", "", ""},
          {"Brakel Siege", "siege", "", ""}};
}

// Before each test, writes three tables into one in-memory file system under /issue. The PC cheats
// table holds Entries(). The console table has one title twice, with different systems. The
// walkthroughs table is written empty.
class IssueTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteIssueTable(fs_, "/issue", IssuePage::PcCheats, Entries());
    WriteIssueTable(fs_, "/issue", IssuePage::Console,
                    {{"Orbit Smash", "c1", "X.Box 360", ""},
                     {"Orbit Smash", "c2", "Playstation", ""},
                     {"Neon Rally", "c3", "Wii", ""}});
    WriteIssueTable(fs_, "/issue", IssuePage::Walkthroughs, {});
  }
  MemoryFileSystem fs_;
};

TEST_F(IssueTablesTest, EntriesComeInTitleOrderIgnoringCase) {
  auto table = OpenIssueTable(fs_, "/issue", IssuePage::PcCheats, IssueAccess::Read);
  // A freshly opened, non-empty table starts on entry 0.
  ASSERT_EQ(table->Count(), 5);
  EXPECT_EQ(table->Current(), 0);
  std::vector<std::string> titles;
  for (const auto& row : table->ReadRows(0, 10, {"Titel", "Text"})) titles.push_back(row[0]);
  // Titles are ordered ignoring case, and a title that is a prefix of another comes first: "alvox
  // Rally" sorts before "Alvox Rally 2".
  EXPECT_EQ(titles, (std::vector<std::string>{"alvox Rally", "Alvox Rally 2", "Brakel Siege",
                                              "Mirelda Keep", "Zentor Depths"}));
  // The table's bytes are returned without any conversion of character set or line breaks.
  EXPECT_EQ(table->FieldText(4, "TEXT"), "Schl\xFCssel \x80 5");  // the table's own bytes
  EXPECT_EQ(table->FieldText(0, "Text"), "rally text\r\nline two");
}

TEST_F(IssueTablesTest, TypingSearchMovesOnlyToATitleThatBeginsWithTheKey) {
  auto table = OpenIssueTable(fs_, "/issue", IssuePage::PcCheats, IssueAccess::Read);
  struct Step {
    std::string key;
    bool found;
    int64_t current;
  } const steps[] = {
      {"M", true, 3}, {"mIr", true, 3}, {"mirx", false, 3}, {"alvox rally 2", true, 1},
      {"", false, 1}, {"Zz", false, 1}, {"z", true, 4}};
  // The steps run in order on one table, so each starts where the previous one left off. "mirx",
  // "" and "Zz" find nothing and leave the entry at 3, then 1. "z" moves to "Zentor Depths" at 4.
  for (const Step& s : steps) {
    EXPECT_EQ(table->LocateTitle(s.key), s.found) << s.key;
    EXPECT_EQ(table->Current(), s.current) << s.key;
  }
}

TEST_F(IssueTablesTest, ConsoleEntriesKeepTheirSystems) {
  auto table = OpenIssueTable(fs_, "/issue", IssuePage::Console, IssueAccess::Read);
  auto rows = table->ReadRows(0, 3, {"Titel", "System"});
  ASSERT_EQ(rows.size(), 3u);
  // "Neon Rally" sorts before both "Orbit Smash" rows. The test does not check which of the two
  // identical titles comes first, only that they keep different systems.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Neon Rally", "Wii"}));
  EXPECT_EQ(rows[1][0], "Orbit Smash");
  EXPECT_EQ(rows[2][0], "Orbit Smash");
  EXPECT_NE(rows[1][1], rows[2][1]);
}

TEST_F(IssueTablesTest, DeletingWritesTheTableAndEmptyTablesHaveNoEntry) {
  {
    auto table =
        OpenIssueTable(fs_, "/issue", IssuePage::PcCheats, IssueAccess::ChangeWhenPossible);
    // Index 2 in title order is "Brakel Siege", which the reread table then no longer finds.
    table->SetCurrent(2);
    table->DeleteCurrent();
    EXPECT_EQ(table->Count(), 4);
  }
  auto again = OpenIssueTable(fs_, "/issue", IssuePage::PcCheats, IssueAccess::Read);
  EXPECT_EQ(again->Count(), 4);
  EXPECT_FALSE(again->LocateTitle("Brakel"));
  auto empty = OpenIssueTable(fs_, "/issue", IssuePage::Walkthroughs, IssueAccess::Read);
  EXPECT_EQ(empty->Count(), 0);
  EXPECT_EQ(empty->Current(), -1);
}

// Regression: the issue was opened writable to be read, so an issue the user cannot write (an
// installed copy of another user, a read-only medium) could not be opened at all, and a folder
// that cannot be read was reported as a missing file.
TEST_F(IssueTablesTest, ReadingWritesNothingAndAReadOnlyIssueOpensForReading) {
  // Keeps each file's bytes and marks the file read-only, so that both access modes can be checked
  // to leave the files unchanged.
  std::map<std::string, std::vector<uint8_t>> before;
  for (const std::string& name : fs_.List("/issue")) {
    before[name] = fs_.Contents("/issue/" + name);
    fs_.SetReadOnly("/issue/" + name, true);
  }
  // ChangeWhenPossible on read-only files still opens, but it gives a table that cannot change:
  // CanChange is false and DeleteCurrent throws.
  for (IssueAccess access : {IssueAccess::Read, IssueAccess::ChangeWhenPossible}) {
    auto table = OpenIssueTable(fs_, "/issue", IssuePage::PcCheats, access);
    EXPECT_EQ(table->Count(), 5);
    EXPECT_FALSE(table->CanChange());
    EXPECT_THROW(table->DeleteCurrent(), std::exception);
    table->Close();
  }
  for (const auto& [name, bytes] : before) {
    EXPECT_EQ(fs_.Contents("/issue/" + name), bytes) << name;
    fs_.SetReadOnly("/issue/" + name, false);
  }
  // Once the read-only flags are cleared, the same mode gives a changeable table.
  EXPECT_TRUE(OpenIssueTable(fs_, "/issue", IssuePage::PcCheats, IssueAccess::ChangeWhenPossible)
                  ->CanChange());

  // A folder that is there but cannot be read, as one of another user.
  class LockedFolder : public MemoryFileSystem {
   public:
    // Reports nothing under /locked/ as existing and refuses to list /locked itself. The result is
    // a folder that is present but cannot be read.
    bool Exists(const std::string& path) override {
      return path.rfind("/locked/", 0) != 0 && MemoryFileSystem::Exists(path);
    }
    std::vector<std::string> List(const std::string& dir) override {
      if (dir == "/locked")
        throw FileError(FileError::Kind::AccessDenied, dir, "Cannot list " + dir);
      return MemoryFileSystem::List(dir);
    }
  } locked;
  locked.MakeDirectory("/locked");
  try {
    OpenIssueTable(locked, "/locked", IssuePage::PcCheats, IssueAccess::Read);
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    // The error must name the folder as unreadable, not report the table file as missing.
    EXPECT_EQ(std::string(e.what()), "Folder cannot be read: /locked");
  }
}

TEST_F(IssueTablesTest, MissingTableFailsWithTheDatasetMessage) {
  MemoryFileSystem none;
  try {
    OpenIssueTable(none, "/nowhere", IssuePage::PcCheats, IssueAccess::Read);
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    // For PcCheats the message names the table file News.mti inside the folder.
    EXPECT_EQ(std::string(e.what()), "File not found: /nowhere/News.mti");
  }
}

}  // namespace
}  // namespace hf::browser

namespace hf::browser {
namespace {

TEST_F(IssueTablesTest, ClosedTableLetsOthersWriteItAndReopensOnTheNewContent) {
  auto table = OpenIssueTable(fs_, "/issue", IssuePage::PcCheats, IssueAccess::Read);
  // Rows are read before Close, so Close is tested on a table that has already fetched data. A
  // closed table reports 0 entries and no current entry.
  table->ReadRows(2, 2, {"Titel"});
  table->Close();
  EXPECT_EQ(table->Count(), 0);
  EXPECT_EQ(table->Current(), -1);
  WriteIssueTable(fs_, "/issue", IssuePage::PcCheats, {{"Only One", "t", "", ""}});
  // Reopen reads the file again and picks up the single entry written while the table was closed.
  table->Reopen();
  EXPECT_EQ(table->Count(), 1);
  EXPECT_EQ(table->FieldText(0, "Titel"), "Only One");
}

}  // namespace
}  // namespace hf::browser
