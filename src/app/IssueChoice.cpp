/*
 * Runs the recovery dialog shown when the issue cannot be opened. IssueChoiceDialog stores the
 * folder chosen with its Choose or Demo button and accepts, or rejects on Quit. ChooseIssueFolder
 * opens a fresh dialog in a loop until the accepted folder holds "News.mti", and remembers every
 * such folder except the demo one. DemoIssueFolder applies the same test to two locations relative
 * to the executable.
 */
#include "app/IssueChoice.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppConst.h"
#include "app/AppContext.h"
#include "app/AppSeams.h"
#include "app/WindowPlacement.h"
#include "platform/Paths.h"

namespace hf::app {
namespace {

bool HoldsIssue(const QString& folder) {
  // A folder counts as an issue when it contains "News.mti"; an empty path is rejected first,
  // because QDir with an empty path would mean the current directory.
  return !folder.isEmpty() && QFileInfo::exists(QDir(folder).filePath(QStringLiteral("News.mti")));
}

}  // namespace

IssueChoiceDialog::IssueChoiceDialog(const QString& folder, const QString& cause,
                                     const QString& demoFolder, QWidget* parent)
    : QDialog(parent), demoFolder_(demoFolder) {
  setObjectName(QStringLiteral("IssueChoice"));
  setWindowTitle(QString::fromUtf8(kMainCaption));
  auto* layout = new QVBoxLayout(this);
  Message = new QLabel(this);
  Message->setObjectName(QStringLiteral("Message"));
  Message->setTextFormat(Qt::PlainText);
  Message->setWordWrap(true);
  Message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Message->setMinimumWidth(420);
  Message->setText(QString::fromUtf8(kIssueNotFound).arg(folder, cause));
  layout->addWidget(Message);
  auto* row = new QHBoxLayout;
  ChooseButton = new QPushButton(QString::fromUtf8(kIssueChoose), this);
  ChooseButton->setObjectName(QStringLiteral("ChooseButton"));
  DemoButton = new QPushButton(QString::fromUtf8(kIssueDemo), this);
  DemoButton->setObjectName(QStringLiteral("DemoButton"));
  DemoButton->setVisible(!demoFolder.isEmpty());
  QuitButton = new QPushButton(QString::fromUtf8(kIssueQuit), this);
  QuitButton->setObjectName(QStringLiteral("QuitButton"));
  row->addWidget(ChooseButton);
  row->addWidget(DemoButton);
  row->addStretch(1);
  row->addWidget(QuitButton);
  layout->addLayout(row);
  ChooseButton->setDefault(true);

  connect(ChooseButton, &QPushButton::clicked, this, [this] {
    const QString picked = Seams().askFolder(this, QString::fromUtf8(kIssueChoose));
    // An empty answer from the folder picker keeps the dialog open instead of accepting it.
    if (picked.isEmpty()) return;
    chosen_ = picked;
    accept();
  });
  connect(DemoButton, &QPushButton::clicked, this, [this] {
    chosen_ = demoFolder_;
    accept();
  });
  connect(QuitButton, &QPushButton::clicked, this, &QDialog::reject);
}

std::optional<std::string> ChooseIssueFolder(const std::string& folder, const std::string& cause,
                                             const std::string& demoFolder) {
  QString shownFolder = QString::fromStdString(folder);
  QString shownCause = QString::fromStdString(cause);
  for (;;) {
    IssueChoiceDialog dialog(shownFolder, shownCause, QString::fromStdString(demoFolder));
    CenterOnScreen(&dialog);
    // Quit, the close button and Escape all reject the dialog, so the caller gets nullopt.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QString chosen = dialog.Chosen();
    // Example: picking a folder without News.mti shows the dialog again, this time naming that
    // folder and the no-tables cause instead of the original folder and cause.
    if (!HoldsIssue(chosen)) {
      // Asked again, with what was wrong with this folder.
      shownFolder = chosen;
      shownCause = QString::fromUtf8(kIssueNoTables);
      continue;
    }
    // The comparison uses the demo path exactly as given, so choosing the demo folder through
    // Choose is not remembered either.
    if (chosen != QString::fromStdString(demoFolder))
      RememberSetting(kIssueFolderSetting, chosen.toStdString());
    return chosen.toStdString();
  }
}

std::string DemoIssueFolder() {
  const QDir exe(QString::fromStdString(ExecutableFolder()));
  // The installed layout is tried before the build-tree layout; the first folder that holds the
  // issue wins.
  for (const char* relative : {"../share/hintfolio/issue", "../../data/demo/issue"}) {
    const QString folder = QDir::cleanPath(exe.filePath(QString::fromLatin1(relative)));
    if (HoldsIssue(folder)) return folder.toStdString();
  }
  return {};
}

}  // namespace hf::app
