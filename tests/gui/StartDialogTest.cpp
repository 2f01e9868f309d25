// The start dialog: captions, the direct-update offer and the note after the probes, the counts,
// entering the main window, the About window, the new-version page; the Credits window.
#include <gtest/gtest.h>

#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>

#include "GuiTestSupport.h"
#include "app/AboutWindow.h"
#include "app/CreditsWindow.h"
#include "app/SingleInstance.h"
#include "app/StartDialog.h"

namespace hf::app {
namespace {

// Every key given gets a DWORD value "Zahl" of 1. An empty list gives an empty registry.
std::shared_ptr<RegistryTree> RegistryWith(std::initializer_list<const char*> keys) {
  auto tree = std::make_shared<RegistryTree>();
  for (const char* key : keys) tree->SetValue(key, "Zahl", RegistryValue::Dword(1));
  return tree;
}

TEST(StartDialogTest, CaptionsAreExact) {
  AppContext ctx = test::ContextWith(RegistryWith({}));
  TForm4 dialog(ctx);
  EXPECT_EQ(dialog.windowTitle(), " Hintfolio 10.2008");
  EXPECT_EQ(dialog.size(), QSize(394, 286));
  // The dialog can be closed but neither minimised nor maximised.
  EXPECT_TRUE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(dialog.windowFlags() &
               (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(dialog.Frame->title(), "[ " + QString::fromStdString(ctx.links.productSite) + " ]");
  EXPECT_EQ(dialog.EnterButton->text(), "-[ Enter Hintfolio ]-");
  EXPECT_EQ(dialog.AboutButton->text(), "       -[ About ]-         ");
  EXPECT_EQ(dialog.DirectUpdateButton->text(), "-[ Direct Update ]-   ");
  EXPECT_EQ(dialog.NewVersionButton->text(),
            "       -[ New version of Hintfolio-DataBase 2008 ]-             ");
  QStringList captions;
  // The count labels are named Count..., so skipping them leaves only the three captions, in
  // creation order.
  for (QLabel* l : dialog.findChild<QGroupBox*>("CountPanel")->findChildren<QLabel*>()) {
    if (!l->objectName().startsWith("Count")) captions << l->text();
  }
  EXPECT_EQ(captions, (QStringList{"PC-Cheats", "Walkthroughs", "Console Cheats"}));
  EXPECT_EQ(dialog.ProgressBar1->minimum(), 0);
  EXPECT_EQ(dialog.ProgressBar1->maximum(), 100);
  // The progress bar and the registry note start hidden.
  EXPECT_TRUE(dialog.ProgressBar1->isHidden());
  EXPECT_TRUE(dialog.RegistryNote->isHidden());
}

TEST(StartDialogTest, DirectUpdateIsOfferedExactlyWhenAnEditionIsInstalled) {
  struct Case {
    const char* what;
    std::shared_ptr<Registry> registry;
    bool offered;
  } const cases[] = {
      {"nothing registered", RegistryWith({}), false},
      // The last edition probed: eight failing probes before it must not hide the button.
      {"only 2002 v1.0", RegistryWith({"SOFTWARE\\hintfolio\\Base2002"}), true},
      {"only 2001, the first probed", RegistryWith({"SOFTWARE\\hintfolio\\Base2001"}), true},
      {"2004 and 2008",
       RegistryWith({"SOFTWARE\\hintfolio\\Base2004", "SOFTWARE\\hintfolio\\Base2008"}), true},
  };
  // A fresh dialog is built per case, so no state carries over from the previous registry.
  for (const Case& c : cases) {
    TForm4 dialog(test::ContextWith(c.registry));
    dialog.show();
    EXPECT_EQ(dialog.DirectUpdateButton->isVisible(), c.offered) << c.what;
    // The note is visible exactly when the button is not. Its text is the same in every case.
    EXPECT_EQ(dialog.Note->isVisible(), !c.offered) << c.what;
    EXPECT_EQ(dialog.Note->text(),
              "\n           Hintfolio-DataBase  \n  was not installed on your System.");
  }
}

// Regression: the direct update's progress bar took its place only when shown, pushing the
// new-version button up while the run went on.
TEST(StartDialogTest, TheProgressBarOfTheDirectUpdateMovesNothing) {
  TForm4 dialog(test::ContextWith(RegistryWith({"SOFTWARE\\hintfolio\\Base2008"})));
  dialog.show();
  QApplication::processEvents();
  // Taken before the bar is shown. An equal geometry afterwards means the bar's place was already
  // kept free.
  const QRect button = dialog.NewVersionButton->geometry();
  dialog.ProgressBar1->show();
  QApplication::processEvents();
  EXPECT_EQ(dialog.NewVersionButton->geometry(), button);
  EXPECT_TRUE(dialog.ProgressBar1->isVisible());
}

TEST(StartDialogTest, UnreadableRegistryMeansNothingInstalled) {
  testing::App();
  QTemporaryDir dir;
  QString file = dir.filePath("system.reg");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // Cut off in the middle of a value, as by a full disk.
  f.write(
      "WINE REGISTRY Version 2\n[Software\\\\hintfolio\\\\Base2008] 1\n\"Zahl\"=dword:00000001\n"
      "\"Cheat\"=\"C:\\\\Hint");
  f.close();
  testing::App();
  AppOptions options;
  options.registryFile = file.toStdString();
  // Load reports the parse failure in registryError instead of failing. The dialog then behaves as
  // if no edition were installed.
  AppContext ctx = AppContext::Load(options);
  EXPECT_NE(ctx.registryError.find("unterminated string"), std::string::npos) << ctx.registryError;
  TForm4 dialog(ctx);
  dialog.show();
  EXPECT_FALSE(dialog.DirectUpdateButton->isVisible());
  EXPECT_TRUE(dialog.Note->isVisible());
  // The cause is shown below the note (before, it went to stderr only): file, line, what.
  EXPECT_TRUE(dialog.RegistryNote->isVisible());
  // Zero-width spaces are removed before matching, so the checks do not depend on where they sit
  // in the note.
  const QString shown = dialog.RegistryNote->text().remove(QChar(0x200B));
  EXPECT_TRUE(shown.contains(file + ":")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("unterminated string")) << shown.toStdString();
}

TEST(StartDialogTest, EnterShowsTheMainWindowAndItsClosingEndsTheDialog) {
  AppContext ctx = test::ContextWith(RegistryWith({}));
  auto mainWindow = testing::MakeMainWindow("/nonexistent");
  TForm4 dialog(ctx);
  dialog.SetMainWindow(mainWindow.get());
  dialog.show();
  // The counts come from the main window's issue tables when the dialog is shown.
  EXPECT_EQ(dialog.CountLabels[0]->text(), "5");
  EXPECT_EQ(dialog.CountLabels[1]->text(), "3");
  EXPECT_EQ(dialog.CountLabels[2]->text(), "3");

  QSignalSpy closed(&dialog, &TForm4::Closed);
  bool dialogHiddenMeanwhile = false;
  // Runs when the next modal window opens, here the main window. It checks the start dialog is
  // hidden while the main window is up.
  test::AnswerNextModal([&](QWidget* modal) {
    EXPECT_EQ(modal, mainWindow.get());
    dialogHiddenMeanwhile = !dialog.isVisible();
  });
  dialog.EnterButton->click();
  EXPECT_TRUE(dialogHiddenMeanwhile);
  // Closed fires once, after the main window has closed.
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(dialog.isVisible());
}

// The main window opens where it was left: its place goes into the settings file when it closes,
// and the next start reads it from there; the user's own lines stay as written.
TEST(StartDialogTest, TheMainWindowsSizeAndPlaceAreRemembered) {
  QTemporaryDir dir;
  const QString config = dir.filePath("hintfolio.conf");
  {
    QFile f(config);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("# mine\n[window]\nother = kept\n[links]\nproductSite = www.mine.example\n");
  }
  // The settings file is read from and written to this path during the test.
  qputenv("HINTFOLIO_CONFIG", config.toUtf8());
  auto enter = [&](std::function<void(QWidget*)> inside) {
    AppContext ctx = test::ContextWith(RegistryWith({}));
    // Loaded anew on each entry, so the second entry sees what the first one saved.
    ctx.settingsFile = SettingsFile::Load();
    auto mainWindow = testing::MakeMainWindow("/nonexistent");
    TForm4 dialog(ctx);
    dialog.SetMainWindow(mainWindow.get());
    dialog.show();
    test::AnswerNextModal(inside);
    dialog.EnterButton->click();
  };
  enter([](QWidget* w) {
    EXPECT_EQ(w->size(), QSize(797, 565));  // the first time: the first size
    w->setGeometry(40, 50, 900, 640);
  });
  QSize seen;
  QPoint at;
  enter([&](QWidget* w) {
    seen = w->size();
    at = w->geometry().topLeft();
  });
  // Points the variable back at /dev/null, so no later test reads or writes the temporary file.
  qputenv("HINTFOLIO_CONFIG", "/dev/null");
  EXPECT_EQ(seen, QSize(900, 640));
  EXPECT_EQ(at, QPoint(40, 50));
  QFile f(config);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The new "main" line holds x, y, width and height. It goes at the end of the [window] section,
  // and the comment and other lines keep their place.
  EXPECT_EQ(QString::fromUtf8(f.readAll()),
            "# mine\n[window]\nother = kept\nmain = \"40,50,900,640\"\n[links]\n"
            "productSite = www.mine.example\n");
}

TEST(StartDialogTest, AboutOpensAndClosesRepeatedlyLeavingTheDialogAsItWas) {
  AppContext ctx = test::ContextWith(RegistryWith({"SOFTWARE\\hintfolio\\Base2005"}));
  ctx.settings.aboutAddresses = {"one.example", "two.example", "three.example"};
  TForm4 dialog(ctx);
  dialog.show();
  for (int round = 0; round < 3; ++round) {
    test::AnswerNextModal([&](QWidget* modal) {
      auto* about = qobject_cast<TForm2*>(modal);
      ASSERT_NE(about, nullptr);
      EXPECT_EQ(about->parentWidget(), &dialog);
      EXPECT_EQ(about->windowTitle(), "Hintfolio");
      EXPECT_EQ(about->size(), QSize(296, 288));
      EXPECT_EQ(about->findChild<QGroupBox*>()->title(), "[ About ]");
      EXPECT_EQ(about->CloseButton->text(), "Close");
      EXPECT_EQ(about->CloseButton->toolTip(), " Close ");
      QStringList lines = about->Memo1->toPlainText().split('\n');
      // The text has 15 lines, the last holding three spaces. Only some lines are checked.
      ASSERT_EQ(lines.size(), 15);
      EXPECT_EQ(lines[0], QString::fromStdString(ctx.settings.aboutWebPresence));
      EXPECT_EQ(lines[2], "PC-Games Hintfolio");
      EXPECT_EQ(lines[3], "CheatCodes and Hints");
      EXPECT_EQ(lines[5], "Version " HF_VERSION);
      EXPECT_EQ(lines[6], "Issue 10/2008");
      EXPECT_EQ(lines[8], QString::fromStdString(ctx.settings.aboutRights));
      EXPECT_EQ(lines.mid(10, 3),
                (QStringList{"-[ one.example ]-", "-[ two.example ]-", "-[ three.example ]-"}));
      EXPECT_EQ(lines[14], "   ");
      EXPECT_EQ(about->Memo1->alignment(), Qt::AlignHCenter);
    });
    dialog.AboutButton->click();
    QApplication::processEvents();
    // Destroyed once closed; the start dialog is as before.
    EXPECT_TRUE(dialog.findChildren<TForm2*>().isEmpty());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.DirectUpdateButton->isVisible());
    EXPECT_FALSE(dialog.Note->isVisible());
  }
}

TEST(StartDialogTest, NewVersionOpensTheSecondDownloadAddress) {
  AppContext ctx = test::ContextWith(RegistryWith({}));
  ctx.links.downloadServer2 = "https://mirror.example/new.html";
  TForm4 dialog(ctx);
  testing::UrlRecorder recorder;
  dialog.NewVersionButton->click();
  ASSERT_EQ(recorder.urls.size(), 1u);
  EXPECT_EQ(recorder.urls[0].toString(), "https://mirror.example/new.html");
}

TEST(StartDialogTest, SettingsFileReachesTheDialog) {
  testing::App();
  QTemporaryDir dir;
  QFile f(dir.filePath("hintfolio.conf"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("[links]\nproductSite = www.mine.example\ndownloadServer2 = https://get.mine.example/\n");
  f.close();
  qputenv("HINTFOLIO_CONFIG", f.fileName().toUtf8());
  // Load with default options reads the settings file named by HINTFOLIO_CONFIG.
  AppContext ctx = AppContext::Load({});
  qputenv("HINTFOLIO_CONFIG", "/dev/null");
  EXPECT_EQ(ctx.settingsError, "");
  TForm4 dialog(ctx);
  EXPECT_EQ(dialog.Frame->title(), "[ www.mine.example ]");
  testing::UrlRecorder recorder;
  dialog.NewVersionButton->click();
  ASSERT_EQ(recorder.urls.size(), 1u);
  EXPECT_EQ(recorder.urls[0].toString(), "https://get.mine.example/");
}

TEST(CreditsWindowTest, OpensModallyOverItsOwnerAndIsDestroyedAfterwards) {
  testing::App();
  QWidget owner;
  owner.show();
  test::AnswerNextModal([&](QWidget* modal) {
    auto* credits = qobject_cast<TForm3*>(modal);
    ASSERT_NE(credits, nullptr);
    EXPECT_EQ(credits->parentWidget(), &owner);
    EXPECT_EQ(credits->windowTitle(), " Credits ");
    EXPECT_EQ(credits->size(), QSize(248, 281));
    EXPECT_EQ(credits->findChild<QGroupBox*>()->title(), "[ Credits ] ");
    const QString text = credits->RichEdit1->toPlainText();
    EXPECT_TRUE(text.startsWith("\n") && text.endsWith("\nand much more...")) << text.toStdString();
    EXPECT_TRUE(text.contains("Hintfolio " HF_VERSION)) << text.toStdString();
    EXPECT_TRUE(credits->RichEdit1->isReadOnly());
    EXPECT_EQ(credits->RichEdit1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(credits->CloseButton->text(), "-[ close ]-");
  });
  // ShowCredits returns only after the modal window has closed. By then no credits window is left
  // under the owner.
  ShowCredits(&owner);
  EXPECT_TRUE(owner.findChildren<TForm3*>().isEmpty());
}

TEST(SingleInstanceWindowTest, BringForwardRestoresAMinimisedWindow) {
  testing::App();
  QWidget window;
  // BringForward must restore a minimised window and leave it visible.
  window.showMinimized();
  QApplication::processEvents();
  ASSERT_TRUE(window.isMinimized());
  BringForward(&window);
  EXPECT_FALSE(window.isMinimized());
  EXPECT_TRUE(window.isVisible());
}

}  // namespace
}  // namespace hf::app
