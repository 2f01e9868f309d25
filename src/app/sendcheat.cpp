/*
 * Builds and drives the send window. The constructor lays out the read-only entry title, the
 * address and subject fields, Send and Close buttons, a hidden text editor and a status panel,
 * then fills the title from the table's current row. Send reads that row again, converts its title
 * and text with Cp1252ToUtf8, and passes them with the typed address and subject to SendToFriend
 * while the window and its owner are disabled. Problems show in the status panel or in a message
 * box.
 */
#include "app/sendcheat.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/AppSeams.h"
#include "browser/BrowserConst.h"
#include "platform/Cp1252.h"

namespace hf::app {
namespace {

QString Q(std::string_view s) {
  // The size is passed explicitly because a string_view need not end in a null character.
  return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The window's buttons look like buttons (a frame and a raised face), not like labels.
QPushButton* WindowButton(const QString& caption, const QString& hint, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  b->setToolTip(hint);
  // Without this the button would become the dialog's default when it takes focus, and Enter in a
  // line edit would press it.
  b->setAutoDefault(false);
  b->setCursor(Qt::PointingHandCursor);
  b->setMinimumWidth(80);
  return b;
}

}  // namespace

Tsend::Tsend(QWidget* owner, browser::IssueTable& source, const browser::LinkSettings& links,
             std::string programFolder, browser::AttachmentKeeper& attachments)
    : QDialog(owner),
      source_(source),
      links_(links),
      programFolder_(std::move(programFolder)),
      attachments_(attachments) {
  setObjectName(QStringLiteral("send"));
  setWindowTitle(QStringLiteral(" Send Cheat to a friend"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(376, 253);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 0);

  auto* entryGroup = new QGroupBox(QStringLiteral(" Send Cheat "), this);
  title_ = new QLineEdit(entryGroup);
  title_->setObjectName(QStringLiteral("TitleEdit"));
  title_->setReadOnly(true);
  (new QVBoxLayout(entryGroup))->addWidget(title_);
  root->addWidget(entryGroup);

  auto* fields = new QGridLayout;
  fields->addWidget(new QLabel(QStringLiteral("Email:"), this), 0, 0);
  edit1_ = new QLineEdit(this);
  edit1_->setObjectName(QStringLiteral("Edit1"));
  fields->addWidget(edit1_, 0, 1);
  fields->addWidget(new QLabel(QStringLiteral("Subject:"), this), 1, 0);
  edit2_ = new QLineEdit(Q(browser::kDefaultSubject), this);
  edit2_->setObjectName(QStringLiteral("Edit2"));
  fields->addWidget(edit2_, 1, 1);
  root->addLayout(fields);

  auto* options = new QGroupBox(QStringLiteral(" Options "), this);
  auto* ol = new QHBoxLayout(options);
  auto* send = WindowButton(QStringLiteral(" Send "), QStringLiteral("Send to a friend"), options);
  send->setObjectName(QStringLiteral("SendButton"));
  auto* close = WindowButton(QStringLiteral("Close"), QStringLiteral(" Close"), options);
  close->setObjectName(QStringLiteral("CloseButton"));
  ol->addWidget(send);
  ol->addStretch(1);
  ol->addWidget(close);
  root->addWidget(options);
  root->addStretch(1);

  // The hidden composing editor of the attachment, as wide as the text it lays out.
  richEdit1_ = new QTextEdit(this);
  richEdit1_->setObjectName(QStringLiteral("RichEdit1"));
  richEdit1_->setFixedSize(353, 25);
  richEdit1_->setLineWrapMode(QTextEdit::WidgetWidth);
  richEdit1_->hide();

  auto* status = new QStatusBar(this);
  status->setSizeGripEnabled(false);
  status_ = new QLabel(status);
  status_->setObjectName(QStringLiteral("StatusPanel"));
  status_->setMinimumWidth(50);
  status->addWidget(status_, 1);
  root->addWidget(status);

  connect(send, &QPushButton::clicked, this, &Tsend::Send);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);

  // On showing: the entry's title and a single blank in the status panel.
  const int64_t row = source_.Current();
  // Current gives -1 when there is no entry, which leaves the title empty.
  if (row >= 0)
    title_->setText(
        QString::fromStdString(Cp1252ToUtf8(source_.FieldText(row, browser::kTitleField))));
  status_->setText(Q(browser::kStatusBlank));
}

void Tsend::Send() {
  // An empty address stops here with a status message and the window stays open. The address is
  // not checked in any other way.
  if (edit1_->text().isEmpty()) {
    status_->setText(Q(browser::kNoEmail));
    return;
  }
  status_->setText(Q(browser::kStatusBlank));
  const int64_t row = source_.Current();
  // Without a current entry nothing is sent, and the window stays open with a blank status.
  if (row < 0) return;
  browser::SendEntry entry{Cp1252ToUtf8(source_.FieldText(row, browser::kTitleField)),
                           Cp1252ToUtf8(source_.FieldText(row, browser::kTextField))};
  richEdit1_->setPlainText(QString::fromStdString(entry.textUtf8));
  browser::SendResult result;
  try {
    // Disabling the window and its owner stops the user from sending again, or working in the main
    // window, while the mail is handed over.
    setEnabled(false);
    if (parentWidget()) parentWidget()->setEnabled(false);
    result = browser::SendToFriend(DiskFileSystem(), programFolder_, entry,
                                   edit1_->text().toStdString(), edit2_->text().toStdString(),
                                   links_.productSite, *Seams().mail, attachments_);
    setEnabled(true);
    if (parentWidget()) parentWidget()->setEnabled(true);
  } catch (const std::exception& e) {
    // This path and the normal one both re-enable the two windows before any message appears.
    setEnabled(true);
    if (parentWidget()) parentWidget()->setEnabled(true);
    // The file could not be written: nothing was sent and the window stays open.
    Seams().message(this, QMessageBox::Critical, QApplication::applicationDisplayName(),
                    QString::fromStdString(e.what()), QMessageBox::Ok);
    return;
  }
  // A failed hand-over is reported, but like a success it still clears the address and closes the
  // window with accept.
  if (result.outcome == browser::SendOutcome::HandOverFailed)
    Seams().message(this, QMessageBox::Critical, Q(browser::kSendErrorTitle),
                    Q(browser::kSendErrorText), QMessageBox::Ok);
  edit1_->clear();
  accept();
}

}  // namespace hf::app
