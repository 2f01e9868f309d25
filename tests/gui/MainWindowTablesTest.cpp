// The main window over real issue tables in a program folder.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <map>

#include "BrowserGuiSupport.h"
#include "app/AppConst.h"
#include "app/IssueOpening.h"
#include "browser/IssueTables.h"

namespace hf::app {
namespace {

using namespace testing;
using browser::IssuePage;

// Three real issue tables are written into a temporary folder and opened in the main window, which
// is then checked for listing, case-blind search, Ctrl+Delete, and closing and reopening while the
// tables are rewritten on disk.
TEST(MainWindowTablesTest, ListsSearchesAndDeletesInTheProgramFoldersTables) {
  App();
  QTemporaryDir dir;
  const std::string folder = dir.path().toStdString();
  std::vector<browser::IssueEntry> pc;
  // The zero-padded numbers keep text order equal to number order, so "Quorvax 299" lands at row
  // 299.
  for (int i = 0; i < 300; ++i) {
    char title[32];
    std::snprintf(title, sizeof title, "Quorvax %03d", i);
    pc.push_back({title, "text " + std::to_string(i), "", ""});
  }
  // This title is written as single bytes; it must read back as the UTF-8 title checked at row
  // 300.
  pc.push_back({"\xC4rger Tunnels", "\xDF \x80", "", ""});  // sorts after the ASCII titles
  browser::WriteIssueTable(DiskFileSystem(), folder, IssuePage::PcCheats, pc);
  browser::WriteIssueTable(DiskFileSystem(), folder, IssuePage::Walkthroughs, WalkEntries());
  browser::WriteIssueTable(DiskFileSystem(), folder, IssuePage::Console, ConsoleEntries());

  // Every message box answers Ok at once, so no dialog can block the test.
  Seams().message = [](QWidget*, QMessageBox::Icon, const QString&, const QString&,
                       QMessageBox::StandardButtons) { return QMessageBox::Ok; };
  {
    // The braces end the window before the table is opened again further down.
    TForm1 window(OpenIssueTables(folder), browser::LinkSettings::Defaults(), folder);
    window.show();
    // The 301 is the 300 numbered entries plus the one non-ASCII title.
    EXPECT_EQ(window.IssueCounts(), (std::array<int64_t, 3>{301, 3, 3}));
    auto* grid = window.findChild<QTableView*>("DBGrid1");
    auto* view = window.findChild<QTextEdit*>("DBRichEdit1");
    EXPECT_EQ(grid->model()->index(299, 0).data().toString(), "Quorvax 299");
    EXPECT_EQ(grid->model()->index(300, 0).data().toString(),
              QString::fromUtf8("\xC3\x84rger Tunnels"));
    EXPECT_EQ(grid->currentIndex().row(), 0);  // reading far rows left the first entry current

    // Typed in upper case, the search still lands on row 250, the first title beginning "Quorvax
    // 25" and ahead of 251 to 259, so the match ignores case and takes the first prefix.
    QTest::keyClicks(window.findChild<QLineEdit*>("Edit1"), "QUORVAX 25");
    EXPECT_EQ(grid->currentIndex().row(), 250);
    EXPECT_EQ(view->toPlainText(), "text 250");
    // Ctrl+Delete removes the current entry, and the entry after it, "text 251", is shown next.
    QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(window.IssueCounts()[0], 300);
    EXPECT_EQ(view->toPlainText(), "text 251");

    // While the update writes the tables the window holds none of them; then it reads them anew.
    window.CloseIssueTables();
    EXPECT_EQ(grid->model()->rowCount(), 0);
    EXPECT_EQ(view->toPlainText(), "");
    // The table is rewritten on disk while the window holds none, so reopening must show only this
    // one entry.
    browser::WriteIssueTable(DiskFileSystem(), folder, IssuePage::PcCheats,
                             {{"Zentor Depths", "new text", "", ""}});
    window.ReopenIssueTables();
    EXPECT_EQ(grid->model()->rowCount(), 1);
    EXPECT_EQ(view->toPlainText(), "new text");
    window.CloseIssueTables();
    // Writing the 301 entries again undoes the first delete, so the 300 read back at the end comes
    // from the second delete alone.
    browser::WriteIssueTable(DiskFileSystem(), folder, IssuePage::PcCheats, pc);
    window.ReopenIssueTables();
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(grid->currentIndex().row(), 1);
    QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(window.IssueCounts()[0], 300);
  }
  auto reopened = browser::OpenIssueTable(DiskFileSystem(), folder, IssuePage::PcCheats,
                                          browser::IssueAccess::Read);
  EXPECT_EQ(reopened->Count(), 300);
  ResetSeams();
}

// Regression: an issue the user cannot write could not be opened at all. It opens for reading, and
// Ctrl+Delete explains that it cannot be changed instead of offering to delete.
TEST(MainWindowTablesTest, AnIssueThatCannotBeWrittenIsReadAndCtrlDeleteSaysWhy) {
  App();
  MemoryFileSystem fs;
  const std::string folder = "/installed";
  browser::WriteIssueTable(fs, folder, IssuePage::PcCheats,
                           {{"Quorvax", "q", "", ""}, {"Zentor", "z", "", ""}});
  browser::WriteIssueTable(fs, folder, IssuePage::Walkthroughs, WalkEntries());
  browser::WriteIssueTable(fs, folder, IssuePage::Console, ConsoleEntries());
  // Each file is made read-only and its bytes kept, so the end can prove that neither opening nor
  // closing wrote to them.
  std::map<std::string, std::vector<uint8_t>> before;
  for (const std::string& name : fs.List(folder)) {
    fs.SetReadOnly(folder + "/" + name, true);
    before[name] = fs.Contents(folder + "/" + name);
  }
  std::vector<QString> said;
  Seams().message = [&said](QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                            QMessageBox::StandardButtons) {
    said.push_back(text);
    return QMessageBox::Ok;
  };
  {
    TForm1 window(OpenIssueTables(folder, fs), browser::LinkSettings::Defaults(), folder);
    window.show();
    EXPECT_EQ(window.IssueCounts(), (std::array<int64_t, 3>{2, 3, 3}));
    // Ctrl+Delete must bring up kIssueReadOnly once and nothing else, such as a delete question,
    // and the count must stay 2.
    QTest::keyClick(window.findChild<QTableView*>("DBGrid1"), Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(said, std::vector<QString>{QString::fromUtf8(kIssueReadOnly)});
    EXPECT_EQ(window.IssueCounts()[0], 2);
  }
  // Byte-for-byte equality shows the read-only issue came through the whole session unchanged.
  for (const auto& [name, bytes] : before)
    EXPECT_EQ(fs.Contents(folder + "/" + name), bytes) << name;
  ResetSeams();
}

}  // namespace
}  // namespace hf::app
