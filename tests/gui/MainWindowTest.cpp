// The main window: its frame, navigation, pages and the buttons that open addresses.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include "BrowserGuiSupport.h"

namespace hf::app {
namespace {

using namespace testing;

// The button whose caption reads `caption` (its '&' marks only underline an Alt key).
QPushButton* ButtonCaptioned(QWidget* root, const QString& caption) {
  // The pattern captures the character after each '&', and the replace keeps that character while
  // dropping the mark. So "-[ E&xit ]-" compares as "-[ Exit ]-" and "Patch && Pixel" compares as
  // "Patch & Pixel". The exact comparison comes first, so a caller may also pass a caption with
  // its '&' marks still in it.
  static const QRegularExpression mark(QStringLiteral("&(.)"));
  for (QPushButton* b : root->findChildren<QPushButton*>())
    if (b->text() == caption || QString(b->text()).replace(mark, QStringLiteral("\\1")) == caption)
      return b;
  // Null when no button under `root` matches. Callers that go on to use the button check it with
  // ASSERT_NE first.
  return nullptr;
}

// Reads status label StatusPanel<i> under the window. The label must exist, since the lookup
// result is used without a check.
QString Panel(TForm1& w, int i) {
  return w.findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(i))->text();
}

TEST(MainWindowTest, OpensOnThePcCheatPageWithTheFirstEntryAndAnEmptyBar) {
  auto w = MakeMainWindow("/nonexistent");
  w->show();
  EXPECT_EQ(w->windowTitle(), " Hintfolio 10.2008");
  EXPECT_EQ(w->size(), QSize(797, 565));
  // No close button in the frame. Leaving the window goes through the Exit button or Ctrl+Q, as
  // the later tests show.
  EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(w->findChild<QLabel*>("Label16")->text(), "Hintfolio 10/2008");
  EXPECT_EQ(w->CurrentPage(), TForm1::kPcPage);
  auto* grid = w->findChild<QTableView*>("DBGrid1");
  EXPECT_EQ(grid->currentIndex().row(), 0);
  EXPECT_EQ(w->findChild<QTextEdit*>("DBRichEdit1")->toPlainText(), "Alpha text line 1\nline 2");
  // The bar has three panels, indexed 0 to 2, and all start empty.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Panel(*w, i), "");
  EXPECT_EQ(grid->model()->headerData(0, Qt::Horizontal).toString(), "PC Cheat Title");
  EXPECT_EQ(grid->columnWidth(0), 242);
  auto* console = w->findChild<QTableView*>("DBGrid3");
  EXPECT_EQ(console->model()->headerData(1, Qt::Horizontal).toString(), "System");
  // 171 and 96 are the console grid's starting widths. The resize test below relies on both.
  EXPECT_EQ(console->columnWidth(0), 171);
  EXPECT_EQ(console->columnWidth(1), 96);
}

TEST(MainWindowTest, NavigationStripShowsItsPagesAndClearsTheStatusBar) {
  auto w = MakeMainWindow("/nonexistent");
  w->show();
  struct Nav {
    QString caption, hint;
    int page;
  } const kNav[] = {{"-[ PC Walk ]-", "PC Walkthroughs", TForm1::kWalkPage},
                    {"-[ News ]-", "News", TForm1::kNewsPage},
                    {"-[ Links ]-", "Links", TForm1::kLinksPage},
                    {"-[ News ]-", "News", TForm1::kNewsPage},
                    {"-[ Console ]-", "Console Cheats", TForm1::kConsolePage},
                    {"-[ Update ]-", "Update your DataBase", TForm1::kUpdatePage},
                    {"-[ Info ]-", "Info", TForm1::kInfoPage},
                    {"-[ PC Cheats ]-", "PC-Cheats", TForm1::kPcPage}};
  // Buttons are looked up only under the Navigation widget, so a same-captioned button elsewhere
  // is never clicked. News is listed twice, which also covers returning to a page already visited.
  auto* nav = w->findChild<QWidget*>("Navigation");
  auto* grid = w->findChild<QTableView*>("DBGrid1");
  grid->setCurrentIndex(grid->model()->index(2, 0));  // the PC page keeps its entry meanwhile
  for (const Nav& n : kNav) {
    // The panels are filled on every round. An empty result at the check below then shows that the
    // click cleared them, not that they were never set.
    for (int i = 0; i < 3; ++i)
      w->findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(i))->setText("left over");
    auto* b = ButtonCaptioned(nav, n.caption);
    // Stops the test before a missing button would be dereferenced.
    ASSERT_NE(b, nullptr) << n.caption.toStdString();
    EXPECT_EQ(b->toolTip(), n.hint);
    b->click();
    EXPECT_EQ(w->CurrentPage(), n.page) << n.caption.toStdString();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Panel(*w, i), "") << n.caption.toStdString();
  }
  // Only Exit's hint is checked here. Clicking it would close the window.
  EXPECT_EQ(ButtonCaptioned(nav, "-[ Exit ]-")->toolTip(), "Exit");
  EXPECT_EQ(grid->currentIndex().row(), 2);
  EXPECT_EQ(w->Table(browser::IssuePage::PcCheats).Current(), 2);
}

// Regression: the window had a fixed size, so long console titles and system names were cut.
TEST(MainWindowTest, OpensAtItsFirstSizeAndGrowsTheListAndTextWithTheWindow) {
  auto w = MakeMainWindow("/nonexistent");
  w->show();
  EXPECT_TRUE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
  // The minimum equals the first size, so the window can grow but never shrink below 797x565.
  EXPECT_EQ(w->minimumSize(), QSize(797, 565));
  w->ShowPage(TForm1::kConsolePage);
  auto* grid = w->findChild<QTableView*>("DBGrid3");
  auto* text = w->findChild<QTextEdit*>("DBRichEdit5");
  auto* label16 = w->findChild<QLabel*>("Label16");
  const QSize gridAt = grid->size(), textAt = text->size();
  // Distance from the window's right edge to Label16's right edge. It must be unchanged after the
  // resize, which means the label stays anchored to the right side.
  const int rightGap = w->width() - label16->geometry().right();

  w->resize(1400, 900);
  // Lets the layout apply the resize before anything is measured.
  QApplication::processEvents();
  EXPECT_GT(grid->width(), gridAt.width());
  EXPECT_GT(grid->height(), gridAt.height());
  EXPECT_GT(text->width(), textAt.width());
  EXPECT_GT(text->height(), textAt.height());
  // All added width goes to the title column. For example, if the grid grows from 500 to 1103
  // pixels, column 0 becomes 171 + 603 = 774 and column 1 stays 96.
  EXPECT_EQ(grid->columnWidth(0), 171 + grid->width() - gridAt.width());  // titles get the room
  EXPECT_EQ(grid->columnWidth(1), 96);
  EXPECT_EQ(w->width() - label16->geometry().right(), rightGap);

  // A long system name widens its status panel instead of being cut.
  auto* panel = w->findChild<QLabel*>("StatusPanel1");
  panel->setText("System: Gameboy Advance SP Special Edition");
  QApplication::processEvents();
  // A width of at least the size hint means the whole system name fits.
  EXPECT_GE(panel->width(), panel->sizeHint().width());
}

TEST(MainWindowTest, KeyboardShortcutsReachTheirActions) {
  QTemporaryDir dir;
  auto w = MakeMainWindow(dir.path().toStdString());
  w->show();
  // Window-level shortcuts fire only in the active window, so it is activated before any key is
  // sent.
  QApplication::setActiveWindow(w.get());
  int saves = 0, prints = 0, abouts = 0;
  // The save dialog seam only counts calls. It answers with an empty name.
  Seams().askSaveFile = [&](QWidget*, const QString&, const QString&, const QString&) {
    ++saves;
    return QString();
  };
  // The print seam counts calls and answers false, as when the print dialog is declined.
  Seams().askPrint = [&](QWidget*, QPrinter&) {
    ++prints;
    return false;
  };
  // The About hook must get the main window as its owner.
  w->onAbout = [&](QWidget* owner) {
    EXPECT_EQ(owner, w.get());
    ++abouts;
  };
  auto* grid = w->findChild<QTableView*>("DBGrid1");
  grid->setFocus();
  // All three keys are sent to the grid. Each counter reaching exactly 1 shows each shortcut
  // reached its own action once.
  QTest::keyClick(grid, Qt::Key_S, Qt::ControlModifier);
  QTest::keyClick(grid, Qt::Key_P, Qt::ControlModifier);
  QTest::keyClick(grid, Qt::Key_F1);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(prints, 1);
  EXPECT_EQ(abouts, 1);

  // Ctrl+C in the list copies the entry's text; Ctrl+F goes to the search box.
  QApplication::clipboard()->clear();
  QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
  // Copy takes the current entry's text as plain text, the same first entry checked in the first
  // test.
  EXPECT_EQ(QApplication::clipboard()->text(), "Alpha text line 1\nline 2");
  QTest::keyClick(grid, Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(w->findChild<QLineEdit*>("Edit1")->hasFocus());

  // Alt and the underlined letter switch pages; the context menu shows the keys.
  grid->setFocus();
  // The Alt press does not switch pages at once, so qWaitFor polls for up to 2 seconds.
  QTest::keyClick(grid, Qt::Key_W, Qt::AltModifier);  // the button clicks itself shortly after
  EXPECT_TRUE(QTest::qWaitFor([&] { return w->CurrentPage() == TForm1::kWalkPage; }, 2000));
  // Sent to whichever widget holds focus after the page switch, since the grid may no longer be
  // the focus widget.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return w->CurrentPage() == TForm1::kLinksPage; }, 2000));
  // The Links page has no issue table, so Ctrl+S opens no save dialog and `saves` stays at 1.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);  // no issue page
  EXPECT_EQ(saves, 1);
  auto actions = w->findChild<QTextEdit*>("DBRichEdit1")->actions();
  // The text view carries exactly two actions, Copy then Select All. Copy's key is shown in its
  // context menu.
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->shortcut(), QKeySequence(QKeySequence::Copy));
  EXPECT_TRUE(actions[0]->isShortcutVisibleInContextMenu());
  EXPECT_EQ(actions[1]->shortcut(), QKeySequence(QKeySequence::SelectAll));

  // Ctrl+Q hides the window and accepts it, the same end result as the Exit button.
  QTest::keyClick(w.get(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(w->result(), QDialog::Accepted);
  // Restores the default seams. The lambdas above capture locals of this test, which die when it
  // returns.
  ResetSeams();
}

TEST(MainWindowTest, ExitButtonIsTheWayOut) {
  auto w = MakeMainWindow("/nonexistent");
  w->show();
  // Escape, which would reject a plain QDialog, leaves this window open.
  QTest::keyClick(w.get(), Qt::Key_Escape);
  EXPECT_TRUE(w->isVisible());
  ButtonCaptioned(w.get(), "-[ Exit ]-")->click();
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(w->result(), QDialog::Accepted);
}

TEST(MainWindowTest, SubmitOpensAMailWithTheChosenKindAsSubject) {
  auto w = MakeMainWindow("/nonexistent");
  // Collects, in order, each URL the window asks to open while the recorder lives.
  UrlRecorder recorder;
  auto* combo = w->findChild<QComboBox*>("ComboBox1");
  ASSERT_EQ(combo->count(), 7);
  // No kind is chosen at the start, so the first Submit click sends an empty subject.
  EXPECT_EQ(combo->currentIndex(), -1);
  EXPECT_EQ(combo->itemText(6), "Proposol for...");
  auto* submit = w->findChild<QPushButton*>("SubmitButton");
  EXPECT_EQ(submit->text(), "-[ Submit ]-");
  EXPECT_EQ(submit->toolTip(), "Submit Infos");
  submit->click();  // nothing chosen: empty subject
  combo->setCurrentIndex(combo->findText("Submit Tips"));
  submit->click();
  combo->setCurrentIndex(combo->findText("Proposol for..."));
  submit->click();
  w->findChild<QPushButton*>("SubmitLinkButton")->click();
  // The address is taken from the window's own link settings, so the test does not fix its value.
  const QString address = QString::fromStdString(w->links().submissionAddress);
  // Four clicks, four mails. The link button always uses its own fixed subject, "Submit a link..".
  ASSERT_EQ(recorder.urls.size(), 4u);
  EXPECT_EQ(recorder.urls[0].toString(), "mailto:" + address + "?subject=");
  EXPECT_EQ(recorder.urls[1].toString(), "mailto:" + address + "?subject=Submit Tips");
  EXPECT_EQ(recorder.urls[2].toString(), "mailto:" + address + "?subject=Proposol for...");
  EXPECT_EQ(recorder.urls[3].toString(), "mailto:" + address + "?subject=Submit a link..");
}

TEST(MainWindowTest, WebButtonsOpenTheirAddressSettings) {
  auto w = MakeMainWindow("/nonexistent");
  UrlRecorder recorder;
  const browser::LinkSettings& links = w->links();
  struct Case {
    QString page, caption;
    std::string address;
  } const cases[] = {
      {"UpdatePage", "-[ Server 1 ]-", links.downloadServer1},
      {"UpdatePage", "-[ Server 2 ]-", links.downloadServer2},
      {"NewsPage", "-[ Download Hintfolio-Database 2008 ]-", links.downloadServer1},
      {"InfoPage", "Subscribe", links.newsletter},
      {"InfoPage", "Forum", links.forum},
      {"LinksPage", "Hintfolio", links.productSite},
      {"LinksPage", "Hintfolio-Forum", links.forum},
      {"LinksPage", "Winsite", links.winsite},
      {"LinksPage", "Chip Online", links.chipOnline},
      {"LinksPage", QString::fromStdString(links.sisterSites[1].name),
       links.sisterSites[1].address},
      // "Patch & Pixel": a '&' of a setting is shown, so the caption doubles it
      {"LinksPage", QString::fromStdString(links.cheatSites[10].name).replace("&", "&&"),
       links.cheatSites[10].address},
  };
  // The list is cleared for each case, so exactly one URL must come from each click.
  for (const Case& c : cases) {
    recorder.urls.clear();
    // The search is limited to the named page because some captions repeat across pages: "Forum"
    // is on both the Info and Links pages.
    auto* b = ButtonCaptioned(w->findChild<QWidget*>(c.page), c.caption);
    ASSERT_NE(b, nullptr) << c.caption.toStdString();
    b->click();
    ASSERT_EQ(recorder.urls.size(), 1u) << c.caption.toStdString();
    EXPECT_EQ(recorder.urls[0], QUrl(QString::fromStdString(c.address))) << c.caption.toStdString();
  }
  // The cheat-site strip has eleven buttons. Index 10 used above is the last one.
  EXPECT_EQ(w->findChild<QWidget*>("CheatSites")->findChildren<QPushButton*>().size(), 11);
}

TEST(MainWindowTest, UpdateAndCreditsButtonsRunTheirHooks) {
  auto w = MakeMainWindow("/nonexistent");
  int updates = 0;
  QWidget* creditsOwner = nullptr;
  w->onUpdate = [&] { ++updates; };
  w->onCredits = [&](QWidget* owner) { creditsOwner = owner; };
  // The update and credits buttons only call their hooks. Credits passes the main window as owner.
  w->UpdateButton()->click();
  w->findChild<QPushButton*>("WalkCredits")->click();
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(creditsOwner, w.get());
  // The progress bar runs 0..100 like the start dialog's, and Edit3 accepts no typing.
  EXPECT_EQ(w->ProgressBar1()->maximum(), 100);
  EXPECT_TRUE(w->Edit3()->isReadOnly());
}

}  // namespace
}  // namespace hf::app
