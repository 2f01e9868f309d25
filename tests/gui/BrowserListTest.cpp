// The issue pages: typing search, reset, status bar, deleting, save, print and copy.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <fstream>
#include <sstream>

#include "BrowserGuiSupport.h"
#include "browser/RtfWriter.h"
#include "browser/TextExport.h"

namespace hf::app {
namespace {

using namespace testing;

// Each test gets a new temporary program folder and a shown window. TearDown resets the seams, so
// answers a test installs do not reach the next one.
class BrowserListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    window_ = MakeMainWindow(dir_.path().toStdString());
    window_->show();
  }
  void TearDown() override { ResetSeams(); }

  template <typename T>
  T* Child(const char* name) {
    // A missing child fails the test but still returns null to the caller.
    T* c = window_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  QString Panel(int i) {
    // The label is used without a null check, so a wrong index crashes the test.
    return window_->findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(i))->text();
  }
  int Row(const char* grid) { return Child<QTableView>(grid)->currentIndex().row(); }
  // This returns the cell text and writes the cell's centre, in viewport coordinates, for mouse
  // clicks.
  QString CellAt(const char* grid, int row, int column, QPoint* at) {
    auto* g = Child<QTableView>(grid);
    *at = g->visualRect(g->model()->index(row, column)).center();
    return g->model()->index(row, column).data().toString();
  }
  static std::string ReadAll(const QString& path) {
    // Binary mode lets line endings be compared as written.
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  QTemporaryDir dir_;
  std::unique_ptr<TForm1> window_;
};

TEST_F(BrowserListTest, TypingSearchFollowsTitlesInAnyCaseAndKeepsItsPlaceOnAMiss) {
  auto* edit = Child<QLineEdit>("Edit1");
  // The search matches title prefixes without regard to case, so "bOLT r" lands on "Bolt Runner"
  // in row 1.
  QTest::keyClicks(edit, "bOLT r");
  EXPECT_EQ(Row("DBGrid1"), 1);
  EXPECT_EQ(Child<QTextEdit>("DBRichEdit1")->toPlainText(), "Bolt text");
  QTest::keyClicks(edit, "unner ii");
  EXPECT_EQ(Row("DBGrid1"), 2);
  EXPECT_FALSE(edit->property("noMatch").toBool());
  const QColor normal = edit->palette().color(QPalette::Base);
  QTest::keyClicks(edit, "x");  // no title continues with this: the selection stays, the box marked
  EXPECT_EQ(Row("DBGrid1"), 2);
  EXPECT_EQ(Child<QTextEdit>("DBRichEdit1")->toPlainText(), "Bolt two text");
  EXPECT_EQ(edit->text(), "bOLT runner iix");
  EXPECT_TRUE(edit->property("noMatch").toBool());
  EXPECT_NE(edit->palette().color(QPalette::Base), normal);
  // Removing the "x" leaves a text that matches again.
  QTest::keyClick(edit, Qt::Key_Backspace);  // a match again: the mark goes
  EXPECT_FALSE(edit->property("noMatch").toBool());
  EXPECT_EQ(edit->palette().color(QPalette::Base), normal);
}

TEST_F(BrowserListTest, WindowsCodePageTextIsShownCorrectly) {
  // The grid row holds Windows-1252 bytes. Both the search and the displayed text must use the
  // decoded title and memo.
  Child<QLineEdit>("Edit1")->setText(
      QString::fromUtf8("caf\xC3\xA9"));  // typed text is a change too
  EXPECT_EQ(Row("DBGrid1"), 3);
  auto* grid = Child<QTableView>("DBGrid1");
  EXPECT_EQ(grid->model()->index(3, 0).data().toString(),
            QString::fromUtf8("Caf\xC3\xA9 Tycoon \xE2\x82\xAC"));
  EXPECT_EQ(Child<QTextEdit>("DBRichEdit1")->toPlainText(),
            QString::fromUtf8("Money: type \xC3\x9F\xC3\xA4"));
}

TEST_F(BrowserListTest, ResetButtonGoesToTheFirstEntryAndEmptiesTheBox) {
  window_->ShowPage(TForm1::kWalkPage);
  auto* edit = Child<QLineEdit>("Edit2");
  // "frost" selects the third walkthrough, so the reset has somewhere to move from.
  QTest::keyClicks(edit, "frost");
  EXPECT_EQ(Row("DBGrid2"), 2);
  Child<QToolButton>("WalkReset")->click();
  EXPECT_EQ(Row("DBGrid2"), 0);
  EXPECT_EQ(edit->text(), "");
  EXPECT_EQ(Child<QTextEdit>("DBRichEdit2")->toPlainText(), "Walk 1\nWalk 1b");
}

TEST_F(BrowserListTest, StatusBarFollowsClicksAndKeysPerGrid) {
  QPoint at;
  // PC grid, click: all three panels.
  const QString title = CellAt("DBGrid1", 1, 0, &at);
  // A click on row 1 reports its title, its position out of five, and the PC system.
  QTest::mouseClick(Child<QTableView>("DBGrid1")->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(Panel(2), title);
  EXPECT_EQ(Panel(0), "Cheat 2 / 5");
  EXPECT_EQ(Panel(1), "System: PC-Cheat");

  // Walkthrough grid: a click sets panel 1, the down arrow moves panels 0 and 2 only.
  window_->ShowPage(TForm1::kWalkPage);
  auto* walk = Child<QTableView>("DBGrid2");
  CellAt("DBGrid2", 0, 0, &at);
  QTest::mouseClick(walk->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(Panel(1), "System: PC-Walk");
  // Overwriting panel 1 shows whether the key path leaves it alone.
  Child<QLabel>("StatusPanel1")->setText("kept");
  QTest::keyPress(walk, Qt::Key_Down);
  EXPECT_EQ(Panel(0), "Cheat 1 / 3");  // a key press reports before the grid moves
  QTest::keyRelease(walk, Qt::Key_Down);
  EXPECT_EQ(Panel(0), "Cheat 2 / 3");  // the release reports the record the key moved to
  EXPECT_EQ(Panel(2), "Echo Valley");
  EXPECT_EQ(Panel(1), "kept");

  // Console grid: clicking the System column shows the system in panels 2 and 1.
  window_->ShowPage(TForm1::kConsolePage);
  CellAt("DBGrid3", 1, 1, &at);
  QTest::mouseClick(Child<QTableView>("DBGrid3")->viewport(), Qt::LeftButton, {}, at);
  // In the console grid, column 1 holds the system, so both panels show it.
  EXPECT_EQ(Panel(2), "X.Box 360");
  EXPECT_EQ(Panel(1), "System: X.Box 360");
  EXPECT_EQ(Panel(0), "Cheat 2 / 3");
  QTest::keyClick(Child<QTableView>("DBGrid3"), Qt::Key_Up);
  EXPECT_EQ(Panel(1), "System: Playstation");
  EXPECT_EQ(Panel(2), "Playstation");
}

TEST_F(BrowserListTest, CtrlDeleteAsksFirstAndDeletesOnlyWhenConfirmed) {
  QString asked;
  QMessageBox::StandardButton answer = QMessageBox::Cancel;
  // The seam records the question and answers with whatever answer holds at the time, Cancel first
  // and then Ok.
  Seams().message = [&](QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                        QMessageBox::StandardButtons) {
    asked = text;
    return answer;
  };
  auto* grid = Child<QTableView>("DBGrid1");
  grid->setFocus();
  QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(asked, "Delete record?\n\nAlpha Centurion");
  EXPECT_EQ(window_->IssueCounts()[0], 5);
  answer = QMessageBox::Ok;
  QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
  // Only the confirmed press deletes. The grid, its count and the memo all move on to the next
  // entry.
  EXPECT_EQ(window_->IssueCounts()[0], 4);
  EXPECT_EQ(grid->model()->rowCount(), 4);
  EXPECT_EQ(grid->model()->index(0, 0).data().toString(), "Bolt Runner");
  EXPECT_EQ(Child<QTextEdit>("DBRichEdit1")->toPlainText(), "Bolt text");
}

TEST_F(BrowserListTest, EmptyTableShowsNothingAndCountsZero) {
  // An empty PC table: typing and arrow keys must change nothing and leave the status panel empty.
  auto w = MakeMainWindow(dir_.path().toStdString(), {});
  w->show();
  EXPECT_EQ(w->IssueCounts()[0], 0);
  EXPECT_EQ(w->findChild<QTableView*>("DBGrid1")->model()->rowCount(), 0);
  EXPECT_EQ(w->findChild<QTextEdit*>("DBRichEdit1")->toPlainText(), "");
  QTest::keyClicks(w->findChild<QLineEdit*>("Edit1"), "a");
  QTest::keyClick(w->findChild<QTableView*>("DBGrid1"), Qt::Key_Down);
  EXPECT_EQ(w->findChild<QLabel*>("StatusPanel0")->text(), "");
}

// Regression: a ".txt" file received Rich Text markup, which a text editor shows as code.
TEST_F(BrowserListTest, SaveWritesPlainTextOrRichTextAsTheFileNameAsks) {
  window_->ShowPage(TForm1::kWalkPage);
  QString proposed, filter, target;
  // The seam captures the proposed name and filter and answers with target, so one test can try
  // several file names.
  Seams().askSaveFile = [&](QWidget*, const QString& name, const QString& f, const QString&) {
    proposed = name;
    filter = f;
    return target;
  };
  auto* save = Child<QPushButton>("WalkSave");
  EXPECT_EQ(save->text(), "-[  Save Walk ]-");
  // The expected text is the entry's lines, a spacer, a rule of 27 underscores, a spacer, the
  // credit line, the product site and the rule again.
  const std::vector<std::string> expected = {"Walk 1",
                                             "Walk 1b",
                                             " ",
                                             std::string(27, '_'),
                                             " ",
                                             "Taken from Hintfolio",
                                             window_->links().productSite,
                                             std::string(27, '_')};
  target = dir_.filePath("Crystal Caves guide");  // typed without an extension: ".txt"
  save->click();
  save->click();  // twice to the same name: replaced, the footer once
  // The dialog starts in the documents folder, with the title as the name.
  EXPECT_EQ(proposed, QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                          .filePath("Crystal Caves"));
  EXPECT_EQ(filter, "Textfiles (txt) (*.txt);;Rich Text (*.rtf)");
  std::string plain;
  // Each line ends with "\n", the last one included.
  for (const std::string& line : expected) plain += line + "\n";
  EXPECT_EQ(ReadAll(target + ".txt"), plain);

  // An uppercase ".RTF" still selects rich text.
  target = dir_.filePath("guide.RTF");
  save->click();
  EXPECT_EQ(ReadAll(target), browser::RtfFromLines(expected));
}

TEST_F(BrowserListTest, CancelledDialogsWriteAndPrintNothing) {
  // An empty name and a false answer stand for cancelled dialogs.
  Seams().askSaveFile = [](QWidget*, const QString&, const QString&, const QString&) {
    return QString();
  };
  Seams().askPrint = [](QWidget*, QPrinter&) { return false; };
  Child<QPushButton>("PcSave")->click();
  Child<QPushButton>("PcPrint")->click();
  EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::Files).isEmpty());
  EXPECT_EQ(Child<QTextEdit>("DBRichEdit4")->toPlainText(), "");  // nothing composed either
}

TEST_F(BrowserListTest, SaveToAnUnwritablePlaceReportsTheError) {
  QString reported;
  Seams().askSaveFile = [&](QWidget*, const QString&, const QString&, const QString&) {
    // A folder that does not exist makes the write fail.
    return dir_.filePath("no-such-folder/x.txt");
  };
  Seams().message = [&](QWidget*, QMessageBox::Icon icon, const QString&, const QString& text,
                        QMessageBox::StandardButtons) {
    EXPECT_EQ(icon, QMessageBox::Critical);
    reported = text;
    return QMessageBox::Ok;
  };
  Child<QPushButton>("PcSave")->click();
  EXPECT_TRUE(reported.contains("no-such-folder")) << reported.toStdString();
}

TEST_F(BrowserListTest, PrintComposesTheEntryWithTheFooterOnThePrinter) {
  // The check needs pdftotext, since the printed PDF is only checked through its extracted text.
  if (QProcess::execute("sh", {"-c", "command -v pdftotext >/dev/null"}) != 0)
    GTEST_SKIP() << "pdftotext is not installed";
  const QString pdf = dir_.filePath("print.pdf");
  // The seam sends the printer to a PDF file in place of a dialog.
  Seams().askPrint = [&](QWidget*, QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    return true;
  };
  window_->ShowPage(TForm1::kConsolePage);
  Child<QPushButton>("ConsolePrint")->click();
  ASSERT_EQ(QProcess::execute("pdftotext", {"-layout", pdf, dir_.filePath("print.txt")}), 0);
  const std::string text = ReadAll(dir_.filePath("print.txt"));
  // The title is the first line, then the entry's text.
  EXPECT_EQ(text.substr(text.find_first_not_of(" \n"), 10), "Neon Rally") << text;
  EXPECT_LT(text.find("Neon Rally"), text.find("Console 1")) << text;
  EXPECT_NE(text.find("Taken from Hintfolio"), std::string::npos) << text;
  EXPECT_NE(text.find(window_->links().productSite), std::string::npos) << text;
}

TEST_F(BrowserListTest, ContextMenuCopiesOnlyASelection) {
  auto* view = Child<QTextEdit>("DBRichEdit1");
  auto actions = view->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->text(), "copy");
  EXPECT_EQ(actions[1]->text(), "Select all");
  QApplication::clipboard()->setText("before");
  // With no selection, copy must leave the clipboard untouched.
  actions[0]->trigger();  // nothing selected
  EXPECT_EQ(QApplication::clipboard()->text(), "before");
  actions[1]->trigger();
  actions[0]->trigger();
  // Line breaks in the memo come back as a plain "\n".
  EXPECT_EQ(QApplication::clipboard()->text(), "Alpha text line 1\nline 2");
  EXPECT_TRUE(view->isReadOnly());
}

}  // namespace
}  // namespace hf::app
