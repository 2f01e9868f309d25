// The update runs in the windows, against a fixture prefix of installed editions on disk.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include "BrowserGuiSupport.h"
#include "GuiTestSupport.h"
#include "app/InstalledPanel.h"
#include "app/IssueOpening.h"
#include "app/StartDialog.h"
#include "app/UpdateRuns.h"
#include "browser/IssueTables.h"
#include "platform/Shell.h"
#include "update/StageFixture.h"
#include "update/UpdateConst.h"
#include "update/VaultFixture.h"

namespace hf::app {
namespace {

using browser::IssuePage;

// Process list whose every snapshot reports one running program, pid 77 at the 2002 edition's
// path; it counts the snapshots and records each pid it is asked to end, always reporting success
// so the run can go on.
class NoProcesses : public ProcessList {
 public:
  std::vector<ProcessEntry> Snapshot() override {
    ++snapshots;
    // This path is what the question text must name, and 77 is the pid the main test expects to
    // see in ended.
    return {{77, "C:\\Hintfolio\\Hfb2002.exe", ""}};
  }
  bool Terminate(int64_t pid) override {
    ended.push_back(pid);
    return true;
  }
  int snapshots = 0;
  std::vector<int64_t> ended;
};

// Fixture with a temporary folder holding the issue's three tables, plus edition folders the tests
// add and register in an in-memory registry that the context shares.
class UpdateRunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::App();
    // Kept with its trailing slash: the tables are written under it, and it is handed on as the
    // issue folder the context and the window read.
    program = dir.path().toStdString() + "/issue/";
    QDir(dir.path()).mkpath(QStringLiteral("issue"));
    // Two cheats dated 39722. The main test expects both in each edition's cheat table, with
    // "alpha new" as the text and 39722 as the FDate, and the window to count 2 of them.
    browser::WriteIssueTable(DiskFileSystem(), program, IssuePage::PcCheats,
                             {{"Alpha", "alpha new", "", "39722"}, {"Beta", "beta", "", "39722"}});
    browser::WriteIssueTable(DiskFileSystem(), program, IssuePage::Walkthroughs,
                             {{"Walk", "walk", "", "39722"}});
    // The console entry carries "Wii", which the 2002 edition's konsole.mti must show in its
    // System field after the update.
    browser::WriteIssueTable(DiskFileSystem(), program, IssuePage::Console,
                             {{"Kon", "kon", "Wii", "39722"}});
    context.issueDir = program;
    // The pointer is shared, so the values Install writes later are seen through the context too.
    context.registry = registry;
    // Questions (ending the running database programs) are answered "Yes".
    Seams().message = [this](QWidget* parent, QMessageBox::Icon icon, const QString&,
                             const QString& text, QMessageBox::StandardButtons) {
      // Questions are recorded and answered Yes, so running programs get ended; anything else is
      // recorded with its parent and answered Ok, which is why an empty messages means no box was
      // shown.
      if (icon == QMessageBox::Question) {
        questions.push_back(text);
        return QMessageBox::Yes;
      }
      messages.push_back({parent, text});
      return QMessageBox::Ok;
    };
  }
  // The message seam captures this fixture, so it must be reset before the fixture is gone.
  void TearDown() override { ResetSeams(); }

  // Registers an edition whose folder holds empty installed tables.
  std::string Install(const char* cliName, TableEdition e) {
    // Each edition gets its own folder named after its command-line name.
    std::string folder = dir.path().toStdString() + "/" + cliName + "/";
    QDir(dir.path()).mkpath(QString::fromLatin1(cliName));
    hf::test::StageFixture fx(DiskFileSystem());
    fx.Make(folder + "cheat.mti", hf::test::CheatSpec(e), {});
    // The 2001 layout has new.mti in place of the walk and console tables; the main test expects
    // two rows in it after the run.
    if (e == TableEdition::e2001) {
      fx.Make(folder + "new.mti", hf::test::NewSpec(), {});
    } else {
      fx.Make(folder + "walk.mti", hf::test::WalkSpec(e), {});
      fx.Make(folder + "konsole.mti", hf::test::KonsoleSpec(e), {});
    }
    // Every edition with this command-line name gets the folder as its Cheat value and 1 as Zahl.
    for (const Edition& ed : Editions()) {
      if (std::string(ed.cliName) != cliName) continue;
      registry->SetValue(ed.key, "Cheat", RegistryValue::String(folder));
      registry->SetValue(ed.key, "Zahl", RegistryValue::Dword(1));
    }
    return folder;
  }

  // Registers a 2007 container edition holding an older "Alpha" and nothing else.
  std::string InstallContainer2007() {
    std::string folder = dir.path().toStdString() + "/2007/";
    QDir(dir.path()).mkpath(QStringLiteral("2007"));
    // One cheat, Alpha, dated 39000, which is older than the issue's 39722, so an update must
    // replace its text with "alpha new" and add Beta.
    vaults.MakeEdition(EditionId::e2007, folder,
                       {{{"Titel", "Alpha"}, {"Text", "alpha old"}, {"ADate", 39000.0}}}, {}, {});
    const Edition& ed = EditionOf(EditionId::e2007);
    registry->SetValue(ed.key, "Cheat", RegistryValue::String(folder));
    registry->SetValue(ed.key, "Zahl", RegistryValue::Dword(1));
    return folder;
  }
  // The texts of the 2007 edition's cheats by title, and its update records.
  std::map<std::string, std::string> Cheats2007(const std::string& folder) {
    std::map<std::string, std::string> out;
    // at() throws for a row without Titel or Text; where titles repeat, the later row's text wins.
    for (const auto& r : vaults.ReadTable(folder, "cheat"))
      out[r.at("Titel").AsString()] = r.at("Text").AsString();
    return out;
  }

  QTemporaryDir dir;
  hf::test::VaultFixture vaults{DiskFileSystem()};
  std::string program;
  std::shared_ptr<RegistryTree> registry = std::make_shared<RegistryTree>();
  AppContext context;
  NoProcesses processes;
  std::vector<std::pair<QWidget*, QString>> messages;
  std::vector<QString> questions;
};

TEST_F(UpdateRunsTest, MainWindowUpdateShowsTheCheckMarksOfTheEditionsDone) {
  std::string folder2001 = Install("2001", TableEdition::e2001);
  std::string folder2002 = Install("2002v2", TableEdition::e2002v2);
  std::string folder2007 = InstallContainer2007();
  TForm1 window(OpenIssueTables(program), browser::LinkSettings::Defaults(), program);
  // Controller over the main window alone, with no start dialog; it owns the installed panel the
  // checks below read.
  auto* controller = new TUpdateController(window, nullptr, context, DiskFileSystem(), processes);
  InstalledPanel& panel = controller->Panel();

  // The main window's probes: the folder of the edition probed last, "No" for the absent ones.
  EXPECT_EQ(window.Edit3()->text().toStdString(), folder2007);
  for (const Edition& e : Editions()) {
    bool installed =
        e.id == EditionId::e2001 || e.id == EditionId::e2002v2 || e.id == EditionId::e2007;
    EXPECT_EQ(panel.ResultLabel(e.id)->text(), installed ? "Yes" : "No") << e.cliName;
    EXPECT_TRUE(panel.CheckMark(e.id)->isHidden());
  }
  EXPECT_TRUE(panel.SuccessLabel()->isHidden());
  // Taken before the run, so the size can be compared once the check marks show.
  const QSize panelSize = panel.sizeHint();

  window.UpdateButton()->click();

  // The running 2002 program is named in the question and ended after the "Yes".
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_NE(questions[0].indexOf(QStringLiteral("Hfb2002.exe")), -1);
  EXPECT_EQ(processes.ended, (std::vector<int64_t>{77}));
  EXPECT_FALSE(panel.SuccessLabel()->isHidden());
  EXPECT_EQ(panel.SuccessLabel()->text(), " Succsessful ");
  for (const Edition& e : Editions()) {
    bool done = e.id == EditionId::e2001 || e.id == EditionId::e2002v2 || e.id == EditionId::e2007;
    EXPECT_EQ(panel.CheckMark(e.id)->isHidden(), !done) << e.cliName;
  }
  // Regression: the marks took space only once shown, so the update page's groups moved and its
  // texts wrapped anew when the run ended. Their space is kept from the start.
  EXPECT_EQ(panel.sizeHint(), panelSize);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(window.ProgressBar1()->value(), window.ProgressBar1()->maximum());
  // The lists are open again on their first entries.
  EXPECT_EQ(window.IssueCounts(), (std::array<int64_t, 3>{2, 1, 1}));
  EXPECT_EQ(window.Table(IssuePage::PcCheats).Current(), 0);

  hf::test::StageFixture fx(DiskFileSystem());
  EXPECT_EQ(fx.Read(folder2001 + "new.mti").size(), 2u);
  auto cheats = fx.Read(folder2002 + "cheat.mti");
  ASSERT_EQ(cheats.size(), 2u);
  EXPECT_EQ(cheats[0].at("Text").AsString(), "alpha new");
  EXPECT_EQ(cheats[0].at("FDate").AsFloat(), 39722);
  EXPECT_EQ(fx.Read(folder2002 + "konsole.mti").at(0).at("System").AsString(), "Wii");
  EXPECT_EQ(Cheats2007(folder2007),
            (std::map<std::string, std::string>{{"Alpha", "alpha new"}, {"Beta", "beta"}}));
  // The container gains one update record for the run.
  EXPECT_EQ(vaults.ReadTable(folder2007, "update").size(), 1u);
  // Edit3 says where the last edition's backup went.
  EXPECT_NE(window.Edit3()->text().indexOf(QStringLiteral("hintfolio-backup-")), -1);
}

TEST_F(UpdateRunsTest, AnUnreadableRegistryIsNamedWhenTheUpdateStarts) {
  // Set before the controller is built; the box must quote this text as it stands.
  context.registryError = "/p/system.reg:3: unterminated string";
  TForm1 window(OpenIssueTables(program), browser::LinkSettings::Defaults(), program);
  new TUpdateController(window, nullptr, context, DiskFileSystem(), processes);
  window.UpdateButton()->click();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].second.contains("/p/system.reg:3: unterminated string"));
}

// Regression: after a table could not be written, the error box was right, but the page behind
// it showed " Succsessful " and a full bar from before, and both stayed.
TEST_F(UpdateRunsTest, AFailedRunShowsWhereItStoppedAndNoSuccess) {
  Install("2002v2", TableEdition::e2002v2);
  // Unarmed at first, so the first run goes through the wrapper and succeeds.
  FaultInjectingFileSystem files(DiskFileSystem());
  TForm1 window(OpenIssueTables(program), browser::LinkSettings::Defaults(), program);
  auto* controller = new TUpdateController(window, nullptr, context, files, processes);
  InstalledPanel& panel = controller->Panel();
  window.UpdateButton()->click();  // a run that succeeds: the success label and a full bar
  ASSERT_FALSE(panel.SuccessLabel()->isHidden());
  ASSERT_EQ(window.ProgressBar1()->value(), window.ProgressBar1()->maximum());

  QString reported;
  // Replaces SetUp's handler: only the critical box's text is kept, and everything is answered Yes
  // so the running program is still ended.
  Seams().message = [&](QWidget*, QMessageBox::Icon icon, const QString&, const QString& text,
                        QMessageBox::StandardButtons) {
    if (icon == QMessageBox::Critical) reported = text;
    return QMessageBox::Yes;
  };
  // The third write the second run makes fails, and Fired confirms it was reached.
  files.FailWriteAt(3);
  window.UpdateButton()->click();
  ASSERT_TRUE(files.Fired());
  EXPECT_FALSE(reported.isEmpty());
  EXPECT_TRUE(panel.SuccessLabel()->isHidden());
  EXPECT_FALSE(panel.FailureLabel()->isHidden());
  EXPECT_TRUE(panel.CheckMark(EditionId::e2002v2)->isHidden());
  // A bar below its maximum shows how far the run got, in place of the full bar left from the run
  // before.
  EXPECT_LT(window.ProgressBar1()->value(), window.ProgressBar1()->maximum());
  EXPECT_TRUE(window.Edit3()->text().startsWith("Stopped: "))
      << window.Edit3()->text().toStdString();
}

// The start dialog's direct update updates every installed edition, shows its message with the
// dialog as parent, closes the dialog and then opens the issue's uninstaller.
TEST_F(UpdateRunsTest, DirectUpdateEndsWithItsMessageAndStartsTheIssuesUninstallerWhenThereIsOne) {
  std::string folder = Install("2002v1", TableEdition::e2002v1);
  std::string folder2007 = InstallContainer2007();
  TForm4 startDialog(context);
  TForm1 window(OpenIssueTables(program), browser::LinkSettings::Defaults(), program);
  startDialog.SetMainWindow(&window);
  new TUpdateController(window, &startDialog, context, DiskFileSystem(), processes);
  RecordingShell shell;
  // While this lives, shell opens go to the recording shell rather than the desktop.
  ShellOverride shellInUse(shell);
  const QString uninstaller = QDir(QString::fromStdString(program)).filePath("uninstal.exe");
  // Creating the file empty is enough for it to count as present.
  QFile(uninstaller).open(QIODevice::WriteOnly);
  startDialog.show();
  bool closed = false;
  QObject::connect(&startDialog, &TForm4::Closed, [&] { closed = true; });
  ASSERT_TRUE(startDialog.DirectUpdateButton->isVisible());

  startDialog.DirectUpdateButton->click();

  EXPECT_FALSE(startDialog.ProgressBar1->isHidden());
  ASSERT_EQ(messages.size(), 1u);
  // Exactly one box, the done message, parented to the start dialog; no question or error was
  // shown along the way.
  EXPECT_EQ(messages[0].first, &startDialog);
  EXPECT_EQ(messages[0].second, QString::fromLatin1(update::kDirectUpdateDone));
  EXPECT_TRUE(closed);
  ASSERT_EQ(shell.opened.size(), 1u);
  EXPECT_EQ(shell.opened[0], uninstaller.toStdString());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  hf::test::StageFixture fx(DiskFileSystem());
  EXPECT_EQ(fx.Read(folder + "cheat.mti").size(), 2u);
  EXPECT_EQ(fx.Read(folder + "walk.mti").size(), 1u);
  EXPECT_EQ(Cheats2007(folder2007),
            (std::map<std::string, std::string>{{"Alpha", "alpha new"}, {"Beta", "beta"}}));
  auto walks = vaults.ReadTable(folder2007, "walk");
  ASSERT_EQ(walks.size(), 1u);
  EXPECT_EQ(walks[0].at("Titel").AsString(), "Walk");
}

// Regression: the uninstaller was handed to the desktop even when the issue has none.
TEST_F(UpdateRunsTest, DirectUpdateWithoutAnUninstallerStartsNothing) {
  // No uninstal.exe is created in the issue folder here, so the shell must be handed nothing.
  Install("2002v1", TableEdition::e2002v1);
  TForm4 startDialog(context);
  TForm1 window(OpenIssueTables(program), browser::LinkSettings::Defaults(), program);
  startDialog.SetMainWindow(&window);
  new TUpdateController(window, &startDialog, context, DiskFileSystem(), processes);
  RecordingShell shell;
  ShellOverride shellInUse(shell);
  startDialog.DirectUpdateButton->click();
  EXPECT_TRUE(shell.opened.empty());
}

}  // namespace
}  // namespace hf::app
