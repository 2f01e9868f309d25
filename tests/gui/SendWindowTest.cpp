// The send window: captions, the empty-address rule, the attachment and the hand-over.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <fstream>
#include <sstream>

#include "BrowserGuiSupport.h"
#include "app/sendcheat.h"

namespace hf::app {
namespace {

using namespace testing;

// Each test starts with mail requests and message boxes recorded instead of sent or shown, and
// with the main window open on the second walkthrough.
class SendWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    mail_ = std::make_shared<RecordingMail>();
    // Message boxes are recorded and answered with Ok, so no box ever waits for a click.
    Seams().mail = mail_;
    Seams().message = [this](QWidget*, QMessageBox::Icon icon, const QString& title,
                             const QString& text, QMessageBox::StandardButtons) {
      messages_.push_back({icon, title, text});
      return QMessageBox::Ok;
    };
    window_ = MakeMainWindow(dir_.path().toStdString());
    window_->ShowPage(TForm1::kWalkPage);
    // Entry 1 of the walkthroughs is the one the send window shows: title "Echo Valley", text
    // "Walk 2".
    window_->Table(browser::IssuePage::Walkthroughs).SetCurrent(1);
  }
  void TearDown() override { ResetSeams(); }

  // The send window writes its attachment into the test folder and registers it in the main
  // window's attachments. That is why the file disappears only when the main window is destroyed.
  std::unique_ptr<Tsend> Open() {
    return std::make_unique<Tsend>(window_.get(), window_->Table(browser::IssuePage::Walkthroughs),
                                   window_->links(), dir_.path().toStdString(),
                                   window_->attachments());
  }

  struct Message {
    QMessageBox::Icon icon;
    QString title, text;
  };
  QTemporaryDir dir_;
  std::shared_ptr<RecordingMail> mail_;
  std::vector<Message> messages_;
  // Declared after dir_, so it is destroyed first. The attachments are removed while the folder
  // still exists.
  std::unique_ptr<TForm1> window_;
};

TEST_F(SendWindowTest, ShowsTheEntryAndRefusesAnEmptyAddress) {
  auto send = Open();
  send->show();
  EXPECT_EQ(send->windowTitle(), " Send Cheat to a friend");
  EXPECT_EQ(send->size(), QSize(376, 253));
  EXPECT_EQ(send->findChild<QLineEdit*>("TitleEdit")->text(), "Echo Valley");
  EXPECT_EQ(send->findChild<QLineEdit*>("Edit2")->text(), "New Cheat from Hintfolio");
  auto* status = send->findChild<QLabel*>("StatusPanel");
  // The status starts as a single space, not as an empty string.
  EXPECT_EQ(status->text(), " ");
  send->findChild<QPushButton*>("SendButton")->click();
  EXPECT_EQ(status->text(), " No Email!");
  EXPECT_TRUE(mail_->requests.empty());
  EXPECT_TRUE(send->isVisible());
  // A refused send writes no attachment file.
  EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(SendWindowTest, HandsTheMailOverAndKeepsTheAttachmentUntilTheProgramEnds) {
  auto send = Open();
  send->show();
  send->findChild<QLineEdit*>("Edit1")->setText("friend@mail.example");
  send->findChild<QLineEdit*>("Edit2")->setText("Look at this");
  send->findChild<QPushButton*>("SendButton")->click();
  ASSERT_EQ(mail_->requests.size(), 1u);
  const browser::MailRequest& r = mail_->requests[0];
  // The attachment is named after the entry's title plus ".txt", in the folder given to the
  // window.
  const std::string path = dir_.filePath("Echo Valley.txt").toStdString();
  EXPECT_EQ(browser::RequestValue(r, "to"), "friend@mail.example");
  EXPECT_EQ(browser::RequestValue(r, "subject"), "Look at this");
  EXPECT_EQ(browser::RequestValue(r, "attachment0"), path);
  // rfind with start 0 returns 0 only when the body begins with that line.
  EXPECT_EQ(browser::RequestValue(r, "body")->rfind("Hi i found this Cheat\n", 0), 0u);
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // The file uses CRLF line ends: the entry text, a line holding one space, a rule of 34
  // underscores, a space line, the credit line, the product site, and the rule again.
  EXPECT_EQ(bytes.str(), "Walk 2\r\n \r\n" + std::string(34, '_') +
                             "\r\n \r\nTaken from Hintfolio-DataBase 2007\r\n" +
                             window_->links().productSite + "\r\n" + std::string(34, '_') + "\r\n");
  // After a send the address is cleared and the window hides.
  EXPECT_EQ(send->findChild<QLineEdit*>("Edit1")->text(), "");
  EXPECT_FALSE(send->isVisible());
  EXPECT_TRUE(messages_.empty());
  send.reset();
  // The attachment outlives the send window and is deleted only when the main window goes away.
  window_.reset();  // the end of the program
  EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
}

TEST_F(SendWindowTest, NoMailClientShowsTheErrorOnceAndCloses) {
  // Makes the recorded mail hand-over fail.
  mail_->answer = false;
  auto send = Open();
  send->show();
  send->findChild<QLineEdit*>("Edit1")->setText("friend@mail.example");
  send->findChild<QPushButton*>("SendButton")->click();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].icon, QMessageBox::Critical);
  EXPECT_EQ(messages_[0].title, "Error");
  EXPECT_EQ(messages_[0].text, "Error while trying to send email");
  EXPECT_FALSE(send->isVisible());
  // On failure the attachment is removed right away.
  EXPECT_FALSE(QFile::exists(dir_.filePath("Echo Valley.txt")));
}

TEST_F(SendWindowTest, SendButtonOfAPageOpensTheWindowOnItsEntry) {
  QString shownTitle;
  // The Send click blocks in the window's modal loop. This zero-delay timer runs inside that loop,
  // reads the title and closes the window.
  QTimer::singleShot(0, [&] {
    auto* send = window_->findChild<Tsend*>();
    ASSERT_NE(send, nullptr);
    shownTitle = send->findChild<QLineEdit*>("TitleEdit")->text();
    send->findChild<QPushButton*>("CloseButton")->click();
  });
  window_->findChild<QPushButton*>("WalkSend")->click();
  EXPECT_EQ(shownTitle, "Echo Valley");
  // Nothing remains under the main window after closing.
  EXPECT_EQ(window_->findChild<Tsend*>(), nullptr);  // destroyed when it closed
  EXPECT_TRUE(mail_->requests.empty());
}

}  // namespace
}  // namespace hf::app
