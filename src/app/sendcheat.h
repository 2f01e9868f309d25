// The send window Tsend: sends the current entry of one issue page to a friend by mail. The user
// types the address and the subject; the entry and its footer go as an attached text file, handed
// to the desktop's mail client through the seams' mail sender. Created by the page's send button,
// owned by the main window, shown modally and destroyed when it closes.
#pragma once

#include <QDialog>
#include <string>

#include "browser/IssueTable.h"
#include "browser/LinkSettings.h"
#include "browser/SendCompose.h"

class QLabel;
class QLineEdit;
class QTextEdit;

namespace hf::app {

class Tsend : public QDialog {
  Q_OBJECT

 public:
  Tsend(QWidget* owner, browser::IssueTable& source, const browser::LinkSettings& links,
        std::string programFolder, browser::AttachmentKeeper& attachments);

  // The send button's work (see SendToFriend); public for the tests' sake as the button is.
  void Send();

 private:
  browser::IssueTable& source_;
  const browser::LinkSettings& links_;
  std::string programFolder_;
  browser::AttachmentKeeper& attachments_;
  QLineEdit* title_ = nullptr;
  QLineEdit* edit1_ = nullptr;
  QLineEdit* edit2_ = nullptr;
  QLabel* status_ = nullptr;
  QTextEdit* richEdit1_ = nullptr;
};

}  // namespace hf::app
