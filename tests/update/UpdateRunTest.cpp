/*
 * Drives RunUpdate against fakes that each write every call they get into one shared log. It then
 * checks that log and the returned UpdateRunResult. FakeProcesses, FakeStage and RecordingView
 * push one line per call, so the order of the lines is the order in which RunUpdate used them. The
 * fixture marks editions as installed by writing registry values under each edition's key, and
 * builds a fresh UpdateRunEnvironment for each run. The two FakeStage objects serve as the table
 * and container stages. The last test uses a real table-file stage on a StageFixture instead, to
 * check one direct update end to end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "platform/Processes.h"
#include "platform/Registry.h"
#include "update/StageFixture.h"
#include "update/UpdateConst.h"
#include "update/UpdateRun.h"

namespace hf::test {
namespace {

using Log = std::vector<std::string>;

// Stands in for the process list. Snapshot returns whatever the test put into entries, and
// Terminate logs "end <pid>" and always reports success.
class FakeProcesses : public ProcessList {
 public:
  explicit FakeProcesses(Log& log) : log_(log) {}
  std::vector<ProcessEntry> Snapshot() override { return entries; }
  bool Terminate(int64_t pid) override {
    log_.push_back("end " + std::to_string(pid));
    return true;
  }
  std::vector<ProcessEntry> entries;

 private:
  Log& log_;
};

// A stage that only records what it was asked; it answers as told.
class FakeStage : public EditionStage {
 public:
  explicit FakeStage(Log& log) : log_(log) {}
  // Logs the edition and folder it was asked about. A non-empty answer marks the edition as
  // lacking files, and the nothing-updated message then quotes that answer.
  std::string EntryTest(const Edition& edition, const std::string& folder) override {
    log_.push_back(std::string("entry ") + edition.cliName + " " + folder);
    return missing.count(edition.cliName) ? "no files" : "";
  }
  // Throws for the edition named in failing, returns a stop result with a message for the one
  // named in running, and returns a default Result for all others. The failing check comes first,
  // so an edition named in both throws.
  Result Run(const Edition& edition, const std::string&, UpdateRunKind, std::time_t,
             UpdateProgress&, const std::function<void(const std::string&)>&) override {
    log_.push_back(std::string("stage ") + edition.cliName);
    if (failing == edition.cliName)
      throw std::runtime_error("Key violation due to duplicate record.");
    if (running == edition.cliName) return {true, "stop " + running};
    return {};
  }
  std::set<std::string> missing;
  std::string failing, running;

 private:
  Log& log_;
};

// Logs each view call as one line. ConfirmEndPrograms joins the program names, each with a leading
// space, and answers with endPrograms.
class RecordingView : public UpdateRunView {
 public:
  explicit RecordingView(Log& log) : log_(log) {}
  void SetWaitCursor(bool wait) override { log_.push_back(wait ? "cursor wait" : "cursor normal"); }
  bool ConfirmEndPrograms(const std::vector<std::string>& running) override {
    std::string names;
    for (const std::string& n : running) names += " " + n;
    log_.push_back("confirm" + names);
    return endPrograms;
  }
  void ShowProgressBar() override { log_.push_back("progress bar"); }
  void ShowWork(const std::string& text) override { log_.push_back("work " + text); }
  void ShowDone(const Edition& edition) override {
    log_.push_back(std::string("done ") + edition.cliName);
  }
  void ShowMessage(const std::string& text) override { log_.push_back("message " + text); }
  void ReportError(const std::string& text) override { log_.push_back("error " + text); }
  void CloseRunWindow() override { log_.push_back("close"); }
  void StartUninstaller() override { log_.push_back("uninstaller"); }
  bool endPrograms = true;

 private:
  Log& log_;
};

class UpdateRunTest : public ::testing::Test {
 protected:
  // Marks one edition as installed by writing both registry values under its key. A name that
  // matches no edition writes nothing.
  void Install(const char* cliName, const std::string& folder) {
    for (const Edition& e : Editions()) {
      if (std::string(e.cliName) != cliName) continue;
      registry.SetValue(e.key, "Cheat", RegistryValue::String(folder));
      registry.SetValue(e.key, "Zahl", RegistryValue::Dword(1));
    }
  }
  void InstallAll() {
    // Gives each edition its own folder, "/<cliName>/", so the work lines tell the editions apart.
    for (const Edition& e : Editions()) Install(e.cliName, std::string("/") + e.cliName + "/");
  }
  UpdateRunResult Run(UpdateRunKind kind) {
    // Builds a new environment on every call, with the same registry, fakes and fixed time value,
    // so runs in one test differ only in what the test changed between them.
    UpdateRunEnvironment env{registry, "", &processes, &tables, &containers, 1223980200};
    return RunUpdate(kind, env, view);
  }
  // The log without the entry tests and stage calls.
  Log Shown() const {
    Log out;
    for (const std::string& line : log)
      if (line.rfind("entry ", 0) != 0 && line.rfind("stage ", 0) != 0) out.push_back(line);
    return out;
  }

  // Declared before the fakes, because each fake keeps a reference to it and members are built in
  // declaration order.
  Log log;
  RegistryTree registry;
  FakeProcesses processes{log};
  FakeStage tables{log}, containers{log};
  RecordingView view{log};
};

// With every edition installed and no fake failing, both kinds of run complete. The cases list the
// stage calls each kind makes: they differ in where the two 2002 editions fall, and 2003 comes
// last in both.
TEST_F(UpdateRunTest, EachRunTakesTheEditionsInItsOwnOrder) {
  InstallAll();
  struct Case {
    UpdateRunKind kind;
    Log stages;
  } cases[] = {
      {UpdateRunKind::MainWindow,
       {"2001", "2004", "2005", "2006", "2007", "2008", "2002v1", "2002v2", "2003"}},
      {UpdateRunKind::Direct,
       {"2001", "2002v1", "2002v2", "2004", "2005", "2006", "2007", "2008", "2003"}},
  };
  for (const Case& c : cases) {
    // log is shared across cases, so each case starts from an empty one.
    log.clear();
    UpdateRunResult r = Run(c.kind);
    EXPECT_EQ(r.end, UpdateRunResult::End::Completed);
    Log stages, done;
    for (const std::string& line : log) {
      // substr(6) and substr(5) strip the "stage " and "done " prefixes, leaving only the edition
      // name.
      if (line.rfind("stage ", 0) == 0) stages.push_back(line.substr(6));
      if (line.rfind("done ", 0) == 0) done.push_back(line.substr(5));
    }
    EXPECT_EQ(stages, c.stages);
    // Check marks belong to the main-window update only.
    EXPECT_EQ(done, c.kind == UpdateRunKind::MainWindow ? c.stages : Log{});
  }
}

TEST_F(UpdateRunTest, RunningDatabaseProgramsAreEndedOnlyWhenTheUserAgrees) {
  // Only entries 11, 14 and 15 are expected to count. The confirmation names each program once, in
  // a fixed spelling, while bash and the prefixed xHfd0401.exe are left alone.
  processes.entries = {{11, "C:\\Programme\\Hfd0401\\HFD0401.EXE", ""},
                       {12, "/usr/bin/bash", "bash"},
                       {13, "xHfd0401.exe", ""},
                       {14, "Z:\\hfb2002.exe", ""},
                       {15, "Hfb2002.exe", ""}};
  Install("2001", "/db2001/");
  view.endPrograms = false;
  // Declining must leave only the confirmation in the log: no cursor change, no termination, not
  // even an entry test.
  UpdateRunResult r = Run(UpdateRunKind::MainWindow);
  // "No": nothing ended, no edition touched, the run is over.
  EXPECT_EQ(log, (Log{"confirm Hfd0401.exe Hfb2002.exe"}));
  EXPECT_EQ(r.end, UpdateRunResult::End::Declined);
  // The message lists the names separated by commas. On failure, the streamed message shows the
  // whole text.
  EXPECT_NE(r.message.find("Hfd0401.exe, Hfb2002.exe"), std::string::npos) << r.message;

  log.clear();
  view.endPrograms = true;
  r = Run(UpdateRunKind::MainWindow);
  // Agreeing ends the matching processes in snapshot order, after the wait cursor and before any
  // edition work.
  EXPECT_EQ(Shown(), (Log{"confirm Hfd0401.exe Hfb2002.exe", "cursor wait", "end 11", "end 14",
                          "end 15", "work /db2001/", "done 2001", "cursor normal"}));
  EXPECT_EQ(r.end, UpdateRunResult::End::Completed);

  // Nothing of theirs runs: nobody is asked.
  log.clear();
  // One remaining entry matches no database program, so the direct run must skip the confirmation
  // and begin with the wait cursor.
  processes.entries.resize(1);
  processes.entries[0].exeField = "/usr/bin/bash";
  Run(UpdateRunKind::Direct);
  EXPECT_EQ(log.front(), "cursor wait");
}

TEST_F(UpdateRunTest, WithNothingInstalledTheMainWindowUpdateOnlyResetsTheCursor) {
  // With an empty registry, the main-window run shows only the cursor pair. It still reports one
  // Skipped outcome for each of the nine editions.
  UpdateRunResult r = Run(UpdateRunKind::MainWindow);
  EXPECT_EQ(Shown(), (Log{"cursor wait", "cursor normal"}));
  EXPECT_EQ(r.end, UpdateRunResult::End::NothingUpdated);
  ASSERT_EQ(r.editions.size(), 9u);
  for (const auto& [id, outcome] : r.editions) EXPECT_EQ(outcome, StageOutcome::Skipped);
}

// A run that reached no database never reports success: it says why each installed edition was
// skipped, and the direct update keeps its window and the issue (no uninstaller).
TEST_F(UpdateRunTest, ARunThatUpdatedNothingSaysWhyInsteadOfSuccess) {
  Install("2002v1", "/db2002/");
  Install("2005", "/db2005/");
  // Each installed edition fails its entry test in its own stage, so no stage runs and both
  // editions show up in the message under their display names.
  tables.missing = {"2002v1"};
  containers.missing = {"2005"};
  // In run order: the main window takes 2005 before the 2002 editions, the direct update after.
  const std::string line2005 = "\r\nHintfolio-Database 2005: no files";
  const std::string line2002 = "\r\nHintfolio-Database 2002 v1.0: no files";
  for (UpdateRunKind kind : {UpdateRunKind::MainWindow, UpdateRunKind::Direct}) {
    // Lines follow kNothingUpdated, each one led by \r\n, in the same run order as the stage calls
    // in the first test.
    const std::string expected =
        update::kNothingUpdated +
        (kind == UpdateRunKind::MainWindow ? line2005 + line2002 : line2002 + line2005);
    log.clear();
    UpdateRunResult r = Run(kind);
    EXPECT_EQ(r.end, UpdateRunResult::End::NothingUpdated);
    EXPECT_EQ(r.message, expected);
    Log shown = Shown();
    EXPECT_EQ(shown.back(), "message " + expected);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "uninstaller"), 0);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "close"), 0);
  }
  // With no skipped editions, kNothingInstalled follows on its own line.
  EXPECT_EQ(NothingUpdatedMessage({}),
            std::string(update::kNothingUpdated) + "\r\n" + update::kNothingInstalled);
}

TEST_F(UpdateRunTest, ARunningDatabaseProgramStopsTheRunAfterItsMessage) {
  Install("2001", "/db2001/");
  Install("2004", "/db2004/");
  Install("2005", "/db2005/");
  // 2004's stage returns a stop result. 2001 comes before it in both orders, and 2005 after it.
  containers.running = "2004";
  for (UpdateRunKind kind : {UpdateRunKind::MainWindow, UpdateRunKind::Direct}) {
    log.clear();
    UpdateRunResult r = Run(kind);
    EXPECT_EQ(r.end, UpdateRunResult::End::Stopped);
    EXPECT_EQ(r.message, "stop 2004");
    Log shown = Shown();
    // 2001 was done before; nothing after 2004 is touched; no success message, no uninstaller.
    Log tail(shown.end() - 3, shown.end());
    EXPECT_EQ(tail, (Log{"message stop 2004", "cursor normal", "close"}));
    for (const std::string& line : log) {
      // Checked on the full log, so not even an entry test for 2005 may appear.
      EXPECT_EQ(line.find("2005"), std::string::npos) << line;
      EXPECT_NE(line, "uninstaller");
    }
    // editions holds the outcomes in run order and ends at the edition that stopped the run.
    EXPECT_EQ(r.editions.front(), std::make_pair(EditionId::e2001, StageOutcome::Done));
    EXPECT_EQ(r.editions.back(), std::make_pair(EditionId::e2004, StageOutcome::Stopped));
  }
}

TEST_F(UpdateRunTest, AnEngineErrorEndsTheRunWithItsOwnMessage) {
  Install("2001", "/db2001/");
  Install("2002v1", "/db2002/");
  Install("2004", "/db2004/");
  // 2002v1's stage throws, and the exception text becomes both the result message and the reported
  // error.
  tables.failing = "2002v1";
  for (UpdateRunKind kind : {UpdateRunKind::MainWindow, UpdateRunKind::Direct}) {
    log.clear();
    UpdateRunResult r = Run(kind);
    EXPECT_EQ(r.end, UpdateRunResult::End::Failed);
    EXPECT_EQ(r.message, "Key violation due to duplicate record.");
    Log shown = Shown();
    EXPECT_EQ(shown.back(), "error Key violation due to duplicate record.");
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "done 2002v1"), 0);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "uninstaller"), 0);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "close"), 0);
    // The cursor is reset exactly once, even though the run ends in an exception.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "cursor normal"), 1);
    EXPECT_EQ(r.editions.back(), std::make_pair(EditionId::e2002v1, StageOutcome::Stopped));
  }
}

// The direct update with only 2002 v1.0 installed, through the real table-file stage.
TEST_F(UpdateRunTest, DirectUpdateTransfersIntoATableEditionAndEnds) {
  // One issue record carries Text "new"; the final check expects to find it in the edition's cheat
  // table after the run.
  StageFixture fx;
  fx.Make("/issue/news.mti", IssueSpec(false),
          {{{"Titel", "Alpha"}, {"Text", "new"}, {"Date", TVariant::FromDateTime(39722)}}});
  fx.Make("/issue/walks.mti", IssueSpec(false), {});
  fx.Make("/issue/kons.mti", IssueSpec(true), {});
  fx.Make("/db/cheat.mti", CheatSpec(TableEdition::e2002v1), {});
  fx.Make("/db/walk.mti", WalkSpec(TableEdition::e2002v1), {});
  fx.Make("/db/konsole.mti", KonsoleSpec(TableEdition::e2002v1), {});
  Install("2002v1", "/db/");
  TUpdateDatasets datasets(fx.Factory());
  TableFileStage stage(datasets, fx.fs, {});
  TableEditionStage tableStage(stage, StageFixture::kProgram);
  // Only the table stage is given. The container stage is null because no container edition is
  // installed.
  UpdateRunEnvironment env{registry, "", &processes, &tableStage, nullptr, 1223980200};
  UpdateRunResult r = RunUpdate(UpdateRunKind::Direct, env, view);

  EXPECT_EQ(r.end, UpdateRunResult::End::Completed);
  // The backup name is read from disk after the run, because the expected work line embeds it.
  std::string backup = EditionBackup(fx.fs).Backups("/db").at(0);
  // Unlike the fake runs, the real stage shows a progress bar and a backup line. The direct update
  // then ends by closing its window and starting the uninstaller.
  EXPECT_EQ(log, (Log{"cursor wait", "progress bar", "work /db/",
                      "work " + FormatMsg(update::kWorkBackup, {"/db/", backup}),
                      std::string("message ") + update::kDirectUpdateDone, "cursor normal", "close",
                      "uninstaller"}));
  EXPECT_EQ(fx.Read("/db/cheat.mti").at(0).at("Text").AsString(), "new");
}

}  // namespace
}  // namespace hf::test
