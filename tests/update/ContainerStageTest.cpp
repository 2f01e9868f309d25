// The container stage against fixture editions: what a transfer writes, what a second transfer
// leaves alone, the systems and letter case each edition and run matches, the entry test, the
// running database program and the safety around the transfer.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "platform/Registry.h"
#include "platform/WindowFinder.h"
#include "storage/VSFSCheck.h"
#include "update/ContainerFixture.h"
#include "update/TableCheckers.h"
#include "update/UpdateRun.h"

namespace hf::test {
namespace {

using update::kVaultCheats;
using update::kVaultConsole;
using update::kVaultUpdate;
using update::kVaultWalks;

constexpr std::time_t kRunTime = 1223980200;  // 14 October 2008, 10:30 UTC
constexpr double kIssueDay = 39722;           // the issue's entries are of 1 October 2008

TVariant Day(double d) {
  return TVariant::FromDateTime(d);
}

// The records as text, one line per record (for comparing states with a readable difference).
std::vector<std::string> Lines(const std::vector<Record>& records) {
  std::vector<std::string> out;
  for (const Record& r : records) {
    std::string line;
    for (const auto& [name, value] : r)
      line += name + "=" + (value.IsNull() ? "null" : value.AsString()) + " ";
    out.push_back(line);
  }
  return out;
}

const Record& ByTitle(const std::vector<Record>& records, const std::string& title) {
  for (const Record& r : records)
    if (r.at("Titel").AsString() == title) return r;
  throw std::runtime_error("no entry " + title);
}

class ContainerStageTest : public ::testing::Test {
 protected:
  void SetUp() override { SetWindowFinder(&windows); }
  void TearDown() override { SetWindowFinder(nullptr); }

  void MakeIssue(const std::vector<Record>& cheats, const std::vector<Record>& walks,
                 const std::vector<Record>& console) {
    fx.Make("/issue/news.mti", IssueSpec(false), cheats);
    fx.Make("/issue/walks.mti", IssueSpec(false), walks);
    fx.Make("/issue/kons.mti", IssueSpec(true), console);
  }

  EditionStage::Result RunStage(EditionId e, UpdateRunKind kind = UpdateRunKind::MainWindow,
                                std::time_t when = kRunTime) {
    const Edition& edition = EditionOf(e);
    EXPECT_EQ(stage.EntryTest(edition, StageFixture::kFolder), "");
    NoProgress progress;
    return stage.Run(edition, StageFixture::kFolder, kind, when, progress, {});
  }

  ContainerFixture fx;
  int listsClosed = 0, listsReopened = 0;
  TUpdateDatasets datasets{fx.Factory(),
                           IssueLists{[this] { ++listsClosed; }, [this] { ++listsReopened; }}};
  FixedWindowFinder windows;
  std::vector<std::string> checked;
  ContainerEditionStage stage{datasets,
                              fx.vault,
                              fx.fs,
                              StageFixture::kProgram,
                              update::kIssueCaption,
                              [this](const std::string& container, const std::string& table) {
                                checked.push_back(container + " " + table);
                                return std::vector<std::string>{};
                              }};
};

TEST_F(ContainerStageTest, ATransferWritesEveryFieldAndASecondOneChangesNothing) {
  MakeIssue({{{"Titel", "Alpha"}, {"Text", "alpha new"}, {"Date", Day(kIssueDay)}, {"Seite", "12"}},
             {{"Titel", "Beta"}, {"Text", "beta"}, {"Date", Day(kIssueDay)}, {"Seite", "13"}},
             {{"Titel", "Kept"}, {"Text", "older text"}, {"Date", Day(kIssueDay)}}},
            {{{"Titel", "Walk"}, {"Text", "walk new"}, {"Date", Day(kIssueDay)}}},
            {{{"Titel", "Kon"},
              {"Text", "kon"},
              {"Date", Day(kIssueDay)},
              {"Seite", "3"},
              {"System", "Wii"},
              {"art", "Cheat"}}});
  fx.MakeEdition(EditionId::e2007, StageFixture::kFolder,
                 {{{"Titel", "Alpha"}, {"Text", "alpha old"}, {"ADate", 39600.0}, {"wieoft", 5}},
                  {{"Titel", "Kept"}, {"Text", "newer text"}, {"ADate", kIssueDay + 5}}},
                 {{{"Titel", "Walk"}, {"Text", "walk old"}, {"ADate", 39000.0}}}, {});

  EXPECT_FALSE(RunStage(EditionId::e2007).stopRun);
  const double today = DayOf(kRunTime);
  auto cheats = fx.ReadTable(StageFixture::kFolder, kVaultCheats);
  ASSERT_EQ(cheats.size(), 3u);
  // Refreshed: the issue's text and date, the day of the run; what the user had stays.
  const Record& alpha = ByTitle(cheats, "Alpha");
  EXPECT_EQ(alpha.at("Text").AsString(), "alpha new");
  EXPECT_EQ(alpha.at("UDate").AsFloat(), kIssueDay);
  EXPECT_EQ(alpha.at("UponDate").AsFloat(), today);
  EXPECT_EQ(alpha.at("ADate").AsFloat(), 39600);
  EXPECT_EQ(alpha.at("wieoft").AsInteger(), 5);
  // Added, with every field.
  const Record& beta = ByTitle(cheats, "Beta");
  EXPECT_EQ(beta.at("Titel").AsString(), "Beta");
  EXPECT_EQ(beta.at("Text").AsString(), "beta");
  EXPECT_EQ(beta.at("ADate").AsFloat(), kIssueDay);
  EXPECT_EQ(beta.at("AponDate").AsFloat(), today);
  EXPECT_TRUE(beta.at("UDate").IsNull());
  EXPECT_EQ(beta.at("Flag").AsInteger(), 2);
  for (const char* mark : {"NoteFlag", "FileFlag", "FileFlag1", "Graphicflag"})
    EXPECT_EQ(beta.at(mark).AsString(), "No") << mark;
  for (const char* counter : {"wieoft", "favorit", "rate"})
    EXPECT_EQ(beta.at(counter).AsInteger(), 0) << counter;
  EXPECT_EQ(beta.at("Seite").AsString(), "13");
  // Not newer than the installed entry: left alone.
  EXPECT_EQ(ByTitle(cheats, "Kept").at("Text").AsString(), "newer text");

  auto walks = fx.ReadTable(StageFixture::kFolder, kVaultWalks);
  ASSERT_EQ(walks.size(), 1u);
  EXPECT_EQ(walks[0].at("Text").AsString(), "walk new");
  EXPECT_EQ(walks[0].at("UDate").AsFloat(), kIssueDay);

  auto console = fx.ReadTable(StageFixture::kFolder, kVaultConsole);
  ASSERT_EQ(console.size(), 1u);
  EXPECT_EQ(console[0].at("System").AsString(), "Wii");
  EXPECT_EQ(console[0].at("art").AsString(), "Cheat");
  EXPECT_EQ(console[0].at("Datum").AsDateTime(), kIssueDay);
  EXPECT_TRUE(console[0].at("Datumup").IsNull());
  EXPECT_EQ(console[0].at("AponDate").AsFloat(), today);
  EXPECT_EQ(console[0].at("Seite").AsString(), "3");

  auto updates = fx.ReadTable(StageFixture::kFolder, kVaultUpdate);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].at("Issue").AsString(), "Hintfolio 10/2008");
  EXPECT_EQ(updates[0].at("Ok").AsString(), "Yes");
  EXPECT_EQ(checked.size(), 4u);
  EXPECT_EQ(listsClosed, 1);
  EXPECT_EQ(listsReopened, 1);
  EXPECT_EQ(fx.OpenCount(), 0);

  // The same issue again, a day later: no entry added, none refreshed (walkthroughs included:
  // their refresh date is compared as the cheats' is), the update record kept.
  const auto before = fx.ReadEdition(StageFixture::kFolder);
  EXPECT_FALSE(RunStage(EditionId::e2007, UpdateRunKind::MainWindow, kRunTime + 86400).stopRun);
  EXPECT_EQ(fx.ReadEdition(StageFixture::kFolder), before);
}

// The console system is stored and searched under the edition's name for it.
TEST_F(ContainerStageTest, ConsoleSystemsAreMappedByEdition) {
  struct Case {
    EditionId edition;
    const char* issueSystem;
    const char* installedSystem;
    std::vector<std::string> systemsAfter;  // sorted
  } cases[] = {
      {EditionId::e2003, "Playstation", "Playstation 1", {"Playstation 1"}},
      {EditionId::e2005, "Playstation", nullptr, {"Playstation 1"}},
      {EditionId::e2006, "X.Box 360", "XBox 360", {"X.Box 360", "XBox 360"}},
      {EditionId::e2007, "X.Box 360", "XBox 360", {"XBox 360"}},
      {EditionId::e2008, "Wii", "Wii", {"Wii"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(EditionOf(c.edition).cliName);
    MakeIssue({}, {},
              {{{"Titel", "Kon"},
                {"Text", "kon new"},
                {"Date", Day(kIssueDay)},
                {"System", c.issueSystem}}});
    std::vector<Record> installed;
    if (c.installedSystem)
      installed.push_back({{"Titel", "Kon"},
                           {"Text", "kon old"},
                           {"ADate", 39000.0},
                           {"System", c.installedSystem}});
    fx.MakeEdition(c.edition, StageFixture::kFolder, {}, {}, installed);
    RunStage(c.edition);
    std::vector<std::string> systems;
    for (const Record& r : fx.ReadTable(StageFixture::kFolder, kVaultConsole)) {
      systems.push_back(r.at("System").AsString());
      if (r.at("System").AsString() == MappedSystem(c.edition, c.issueSystem)) {
        EXPECT_EQ(r.at("Text").AsString(), "kon new");
      }
    }
    std::sort(systems.begin(), systems.end());
    EXPECT_EQ(systems, c.systemsAfter);
  }
}

// Letter case: the entries of 2003 and 2004 match exactly in the main-window update and ignore
// case in the direct update; the "update" record ignores case only for 2003 and 2008 in the direct
// update.
TEST_F(ContainerStageTest, LetterCaseMattersByEditionAndRun) {
  struct Case {
    EditionId edition;
    UpdateRunKind kind;
    size_t cheats, updates;
  } cases[] = {
      {EditionId::e2005, UpdateRunKind::MainWindow, 1, 2},
      {EditionId::e2004, UpdateRunKind::MainWindow, 2, 2},
      {EditionId::e2004, UpdateRunKind::Direct, 1, 2},
      {EditionId::e2008, UpdateRunKind::Direct, 1, 1},
      {EditionId::e2003, UpdateRunKind::Direct, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(EditionOf(c.edition).cliName) +
                 (c.kind == UpdateRunKind::Direct ? " direct" : " main"));
    MakeIssue({{{"Titel", "Alpha Run"}, {"Text", "new"}, {"Date", Day(kIssueDay)}}}, {}, {});
    fx.MakeEdition(c.edition, StageFixture::kFolder,
                   {{{"Titel", "ALPHA RUN"}, {"Text", "old"}, {"ADate", 39000.0}}}, {}, {},
                   {{{"Issue", "HINTFOLIO 10/2008"}, {"Ok", "No"}}});
    RunStage(c.edition, c.kind);
    auto cheats = fx.ReadTable(StageFixture::kFolder, kVaultCheats);
    EXPECT_EQ(cheats.size(), c.cheats);
    if (c.cheats == 1) {
      EXPECT_EQ(cheats[0].at("Text").AsString(), "new");
    }
    auto updates = fx.ReadTable(StageFixture::kFolder, kVaultUpdate);
    EXPECT_EQ(updates.size(), c.updates);
    for (const Record& r : updates)
      EXPECT_EQ(r.at("Ok").AsString() == "Yes",
                c.updates == 1 || r.at("Issue").AsString() == "Hintfolio 10/2008");
  }
}

TEST_F(ContainerStageTest, EntryTestSaysWhyAndCreatesNothing) {
  const Edition& e2005 = EditionOf(EditionId::e2005);
  fx.fs.MakeDirectory("/empty");
  EXPECT_EQ(stage.EntryTest(e2005, "/empty/"), "/empty/hintfolio.edb does not exist");
  EXPECT_TRUE(fx.fs.List("/empty").empty());
  EXPECT_EQ(fx.vault.connects, 0);

  fx.MakeEdition(EditionId::e2005, StageFixture::kFolder, {}, {}, {});
  const std::vector<uint8_t> container = fx.fs.Contents("/db/hintfolio.edb");
  EXPECT_EQ(stage.EntryTest(e2005, StageFixture::kFolder), "");
  // Reading never writes.
  EXPECT_EQ(fx.fs.Contents("/db/hintfolio.edb"), container);

  struct Case {
    const char* what;
    bool withUpdate;
    const char* password;
  } cases[] = {{"no update table", false, kVaultPassword}, {"another password", true, "secret"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx.MakeEdition(EditionId::e2005, StageFixture::kFolder, {}, {}, {}, {}, c.withUpdate,
                   c.password);
    const std::string reason = stage.EntryTest(e2005, StageFixture::kFolder);
    EXPECT_EQ(reason.rfind("/db/hintfolio.edb (update) cannot be opened: ", 0), 0u) << reason;
  }
}

TEST_F(ContainerStageTest, ARunningDatabaseProgramStopsTheRunBeforeALaterEditionIsOpened) {
  MakeIssue({{{"Titel", "Alpha"}, {"Text", "new"}, {"Date", Day(kIssueDay)}}}, {}, {});
  fx.MakeEdition(EditionId::e2006, "/db2006/", {}, {}, {});
  fx.MakeEdition(EditionId::e2007, "/db2007/", {}, {}, {});
  RegistryTree registry;
  for (const char* name : {"2006", "2007"}) {
    const Edition& e = EditionOf(name[3] == '6' ? EditionId::e2006 : EditionId::e2007);
    registry.SetValue(e.key, "Cheat", RegistryValue::String(std::string("/db") + name + "/"));
    registry.SetValue(e.key, "Zahl", RegistryValue::Dword(1));
  }
  windows.titles = {"Hintfolio-DataBase 2006"};
  UpdateRunEnvironment env{registry, "", nullptr, nullptr, &stage, kRunTime};
  UpdateRunView view;
  UpdateRunResult r = RunUpdate(UpdateRunKind::MainWindow, env, view);

  EXPECT_EQ(r.end, UpdateRunResult::End::Stopped);
  EXPECT_EQ(r.message,
            "Please CLOSE your Copy of Hintfolio-DataBase 2006\r\nthen come back and try again "
            "Update your HintBase!");
  EXPECT_EQ(r.editions.back(), std::make_pair(EditionId::e2006, StageOutcome::Stopped));
  EXPECT_EQ(fx.vault.connects, 1);  // the 2006 entry test only
  EXPECT_TRUE(fx.ReadTable("/db2006/", kVaultCheats).empty());
  EXPECT_TRUE(EditionBackup(fx.fs).Backups("/db2006").empty());
  EXPECT_EQ(listsClosed, 0);
}

TEST_F(ContainerStageTest, TheContainerIsBackedUpBeforeAndCheckedAfterTheTransfer) {
  MakeIssue({{{"Titel", "Alpha"}, {"Text", "new"}, {"Date", Day(kIssueDay)}}}, {}, {});
  fx.MakeEdition(EditionId::e2004, StageFixture::kFolder, {}, {}, {});
  std::vector<uint8_t> original = fx.fs.Contents("/db/hintfolio.edb");
  std::string announced;
  NoProgress progress;
  stage.Run(EditionOf(EditionId::e2004), StageFixture::kFolder, UpdateRunKind::MainWindow, kRunTime,
            progress, [&](const std::string& folder) { announced = folder; });
  std::vector<std::string> backups = EditionBackup(fx.fs).Backups("/db");
  ASSERT_EQ(backups, std::vector<std::string>{announced});
  EXPECT_EQ(fx.fs.Contents(announced + "/hintfolio.edb"), original);
  EXPECT_EQ(checked,
            (std::vector<std::string>{"/db/hintfolio.edb cheat", "/db/hintfolio.edb walk",
                                      "/db/hintfolio.edb konsole", "/db/hintfolio.edb update"}));

  // A table that fails its check fails the stage, naming the backup.
  ContainerEditionStage failing(
      datasets, fx.vault, fx.fs, StageFixture::kProgram, update::kIssueCaption,
      [](const std::string&, const std::string& table) {
        return table == "walk" ? std::vector<std::string>{"broken"} : std::vector<std::string>{};
      });
  try {
    failing.Run(EditionOf(EditionId::e2004), StageFixture::kFolder, UpdateRunKind::MainWindow,
                kRunTime, progress, {});
    FAIL();
  } catch (const EUpdateSafety& e) {
    EXPECT_NE(std::string(e.what()).find("walk"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("hintfolio-backup-"), std::string::npos) << e.what();
  }
  EXPECT_EQ(fx.OpenCount(), 0);
}

}  // namespace
}  // namespace hf::test

namespace hf::test {
namespace {

// A 2007 edition and an issue that adds, refreshes and leaves entries, over a disk whose writes
// can be made to fail; the stage checks the four tables as the program does.
struct FaultStage {
  MemoryFileSystem disk;
  FaultInjectingFileSystem faulty{disk};
  StageFixture issue{disk};
  VaultFixture vaults{faulty};
  std::unique_ptr<TUpdateDatasets> datasets;
  std::unique_ptr<ContainerEditionStage> stage;
  NoProgress progress;

  FaultStage() {
    disk.MakeDirectory("/issue");
    issue.Make("/issue/news.mti", IssueSpec(false),
               {{{"Titel", "Alpha"}, {"Text", "alpha new"}, {"Date", Day(kIssueDay)}},
                {{"Titel", "Beta"}, {"Text", std::string(3000, 'b')}, {"Date", Day(kIssueDay)}}});
    issue.Make("/issue/walks.mti", IssueSpec(false),
               {{{"Titel", "Walk"}, {"Text", "walk"}, {"Date", Day(kIssueDay)}}});
    issue.Make(
        "/issue/kons.mti", IssueSpec(true),
        {{{"Titel", "Kon"}, {"Text", "kon"}, {"Date", Day(kIssueDay)}, {"System", "Playstation"}}});
    datasets = std::make_unique<TUpdateDatasets>(issue.Factory());
    stage = std::make_unique<ContainerEditionStage>(*datasets, vaults.Tables(), faulty,
                                                    StageFixture::kProgram, update::kIssueCaption,
                                                    VaultTableChecker(faulty, kVaultPassword));
  }
  void Fresh() {
    vaults.MakeEdition(EditionId::e2007, "/db/",
                       {{{"Titel", "Alpha"}, {"Text", "alpha old"}, {"ADate", 39000.0}}},
                       {{{"Titel", "Walk"}, {"Text", "walk old"}, {"ADate", 39000.0}}}, {});
  }
  void Run() {
    stage->Run(EditionOf(EditionId::e2007), "/db/", UpdateRunKind::MainWindow, kRunTime, progress,
               {});
  }
  std::vector<std::string> ReadAll() {
    std::vector<std::string> out;
    for (const char* t : {kVaultCheats, kVaultWalks, kVaultConsole, kVaultUpdate}) {
      out.push_back(std::string("== ") + t);
      for (std::string& line : Lines(vaults.ReadTable("/db/", t))) out.push_back(std::move(line));
    }
    return out;
  }
};

// A write failing anywhere in a stage (the backup, a post, a close) leaves a container whose four
// tables open and read back in full, and the stage run again then completes the transfer as an
// uninterrupted run does, with no entry twice.
TEST(ContainerStageFaults, AFailedWriteLeavesReadableTablesAndARerunCompletesTheTransfer) {
  FaultStage w;
  w.Fresh();
  w.Run();
  const auto expected = w.ReadAll();
  ASSERT_EQ(expected.size(), 4u + 2 + 1 + 1 + 1);

  int failures = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("write " + std::to_string(n));
    w.Fresh();
    w.faulty.FailWriteAt(n);
    bool failed = false;
    try {
      w.Run();
    } catch (const std::exception&) {
      failed = true;
    }
    const bool fired = w.faulty.Fired();
    w.faulty.Disarm();
    if (!fired) {
      EXPECT_FALSE(failed);
      break;
    }
    // (A failed write of an index at a table's close is not reported; the index is rebuilt when
    // the table opens, so the run may still end as done.)
    ++failures;
    ASSERT_NO_THROW(w.ReadAll());
    ASSERT_NO_THROW(w.Run());
    ASSERT_EQ(w.ReadAll(), expected);
    ASSERT_LT(n, 100000);
  }
  EXPECT_GT(failures, 10);
}

// A stage killed before its Nth write (no write after it reaches the disk) leaves the container
// and every table in it passing their checks as they lie, before anything opens them for writing;
// a full run afterwards ends with the tables of an uninterrupted run.
TEST(ContainerStageFaults, AKilledStageLeavesTablesThatPassTheCheckAsTheyLie) {
  FaultStage w;
  w.Fresh();
  w.Run();
  const auto expected = w.ReadAll();
  const ContainerChecker check = VaultTableChecker(w.disk, kVaultPassword);

  int kills = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("killed before write " + std::to_string(n));
    w.Fresh();
    w.faulty.StopWritesAt(n);
    try {
      w.Run();
    } catch (const std::exception&) {
      // Whatever the stage does after the kill never reaches the disk.
    }
    const bool fired = w.faulty.Fired();
    w.faulty.Disarm();
    if (!fired) break;
    ++kills;
    {
      TVSingleFileSystem container("/db/hintfolio.edb", -1, -1, 0, 0, "", "", kVaultPassword,
                                   false, 0, w.disk);
      ASSERT_EQ(CheckContainer(container).problems, std::vector<std::string>{});
    }
    for (const char* t : {kVaultCheats, kVaultWalks, kVaultConsole, kVaultUpdate})
      ASSERT_EQ(check("/db/hintfolio.edb", t), std::vector<std::string>{}) << t;
    ASSERT_NO_THROW(w.Run());
    ASSERT_EQ(w.ReadAll(), expected);
    ASSERT_LT(n, 100000);
  }
  EXPECT_GT(kills, 10);
}

}  // namespace
}  // namespace hf::test
