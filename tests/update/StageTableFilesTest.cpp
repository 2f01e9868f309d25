/*
 * These tests cover TableFileStage, which merges the three issue tables of a program folder into
 * an edition's installed tables. TableStageTest builds both sets of tables in StageFixture's
 * memory file system. It runs the stage over TUpdateDatasets made from the fixture's factory,
 * whose two callbacks count how often the lists are closed and reopened. It checks every changed
 * table afterwards with FlatFileTableChecker and records each backup folder the stage reports. The
 * tests cover the refresh and add rules of the 2002 v1.0, v2.0 and 2001 editions and what a second
 * run may still change. They also cover progress, the entry test, backups, and stopping on an
 * engine error, a read-only file, a failing check or a failed write.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/SystemInfo.h"
#include "update/EditionBackup.h"
#include "update/StageFixture.h"
#include "update/TableCheckers.h"
#include "update/TableStage.h"

namespace hf::test {
namespace {

// The four day numbers ascend as kOlder < kIssue < kRefresh < kNewer. An installed record dated
// before the issue is refreshed, and one dated after it is kept.
constexpr double kOlder = 39600;  // 2008-06-03
constexpr double kIssue = 39722;  // 2008-10-03
// Later than kIssue: an installed refresh date on this day already beats the issue, so Eta and Upd
// are not refreshed where the edition has that field.
constexpr double kRefresh = 39730;
constexpr double kNewer = 39800;
// The first time handed to the stage. Run increments it on each call, so two runs in one test get
// backup folders with different names.
constexpr std::time_t kRunTime = 1223980200;

// Wraps a day number as a date-time variant, the form the 'D' fields store.
TVariant Day(double d) {
  return TVariant::FromDateTime(d);
}
const TVariant kNull = TVariant::Null();

// kFolder ends in '/', so F("cheat.mti") gives "/db/cheat.mti"; P does the same for the issue
// folder "/issue/".
std::string F(const char* name) {
  return std::string(StageFixture::kFolder) + name;
}
std::string P(const char* name) {
  return std::string(StageFixture::kProgram) + name;
}

// The record of `table` with this title (and system); the test fails when there is none.
const Record& Find(const std::vector<Record>& table, const std::string& title,
                   const std::string& system = "") {
  // Linear search. An empty system matches on title alone; console tables pass the system because
  // "Kon" appears once for Wii and once for PSP.
  for (const Record& r : table) {
    if (r.at("Titel").AsString() == title &&
        (system.empty() || r.at("System").AsString() == system))
      return r;
  }
  // A static empty record keeps the returned reference valid after the failure is reported; a
  // later at() on it throws std::out_of_range, which gtest reports as a failure.
  static Record none;
  ADD_FAILURE() << "no record " << title << " " << system;
  return none;
}

// Keeps one entry per pass: SetMax starts a new pass with its maximum, and each SetPosition is
// appended to the latest pass, so the stage must call SetMax first.
class RecordingProgress : public UpdateProgress {
 public:
  void SetMax(int max) override { passes.push_back({max, {}}); }
  void SetPosition(int position) override { passes.back().second.push_back(position); }
  std::vector<std::pair<int, std::vector<int>>> passes;
};

class TableStageTest : public ::testing::Test {
 protected:
  // The names news.mti, walks.mti and kons.mti make StageFixture::Make give these tables a
  // case-insensitive title index.
  void MakeIssue(std::vector<Record> cheats, std::vector<Record> walks,
                 std::vector<Record> console) {
    fx.Make(P("news.mti"), IssueSpec(false), cheats);
    fx.Make(P("walks.mti"), IssueSpec(false), walks);
    fx.Make(P("kons.mti"), IssueSpec(true), console);
  }

  // Each record meets one rule against MakeInstalled2002. Among the cheats, Alpha is older and
  // refreshed, Beta is newer and kept, and gamma differs from Gamma only in case and is added.
  // Delta is new, Epsilon has an empty date and Eta has a later refresh date. Among the
  // walkthroughs, Walk A is newer, Walk B is new and Walk C is older. Among the console cheats,
  // Kon Wii is older and Kon PSP is a new twin. Old is newer and Upd has a later refresh date.
  void MakeStandardIssue() {
    MakeIssue(
        {
            {{"Titel", "Alpha"}, {"Text", "alpha new"}, {"Date", Day(kIssue)}},
            {{"Titel", "Beta"}, {"Text", "beta new"}, {"Date", Day(kIssue)}},
            {{"Titel", "gamma"}, {"Text", "gamma new"}, {"Date", Day(kIssue)}},
            {{"Titel", "Delta"}, {"Text", "delta new"}, {"Date", Day(kIssue)}},
            {{"Titel", "Epsilon"}, {"Text", "eps new"}, {"Date", Day(kIssue)}},
            {{"Titel", "Eta"}, {"Text", "eta new"}, {"Date", Day(kIssue)}},
        },
        {
            {{"Titel", "Walk A"}, {"Text", "walk a new"}, {"Date", Day(kIssue)}},
            {{"Titel", "Walk B"}, {"Text", "walk b new"}, {"Date", Day(kIssue)}},
            {{"Titel", "Walk C"}, {"Text", "walk c new"}, {"Date", Day(kIssue)}},
        },
        {
            {{"Titel", "Kon"},
             {"Text", "kon wii new"},
             {"Date", Day(kIssue)},
             {"System", "Wii"},
             {"art", "Cheat"}},
            {{"Titel", "Kon"},
             {"Text", "kon psp new"},
             {"Date", Day(kIssue)},
             {"System", "PSP"},
             {"art", "Code"}},
            {{"Titel", "Old"},
             {"Text", "old new"},
             {"Date", Day(kIssue)},
             {"System", "Wii"},
             {"art", "Tipp"}},
            {{"Titel", "Upd"},
             {"Text", "upd new"},
             {"Date", Day(kIssue)},
             {"System", "Wii"},
             {"art", "Tipp"}},
        });
  }

  // The installed tables of a 2002 edition; fields an edition lacks are left out.
  void MakeInstalled2002(TableEdition e) {
    fx.Make(F("cheat.mti"), CheatSpec(e),
            {
                {{"Titel", "Alpha"}, {"Text", "alpha old"}, {"Date", Day(kOlder)}, {"Flag", "1"}},
                {{"Titel", "Beta"}, {"Text", "beta old"}, {"Date", Day(kNewer)}, {"Flag", "1"}},
                {{"Titel", "Gamma"}, {"Text", "gamma old"}, {"Date", Day(kOlder)}, {"Flag", "1"}},
                {{"Titel", "Epsilon"}, {"Text", "eps old"}, {"Date", kNull}, {"Flag", "1"}},
                {{"Titel", "Eta"},
                 {"Text", "eta old"},
                 {"Date", Day(kOlder)},
                 {"UDate", Day(kRefresh)},
                 {"Flag", "1"}},
            });
    // WalkSpec for v1.0 has no Date field, so Make drops these dates for that edition; that is why
    // v1.0 cannot compare walkthrough dates.
    fx.Make(F("walk.mti"), WalkSpec(e),
            {
                {{"Titel", "Walk A"}, {"Text", "walk a old"}, {"Date", Day(kNewer)}},
                {{"Titel", "Walk C"}, {"Text", "walk c old"}, {"Date", Day(kOlder)}},
            });
    // The v1.0 console spec has EDate instead of UDate, so Upd's refresh date is dropped there and
    // v1.0 refreshes Upd while v2.0 keeps it.
    fx.Make(
        F("konsole.mti"), KonsoleSpec(e),
        {
            {{"Titel", "Kon"}, {"Text", "kon wii old"}, {"System", "Wii"}, {"Date", Day(kOlder)}},
            {{"Titel", "Old"}, {"Text", "old old"}, {"System", "Wii"}, {"Date", Day(kNewer)}},
            {{"Titel", "Upd"},
             {"Text", "upd old"},
             {"System", "Wii"},
             {"Date", Day(kOlder)},
             {"UDate", Day(kRefresh)}},
        });
  }

  // Each call builds a fresh stage; callers that pass no progress get a NoProgress. runTime++
  // hands over the current time and then advances it for the next call.
  std::string Run(TableEdition e, UpdateProgress* progress = nullptr) {
    NoProgress none;
    TableFileStage stage(datasets, fx.fs, check);
    return stage.Run(e, StageFixture::kFolder, StageFixture::kProgram, progress ? *progress : none,
                     runTime++, [&](const std::string& where) { backupsSeen.push_back(where); });
  }

  StageFixture fx;
  int listsClosed = 0, listsReopened = 0;
  // The two callbacks count list closes and reopens; a full Run is expected to trigger each
  // exactly once.
  TUpdateDatasets datasets{fx.Factory(), {[&] { ++listsClosed; }, [&] { ++listsReopened; }}};
  // Every changed table is checked on disk after the stage.
  TableChecker check = FlatFileTableChecker(fx.fs);
  // Filled by the stage's backup callback with each backup folder, in order.
  std::vector<std::string> backupsSeen;
  std::time_t runTime = kRunTime;
};

class Stage2002Test : public TableStageTest, public ::testing::WithParamInterface<TableEdition> {};

TEST_P(Stage2002Test, AddsAndRefreshesFieldByFieldThenASecondRunChangesNothing) {
  const TableEdition e = GetParam();
  const bool v2 = e == TableEdition::e2002v2;
  MakeStandardIssue();
  MakeInstalled2002(e);
  Run(e);

  auto cheats = fx.Read(F("cheat.mti"));
  // 7 = the five installed cheats, none removed, plus the added gamma and Delta.
  ASSERT_EQ(cheats.size(), 7u);
  // Refreshed: older installed date.
  const Record& alpha = Find(cheats, "Alpha");
  EXPECT_EQ(alpha.at("Text").AsString(), "alpha new");
  // A refresh writes the issue date into UDate and keeps the original Date.
  EXPECT_EQ(alpha.at("UDate").AsFloat(), kIssue);
  EXPECT_EQ(alpha.at("Date").AsFloat(), kOlder);
  // v1.0 marks a refreshed cheat with Flag "2"; v2.0 leaves the installed "1".
  EXPECT_EQ(alpha.at("Flag").AsString(), v2 ? "1" : "2");
  if (v2) {
    EXPECT_EQ(alpha.at("FUDate").AsFloat(), kIssue);
  }
  // An empty installed date is refreshed by any issue date.
  EXPECT_EQ(Find(cheats, "Epsilon").at("Text").AsString(), "eps new");
  // Not refreshed: newer installed date, or refreshed since with a later issue.
  EXPECT_EQ(Find(cheats, "Beta").at("Text").AsString(), "beta old");
  // Eta's Date is older than the issue, but its UDate (kRefresh) is later, and that is what keeps
  // the old text.
  EXPECT_EQ(Find(cheats, "Eta").at("Text").AsString(), "eta old");
  // A title in another letter case is a new entry beside the installed one.
  EXPECT_EQ(Find(cheats, "Gamma").at("Text").AsString(), "gamma old");
  for (const char* title : {"gamma", "Delta"}) {
    SCOPED_TRACE(title);
    const Record& added = Find(cheats, title);
    EXPECT_EQ(added.at("Date").AsFloat(), kIssue);
    // Added records get the issue date in Date, no refresh date, and the defaults checked below.
    EXPECT_TRUE(added.at("UDate").IsNull());
    EXPECT_EQ(added.at("Flag").AsString(), "2");
    for (const char* mark : {"NoteFlag", "FileFlag", "Graphicflag"})
      EXPECT_EQ(added.at(mark).AsString(), "No");
    EXPECT_EQ(added.at("wieoft").AsInteger(), 0);
    if (v2) {
      EXPECT_EQ(added.at("FDate").AsFloat(), kIssue);
      EXPECT_EQ(added.at("favorit").AsInteger(), 0);
      EXPECT_EQ(added.at("rate").AsInteger(), 0);
      EXPECT_TRUE(added.at("FUDate").IsNull());
    }
  }

  auto walks = fx.Read(F("walk.mti"));
  // 3 = Walk A and Walk C plus the added Walk B.
  ASSERT_EQ(walks.size(), 3u);
  // v1.0 compares no date for walkthroughs: the issue's text wins even over a newer one.
  EXPECT_EQ(Find(walks, "Walk A").at("Text").AsString(), v2 ? "walk a old" : "walk a new");
  EXPECT_EQ(Find(walks, "Walk C").at("Text").AsString(), "walk c new");
  if (v2) {
    // v2.0 compares dates: Walk A keeps its newer date, and Walk C, refreshed, takes the issue
    // date.
    EXPECT_EQ(Find(walks, "Walk A").at("Date").AsFloat(), kNewer);
    EXPECT_EQ(Find(walks, "Walk C").at("Date").AsFloat(), kIssue);
  }
  const Record& walkB = Find(walks, "Walk B");
  EXPECT_EQ(walkB.at("Text").AsString(), "walk b new");
  EXPECT_EQ(walkB.at("Graphicflag").AsString(), "No");
  EXPECT_EQ(walkB.at("wieoft").AsInteger(), 0);
  if (v2) {
    EXPECT_EQ(walkB.at("Date").AsFloat(), kIssue);
    EXPECT_EQ(walkB.at("favorit").AsInteger(), 0);
  }

  auto console = fx.Read(F("konsole.mti"));
  // 4 = the three installed console entries plus the PSP twin.
  ASSERT_EQ(console.size(), 4u);
  const Record& wii = Find(console, "Kon", "Wii");
  EXPECT_EQ(wii.at("Text").AsString(), "kon wii new");
  // Console refreshes differ by edition. v2.0 sets Date and FUDate to the issue date and leaves
  // UDate empty, while v1.0 keeps Date and writes the issue date into EDate.
  if (v2) {
    EXPECT_EQ(wii.at("Date").AsFloat(), kIssue);
    EXPECT_EQ(wii.at("FUDate").AsFloat(), kIssue);
    EXPECT_TRUE(wii.at("UDate").IsNull());
  } else {
    EXPECT_EQ(wii.at("Date").AsFloat(), kOlder);
    EXPECT_EQ(wii.at("EDate").AsFloat(), kIssue);
  }
  // The twin with another system is a new entry.
  const Record& psp = Find(console, "Kon", "PSP");
  EXPECT_EQ(psp.at("Text").AsString(), "kon psp new");
  EXPECT_EQ(psp.at("art").AsString(), "Code");
  EXPECT_EQ(psp.at("Date").AsFloat(), kIssue);
  EXPECT_EQ(psp.at("FileFlag").AsString(), "No");
  if (v2) {
    EXPECT_EQ(psp.at("FDate").AsFloat(), kIssue);
    EXPECT_EQ(psp.at("rate").AsInteger(), 0);
  }
  // Installed date newer than the issue, so the old text stays.
  EXPECT_EQ(Find(console, "Old", "Wii").at("Text").AsString(), "old old");
  // A later refresh date keeps v2.0's entry; v1.0 has no refresh date to compare.
  EXPECT_EQ(Find(console, "Upd", "Wii").at("Text").AsString(), v2 ? "upd old" : "upd new");

  // After the run no dataset of the factory is open, and the lists were closed and reopened once.
  EXPECT_EQ(fx.OpenCount(), 0);
  EXPECT_EQ(listsClosed, 1);
  EXPECT_EQ(listsReopened, 1);

  // Running the same issue again must leave all three tables equal, record for record and field
  // for field, to the state read after the first run.
  Run(e);
  EXPECT_EQ(fx.Read(F("cheat.mti")), cheats);
  EXPECT_EQ(fx.Read(F("walk.mti")), walks);
  EXPECT_EQ(fx.Read(F("konsole.mti")), console);
}

INSTANTIATE_TEST_SUITE_P(Editions, Stage2002Test,
                         ::testing::Values(TableEdition::e2002v1, TableEdition::e2002v2),
                         [](const auto& info) {
                           // Gives the two instantiations readable names, v1 and v2, in the test
                           // output.
                           return info.param == TableEdition::e2002v1 ? "v1" : "v2";
                         });

TEST_F(TableStageTest, Edition2001MarksTheLatestIssueAndASecondRunOnlyTurnsFlags) {
  MakeStandardIssue();
  // Alpha's date text is older than the issue and Beta's is later. Zeta is not in the issue but
  // carries a leftover "2", and Eta's date text will not parse.
  fx.Make(F("cheat.mti"), CheatSpec(TableEdition::e2001),
          {
              {{"Titel", "Alpha"}, {"Text", "alpha old"}, {"Date", "2008-06-03"}, {"Flag", "2"}},
              {{"Titel", "Beta"}, {"Text", "beta old"}, {"Date", "2009-01-01"}, {"Flag", "1"}},
              {{"Titel", "Zeta"}, {"Text", "zeta"}, {"Date", "2008-06-03"}, {"Flag", "2"}},
              // A date text in a form the stage does not write counts as empty.
              {{"Titel", "Eta"}, {"Text", "eta old"}, {"Date", "3.6.2008"}, {"Flag", "1"}},
          });
  // A stale entry the stage must replace with the issue's cheats.
  fx.Make(F("new.mti"), NewSpec(), {{{"Titel", "Last month"}, {"Text", "x"}}});
  Run(TableEdition::e2001);

  auto cheats = fx.Read(F("cheat.mti"));
  // 7 = Alpha, Beta, Zeta and Eta plus the added gamma, Delta and Epsilon; Epsilon is not
  // installed in this table.
  ASSERT_EQ(cheats.size(), 7u);
  const Record& alpha = Find(cheats, "Alpha");
  EXPECT_EQ(alpha.at("Text").AsString(), "alpha new");
  // Dates are written in DateTimeToStr form, the form the stage reads back, which is why a second
  // run can compare them.
  EXPECT_EQ(alpha.at("Date").AsString(), DateTimeToStr(kIssue));
  EXPECT_EQ(alpha.at("Flag").AsString(), "2");
  EXPECT_EQ(Find(cheats, "Beta").at("Text").AsString(), "beta old");
  EXPECT_EQ(Find(cheats, "Beta").at("Flag").AsString(), "1");
  // Zeta was not in this issue, so its old "2" is turned into "1".
  EXPECT_EQ(Find(cheats, "Zeta").at("Flag").AsString(), "1");
  EXPECT_EQ(Find(cheats, "Eta").at("Text").AsString(), "eta new");
  for (const char* title : {"gamma", "Delta", "Epsilon"}) {
    const Record& added = Find(cheats, title);
    EXPECT_EQ(added.at("Flag").AsString(), "2") << title;
    EXPECT_EQ(added.at("Date").AsString(), DateTimeToStr(kIssue)) << title;
  }

  auto issueTitles = [&] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Record& r : fx.Read(P("news.mti")))
      out.emplace_back(r.at("Titel").AsString(), r.at("Text").AsString());
    return out;
  };
  auto latest = [&] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Record& r : fx.Read(F("new.mti")))
      out.emplace_back(r.at("Titel").AsString(), r.at("Text").AsString());
    return out;
  };
  // The latest list now holds exactly the issue's titles and texts.
  EXPECT_EQ(latest(), issueTitles());

  // On the second run no entry is added or refreshed, so none is marked "2", and the flags still
  // at "2" from the first run are turned to "1". Text and date stay as they were.
  Run(TableEdition::e2001);
  auto again = fx.Read(F("cheat.mti"));
  ASSERT_EQ(again.size(), cheats.size());
  // Compared by position, which relies on Read returning the same order both times.
  for (size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ(again[i].at("Text"), cheats[i].at("Text"));
    EXPECT_EQ(again[i].at("Date"), cheats[i].at("Date"));
    EXPECT_EQ(again[i].at("Flag").AsString(), "1") << again[i].at("Titel").AsString();
  }
  EXPECT_EQ(latest(), issueTitles());
}

// With empty issue tables, no installed record changes, but the 2001 latest list is still replaced
// by the issue's empty list.
TEST_F(TableStageTest, AnEmptyIssueChangesNothingButStillEmptiesTheLatestList) {
  MakeIssue({}, {}, {});
  MakeInstalled2002(TableEdition::e2002v2);
  auto before = fx.Read(F("cheat.mti"));
  Run(TableEdition::e2002v2);
  EXPECT_EQ(fx.Read(F("cheat.mti")), before);

  fx.Make(F("cheat.mti"), CheatSpec(TableEdition::e2001),
          {{{"Titel", "Alpha"}, {"Text", "a"}, {"Date", "2008-06-03"}, {"Flag", "1"}}});
  fx.Make(F("new.mti"), NewSpec(), {{{"Titel", "Last month"}, {"Text", "x"}}});
  before = fx.Read(F("cheat.mti"));
  Run(TableEdition::e2001);
  EXPECT_EQ(fx.Read(F("cheat.mti")), before);
  EXPECT_TRUE(fx.Read(F("new.mti")).empty());
}

TEST_F(TableStageTest, EveryPassDrivesTheProgressFromZeroToTheRecordCount) {
  MakeStandardIssue();
  MakeInstalled2002(TableEdition::e2002v1);
  RecordingProgress progress;
  Run(TableEdition::e2002v1, &progress);
  // The 2002 stage makes three passes, one per issue table. Each sets its maximum to that table's
  // record count and reports positions 0 through the count, so a count of 6 gives seven calls.
  ASSERT_EQ(progress.passes.size(), 3u);
  const int counts[] = {6, 3, 4};  // issue cheats, walkthroughs, console cheats
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(progress.passes[i].first, counts[i]);
    std::vector<int> expected;
    for (int k = 0; k <= counts[i]; ++k) expected.push_back(k);
    EXPECT_EQ(progress.passes[i].second, expected);
  }

  // With an empty installed 2001 table, the first pass, which turns flags, has nothing to do:
  // maximum 0 and a single position 0.
  fx.Make(F("cheat.mti"), CheatSpec(TableEdition::e2001), {});
  fx.Make(F("new.mti"), NewSpec(), {});
  RecordingProgress first;
  Run(TableEdition::e2001, &first);
  ASSERT_EQ(first.passes.size(), 3u);  // installed flags, issue cheats, the latest list
  EXPECT_EQ(first.passes[0].first, 0);
  EXPECT_EQ(first.passes[0].second, std::vector<int>{0});
  EXPECT_EQ(first.passes[1].first, 6);
  // The latest list is rewritten from the issue's six cheats, so its pass counts six as well.
  EXPECT_EQ(first.passes[2].first, 6);
}

TEST_F(TableStageTest, EntryTestOpensTheEditionsProbeTable) {
  MakeStandardIssue();
  MakeInstalled2002(TableEdition::e2002v1);
  TableFileStage stage(datasets, fx.fs, check);
  // An empty string means the entry test passed; otherwise it returns a reason. The 2001 edition
  // needs new.mti, which this set-up does not have.
  EXPECT_EQ(stage.EntryTest(TableEdition::e2002v1, StageFixture::kFolder), "");
  // The reason names the table that does not open.
  EXPECT_EQ(stage.EntryTest(TableEdition::e2001, StageFixture::kFolder).rfind("/db/new.mti ", 0),
            0u);
  EXPECT_NE(stage.EntryTest(TableEdition::e2002v2, "/elsewhere/"), "");
  fx.Remove(F("konsole.mti"));
  // Once konsole.mti is removed, the 2002 v2.0 entry test fails, so that edition's test depends on
  // this table.
  EXPECT_NE(stage.EntryTest(TableEdition::e2002v2, StageFixture::kFolder), "");
  EXPECT_EQ(fx.OpenCount(), 0);
  // The entry test closes every dataset it opened and never touches the lists.
  EXPECT_EQ(listsClosed, 0);
}

TEST_F(TableStageTest, AnEngineErrorKeepsWhatWasPostedAndClosesEverything) {
  MakeStandardIssue();
  MakeInstalled2002(TableEdition::e2002v1);
  // A console table without the refresh date the stage writes: the engine's error ends the stage
  // at the first console refresh.
  TableSpec broken = KonsoleSpec(TableEdition::e2002v1);
  // v1.0 writes EDate on a console refresh, so with that field gone the first console refresh hits
  // the engine's error.
  broken.erase(std::find_if(broken.begin(), broken.end(),
                            [](const FieldSpec& f) { return f.name == "EDate"; }));
  fx.Make(F("konsole.mti"), broken,
          {{{"Titel", "Kon"}, {"Text", "kon wii old"}, {"System", "Wii"}, {"Date", Day(kOlder)}}});
  try {
    Run(TableEdition::e2002v1);
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    // The engine's message comes through unchanged.
    EXPECT_EQ(std::string(e.what()), "Field 'EDate' not found");
  }
  // The cheat and walkthrough passes ran before the console pass, and their posted records stay in
  // the tables.
  EXPECT_EQ(Find(fx.Read(F("cheat.mti")), "Delta").at("Text").AsString(), "delta new");
  EXPECT_EQ(Find(fx.Read(F("walk.mti")), "Walk B").at("Text").AsString(), "walk b new");
  // Even after the error, every dataset is closed and the lists are reopened once.
  EXPECT_EQ(fx.OpenCount(), 0);
  EXPECT_EQ(listsReopened, 1);
  // One backup was made before any write, and it holds the table files.
  ASSERT_EQ(backupsSeen.size(), 1u);
  EXPECT_TRUE(fx.fs.Exists(backupsSeen[0] + "/cheat.mti"));
}

TEST_F(TableStageTest, BacksUpEveryFileOfTheWrittenTablesAsTheyWereBeforeWriting) {
  MakeStandardIssue();
  MakeInstalled2002(TableEdition::e2002v2);
  std::map<std::string, std::vector<uint8_t>> before;
  for (const std::string& name : fx.fs.List("/db")) before[name] = fx.fs.Contents("/db/" + name);
  // 15 = three tables with five files each: definition, data, memo and two index files.
  ASSERT_EQ(before.size(), 15u);  // three tables: definition, data, memo and two index files each

  TableFileStage stage(datasets, fx.fs, check);
  NoProgress none;
  // The callback checks that no dataset is open when the backup is reported, so the copies are
  // taken while the tables are closed.
  std::string folder =
      stage.Run(TableEdition::e2002v2, StageFixture::kFolder, StageFixture::kProgram, none,
                kRunTime, [&](const std::string& where) {
                  EXPECT_EQ(fx.OpenCount(), 0);
                  backupsSeen.push_back(where);
                });
  char stamp[32];
  const std::tm tm = LocalTime(kRunTime);
  // The folder name is the backup prefix plus the run time in local time, formatted as year,
  // month, day, hyphen, hours, minutes, seconds.
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  EXPECT_EQ(folder, std::string("/db/hintfolio-backup-") + stamp);
  EXPECT_EQ(backupsSeen, std::vector<std::string>{folder});
  // The issue's tables are only read, so they are not copied.
  std::vector<std::string> copied = fx.fs.List(folder);
  // Same count as /db, so every file is copied and no issue table is.
  ASSERT_EQ(copied.size(), before.size());
  for (const std::string& name : copied)
    EXPECT_EQ(fx.fs.Contents(folder + "/" + name), before[name]);
  // The data file changed during the run, which shows the copy holds the bytes from before
  // writing.
  EXPECT_NE(fx.fs.Contents("/db/cheat.MTD"), before["cheat.MTD"]);
}

TEST_F(TableStageTest, AFileThatCannotBeWrittenStopsTheStageBeforeAnyChange) {
  MakeStandardIssue();
  MakeInstalled2002(TableEdition::e2002v1);
  auto before = fx.Read(F("cheat.mti"));
  // Made read-only before the run, so the stage must refuse before any backup or write. The lists
  // are still reopened once.
  fx.fs.SetReadOnly(F("walk.mti"), true);
  try {
    Run(TableEdition::e2002v1);
    FAIL() << "no error";
  } catch (const EUpdateSafety& e) {
    EXPECT_NE(std::string(e.what()).find("/db/walk.mti"), std::string::npos) << e.what();
  }
  EXPECT_EQ(fx.Read(F("cheat.mti")), before);
  EXPECT_TRUE(backupsSeen.empty());
  EXPECT_TRUE(EditionBackup(fx.fs).Backups("/db").empty());
  EXPECT_EQ(listsReopened, 1);
}

TEST_F(TableStageTest, ATableFailingItsCheckAfterwardsIsReportedWithTheBackup) {
  MakeStandardIssue();
  MakeInstalled2002(TableEdition::e2002v1);
  std::vector<std::string> checked;
  // A checker that finds a problem only in walk.mti and records every table it is asked about.
  check = [&](const std::string& table) {
    checked.push_back(table);
    return table == F("walk.mti") ? std::vector<std::string>{"record 3 is in no index"}
                                  : std::vector<std::string>{};
  };
  try {
    Run(TableEdition::e2002v1);
    FAIL() << "no error";
  } catch (const EUpdateSafety& e) {
    std::string text = e.what();
    EXPECT_NE(text.find("/db/walk.mti"), std::string::npos) << text;
    EXPECT_NE(text.find("record 3 is in no index"), std::string::npos) << text;
    ASSERT_EQ(backupsSeen.size(), 1u);
    // The error names the table, the checker's problem and the backup folder.
    EXPECT_NE(text.find(backupsSeen[0]), std::string::npos) << text;
  }
  // The list ends at walk.mti, so konsole.mti is never checked in this run.
  EXPECT_EQ(checked, (std::vector<std::string>{F("cheat.mti"), F("walk.mti")}));
}

}  // namespace
}  // namespace hf::test

namespace hf::test {
namespace {

// A write that fails anywhere in the stage, the backup's copies included: the backup made before
// holds the files as they were, and every table still opens and reads in full.
TEST_F(TableStageTest, AWriteFailingAnywhereLeavesTheBackupAndReadableTables) {
  MakeStandardIssue();
  MakeInstalled2002(TableEdition::e2002v2);
  std::map<std::string, std::vector<uint8_t>> original;
  for (const std::string& name : fx.fs.List("/db")) original[name] = fx.fs.Contents("/db/" + name);
  // The tables checked after each failed run.
  const auto tables = TableFileStage::WrittenTables(TableEdition::e2002v2, StageFixture::kFolder);

  int failures = 0;
  // The loop fails write n of the stage, copies included, for n = 1, 2, … until a run makes fewer
  // than n writes.
  for (int n = 1; n < 5000; ++n) {
    // Every iteration starts like the first: old backup folders are deleted and each /db file is
    // given back its original bytes.
    for (const std::string& backup : EditionBackup(fx.fs).Backups("/db")) {
      for (const std::string& name : fx.fs.List(backup)) fx.fs.Remove(backup + "/" + name);
      fx.fs.Remove(backup);
    }
    // Contents returns a reference, so this assignment restores the file in place.
    for (const auto& [name, bytes] : original) fx.fs.Contents("/db/" + name) = bytes;

    FaultInjectingFileSystem faulty(fx.fs);
    // Datasets built over the faulty file system, so table writes are counted and can fail too; no
    // list callbacks are given here.
    TUpdateDatasets failing(MiniTableDatasets(faulty));
    // The checker reads fx.fs directly, so the check itself is never hit by the injected failure.
    TableFileStage stage(failing, faulty, FlatFileTableChecker(fx.fs));
    NoProgress none;
    faulty.FailWriteAt(n);
    bool threw = false;
    try {
      stage.Run(TableEdition::e2002v2, StageFixture::kFolder, StageFixture::kProgram, none,
                kRunTime);
    } catch (const std::exception&) {
      threw = true;
    }
    // The fault never fired, so every write succeeded; the stage must not have thrown, and no
    // later n can fail.
    if (!faulty.Fired()) {
      EXPECT_FALSE(threw);
      break;
    }
    // Every failed write fails the stage, the tables' closes included, and the tables still check
    // clean.
    failures += threw;
    EXPECT_TRUE(threw) << "write " << n;
    for (const std::string& table : tables)
      EXPECT_EQ(FlatFileTableChecker(fx.fs)(table), std::vector<std::string>{})
          << "write " << n << ": " << table;
    for (const std::string& backup : EditionBackup(fx.fs).Backups("/db")) {
      for (const std::string& name : fx.fs.List(backup)) {
        // A copy cut short by the failure is never confirmed; the stage then wrote nothing.
        if (fx.fs.Contents(backup + "/" + name) != original[name]) {
          EXPECT_EQ(fx.fs.Contents("/db/" + name), original[name]) << "write " << n;
        }
      }
    }
  }
  // Counts the runs in which the injected failure made the stage throw.
  EXPECT_GT(failures, 15);  // the copies and the stage's own writes were all tried
}

}  // namespace
}  // namespace hf::test
