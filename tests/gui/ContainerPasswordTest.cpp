// The request for a container file's own password: the input dialog's caption and prompt, the
// answers it gives the container, and cancelling.
#include <gtest/gtest.h>

#include <QInputDialog>
#include <QLabel>

#include "GuiTestSupport.h"
#include "app/AppSeams.h"
#include "app/ContainerPassword.h"
#include "platform/FileSystem.h"
#include "storage/VSFSConst.h"
#include "storage/VSingleFileSystem.h"

namespace hf::app {
namespace {

class ContainerPasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::App();
    container_ = std::make_unique<TVSingleFileSystem>("/c.edb", -1, -1, 8, 4096, "", "", "", false,
                                                      vsfs::kModeCreate, fs_);
    const int32_t h = container_->FileOpen("Geheim\xE4.dat", vsfs::kModeCreate, "right");
    ASSERT_GE(h, 0);
    container_->FileClose(h);
    InstallContainerPasswordRequest();
  }
  void TearDown() override {
    TVSingleFileSystem::SetDefaultPasswordRequest(nullptr);
    ResetSeams();
  }
  MemoryFileSystem fs_;
  std::unique_ptr<TVSingleFileSystem> container_;
};

// Through the seam: asked again after a wrong answer until the right one opens the file; a cancel
// makes the open fail with -1.
TEST_F(ContainerPasswordTest, AnswersThroughTheSeamAndCancel) {
  std::vector<QString> asked;
  std::vector<QString> answers = {"wrong", "right"};
  bool cancelNext = false;
  Seams().askPassword = [&](QWidget*, const QString& caption, const QString& prompt, QString& text) {
    asked.push_back(caption + "|" + prompt);
    if (cancelNext) return false;
    text = answers[(asked.size() - 1) % answers.size()];
    return true;
  };
  const int32_t h = container_->FileOpen("geheim\xE4.dat", 0x0002, "");
  EXPECT_GE(h, 0);
  container_->FileClose(h);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], QString::fromUtf8("Password for \"Geheim\xC3\xA4.dat\"|Enter password: "));

  asked.clear();
  cancelNext = true;
  EXPECT_EQ(container_->FileOpen("geheim\xE4.dat", 0x0002, "wrong"), -1);
  EXPECT_EQ(asked.size(), 1u);
}

// The real dialog: a password input under the caption and prompt; what is typed opens the file.
TEST_F(ContainerPasswordTest, RealDialogShowsCaptionAndPrompt) {
  QString title, label;
  QLineEdit::EchoMode echo = QLineEdit::Normal;
  test::AnswerNextModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QInputDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle();
    label = dialog->labelText();
    echo = dialog->textEchoMode();
    dialog->setTextValue("right");
    dialog->accept();
  });
  const int32_t h = container_->FileOpen("geheim\xE4.dat", 0x0002, "");
  EXPECT_GE(h, 0);
  if (h >= 0) container_->FileClose(h);
  EXPECT_EQ(title, QString::fromUtf8("Password for \"Geheim\xC3\xA4.dat\""));
  EXPECT_EQ(label, "Enter password: ");
  EXPECT_EQ(echo, QLineEdit::Password);
}

}  // namespace
}  // namespace hf::app
