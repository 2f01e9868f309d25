// The main window: its frame, navigation, pages and the buttons that open addresses.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTextEdit>

#include "BrowserGuiSupport.h"

namespace hf::app {
namespace {

using namespace testing;

QPushButton* ButtonCaptioned(QWidget* root, const QString& caption) {
  for (QPushButton* b : root->findChildren<QPushButton*>())
    if (b->text() == caption) return b;
  return nullptr;
}

QString Panel(TForm1& w, int i) {
  return w.findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(i))->text();
}

TEST(MainWindowTest, OpensOnThePcCheatPageWithTheFirstEntryAndAnEmptyBar) {
  auto w = MakeMainWindow("/nonexistent");
  w->show();
  EXPECT_EQ(w->windowTitle(), " Hintfolio 10.2008");
  EXPECT_EQ(w->size(), QSize(797, 565));
  EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(w->findChild<QLabel*>("Label16")->text(), "Hintfolio 10/2008");
  EXPECT_EQ(w->CurrentPage(), TForm1::kPcPage);
  auto* grid = w->findChild<QTableView*>("DBGrid1");
  EXPECT_EQ(grid->currentIndex().row(), 0);
  EXPECT_EQ(w->findChild<QTextEdit*>("DBRichEdit1")->toPlainText(), "Alpha text line 1\nline 2");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Panel(*w, i), "");
  EXPECT_EQ(grid->model()->headerData(0, Qt::Horizontal).toString(), "PC Cheat Title");
  EXPECT_EQ(grid->columnWidth(0), 242);
  auto* console = w->findChild<QTableView*>("DBGrid3");
  EXPECT_EQ(console->model()->headerData(1, Qt::Horizontal).toString(), "System");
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
  auto* nav = w->findChild<QWidget*>("Navigation");
  auto* grid = w->findChild<QTableView*>("DBGrid1");
  grid->setCurrentIndex(grid->model()->index(2, 0));  // the PC page keeps its entry meanwhile
  for (const Nav& n : kNav) {
    for (int i = 0; i < 3; ++i)
      w->findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(i))->setText("left over");
    auto* b = ButtonCaptioned(nav, n.caption);
    ASSERT_NE(b, nullptr) << n.caption.toStdString();
    EXPECT_EQ(b->toolTip(), n.hint);
    b->click();
    EXPECT_EQ(w->CurrentPage(), n.page) << n.caption.toStdString();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Panel(*w, i), "") << n.caption.toStdString();
  }
  EXPECT_EQ(ButtonCaptioned(nav, "-[ Exit ]-")->toolTip(), "Exit");
  EXPECT_EQ(grid->currentIndex().row(), 2);
  EXPECT_EQ(w->Table(browser::IssuePage::PcCheats).Current(), 2);
}

TEST(MainWindowTest, ExitButtonIsTheWayOut) {
  auto w = MakeMainWindow("/nonexistent");
  w->show();
  QTest::keyClick(w.get(), Qt::Key_Escape);
  EXPECT_TRUE(w->isVisible());
  ButtonCaptioned(w.get(), "-[ Exit ]-")->click();
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(w->result(), QDialog::Accepted);
}

TEST(MainWindowTest, SubmitOpensAMailWithTheChosenKindAsSubject) {
  auto w = MakeMainWindow("/nonexistent");
  UrlRecorder recorder;
  auto* combo = w->findChild<QComboBox*>("ComboBox1");
  ASSERT_EQ(combo->count(), 7);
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
  const QString address = QString::fromStdString(w->links().submissionAddress);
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
  for (const Case& c : cases) {
    recorder.urls.clear();
    auto* b = ButtonCaptioned(w->findChild<QWidget*>(c.page), c.caption);
    ASSERT_NE(b, nullptr) << c.caption.toStdString();
    b->click();
    ASSERT_EQ(recorder.urls.size(), 1u) << c.caption.toStdString();
    EXPECT_EQ(recorder.urls[0], QUrl(QString::fromStdString(c.address))) << c.caption.toStdString();
  }
  EXPECT_EQ(w->findChild<QWidget*>("CheatSites")->findChildren<QPushButton*>().size(), 11);
}

TEST(MainWindowTest, UpdateAndCreditsButtonsRunTheirHooks) {
  auto w = MakeMainWindow("/nonexistent");
  int updates = 0;
  QWidget* creditsOwner = nullptr;
  w->onUpdate = [&] { ++updates; };
  w->onCredits = [&](QWidget* owner) { creditsOwner = owner; };
  w->UpdateButton()->click();
  w->findChild<QPushButton*>("WalkCredits")->click();
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(creditsOwner, w.get());
  EXPECT_EQ(w->ProgressBar1()->maximum(), 100);
  EXPECT_TRUE(w->Edit3()->isReadOnly());
}

}  // namespace
}  // namespace hf::app
