// Saves pictures of the windows for a person to look at, when HF_SCREENSHOT_DIR names a folder
// (run under xvfb-run with QT_QPA_PLATFORM=xcb for real fonts). Skipped otherwise.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "GuiTestSupport.h"
#include "app/AboutWindow.h"
#include "app/CreditsWindow.h"
#include "app/IssueChoice.h"
#include "app/IssueOpening.h"
#include "app/StartDialog.h"
#include "browser/IssueTables.h"

namespace hf::app {
namespace {

TEST(Screenshot, StartDialogAboutAndCredits) {
  QString dir = qEnvironmentVariable("HF_SCREENSHOT_DIR");
  // Runs only when a target folder is given. Otherwise the test reports itself skipped.
  if (dir.isEmpty()) GTEST_SKIP() << "HF_SCREENSHOT_DIR is not set";
  auto registry = std::make_shared<RegistryTree>();
  AppContext none = test::ContextWith(registry);
  TForm4 empty(none);
  // Fixed counts, so each run yields the same picture.
  empty.SetCounts(412, 97, 238);
  empty.show();
  QApplication::processEvents();
  // grab renders the widget into a pixmap. save returns false if the file cannot be written, which
  // fails the test.
  ASSERT_TRUE(empty.grab().save(QDir(dir).filePath("start-none.png")));

  // Marks the 2008 edition as installed, which changes what the next start dialog shows.
  registry->SetValue("SOFTWARE\\hintfolio\\Base2008", "Zahl", RegistryValue::Dword(1));
  TForm4 found(test::ContextWith(registry));
  found.SetCounts(412, 97, 238);
  found.show();
  QApplication::processEvents();
  ASSERT_TRUE(found.grab().save(QDir(dir).filePath("start-found.png")));

  auto main = testing::MakeMainWindow("/nonexistent");
  main->show();
  QApplication::processEvents();
  ASSERT_TRUE(main->grab().save(QDir(dir).filePath("main.png")));
  // As maximised: the whole screen (a bare X server has no window manager to maximise it).
  main->resize(main->screen()->availableGeometry().size());
  // Twenty 20 ms waits let the resize and repaint finish before grabbing.
  for (int i = 0; i < 20; ++i) QTest::qWait(20);
  ASSERT_TRUE(main->grab().save(QDir(dir).filePath("main-maximized.png")));
  main->showNormal();

  IssueChoiceDialog choice(
      QStringLiteral("/home/user/.local/share/hintfolio/issue"),
      QStringLiteral("File not found: /home/user/.local/share/hintfolio/issue/News.mti"),
      QStringLiteral("/usr/share/hintfolio/issue"));
  choice.show();
  QApplication::processEvents();
  ASSERT_TRUE(choice.grab().save(QDir(dir).filePath("first-run.png")));
  // The start dialog over real issue tables, as the program puts them together.
  QTemporaryDir issue;
  browser::WriteIssueTable(DiskFileSystem(), issue.path().toStdString(),
                           browser::IssuePage::PcCheats, testing::PcEntries());
  browser::WriteIssueTable(DiskFileSystem(), issue.path().toStdString(),
                           browser::IssuePage::Walkthroughs, testing::WalkEntries());
  browser::WriteIssueTable(DiskFileSystem(), issue.path().toStdString(),
                           browser::IssuePage::Console, testing::ConsoleEntries());
  AppContext real = test::ContextWith(registry);
  TForm1 realMain(OpenIssueTables(issue.path().toStdString()), real.links,
                  issue.path().toStdString());
  TForm4 realStart(real);
  realStart.SetMainWindow(&realMain);
  realStart.show();
  QApplication::processEvents();
  // The PC table holds five entries. The first count label shows them once the main window is
  // attached and the dialog is shown.
  EXPECT_EQ(realStart.CountLabels[0]->text(), "5");
  ASSERT_TRUE(realStart.grab().save(QDir(dir).filePath("start-real.png")));

  TForm2 about(Settings::Defaults());
  about.show();
  QApplication::processEvents();
  ASSERT_TRUE(about.grab().save(QDir(dir).filePath("about.png")));
  TForm3 credits;
  credits.show();
  QApplication::processEvents();
  ASSERT_TRUE(credits.grab().save(QDir(dir).filePath("credits.png")));
}

}  // namespace
}  // namespace hf::app
