// Starting without an issue: the program asks for the issue folder or offers the demo issue,
// instead of ending with an error.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include "GuiTestSupport.h"
#include "app/IssueChoice.h"
#include "browser/IssueTables.h"

namespace hf::app {
namespace {

class IssueChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::App();
    issue = dir.filePath("issue");
    QDir().mkpath(issue);
    browser::WriteIssueTable(DiskFileSystem(), issue.toStdString(), browser::IssuePage::PcCheats,
                             testing::PcEntries());
    config = dir.filePath("hintfolio.conf");
    qputenv("HINTFOLIO_CONFIG", config.toUtf8());
  }
  void TearDown() override {
    qputenv("HINTFOLIO_CONFIG", "/dev/null");
    ResetSeams();
  }
  QString Config() {
    QFile f(config);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  // Answers the choice dialog by pressing `button`, after checking that its message names `text`.
  void Answer(const char* button, const QString& text) {
    test::AnswerNextModal([=](QWidget* modal) {
      auto* dialog = qobject_cast<IssueChoiceDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      EXPECT_TRUE(dialog->Message->text().contains(text)) << dialog->Message->text().toStdString();
      dialog->findChild<QPushButton*>(QString::fromLatin1(button))->click();
    });
  }

  QTemporaryDir dir;
  QString issue, config;
};

TEST_F(IssueChoiceTest, TheDemoIssueOpensWithoutBeingRemembered) {
  Answer("DemoButton", "File not found: /nowhere/News.mti");
  EXPECT_EQ(ChooseIssueFolder("/nowhere", "File not found: /nowhere/News.mti", issue.toStdString()),
            issue.toStdString());
  EXPECT_EQ(Config(), "");
}

TEST_F(IssueChoiceTest, AChosenFolderIsCheckedAndRemembered) {
  std::vector<QString> offered = {dir.filePath("empty"), issue};
  Seams().askFolder = [&](QWidget*, const QString&) {
    QString next = offered.front();
    offered.erase(offered.begin());
    return next;
  };
  // A folder without the tables asks again, saying so; the next one is taken and remembered.
  test::AnswerNextModal([&](QWidget* modal) {
    Answer("ChooseButton", "holds no issue tables");
    modal->findChild<QPushButton*>("ChooseButton")->click();
  });
  EXPECT_EQ(ChooseIssueFolder("/nowhere", "File not found", ""), issue.toStdString());
  EXPECT_EQ(Config(), "[issue]\nfolder = \"" + issue + "\"\n");
}

TEST_F(IssueChoiceTest, QuitEndsTheChoiceAndTheDemoIsOfferedOnlyWhenThere) {
  test::AnswerNextModal([](QWidget* modal) {
    EXPECT_TRUE(modal->findChild<QPushButton*>("DemoButton")->isHidden());
    modal->findChild<QPushButton*>("QuitButton")->click();
  });
  EXPECT_EQ(ChooseIssueFolder("/nowhere", "File not found", ""), std::nullopt);
}

}  // namespace
}  // namespace hf::app
