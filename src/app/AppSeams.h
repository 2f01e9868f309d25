// The places where the program's windows ask the user or the desktop something: the save and
// print dialogs, message boxes, the password request and the mail hand-over, for the issue
// browser, the update runs, the start-up errors and the containers' file passwords alike. Each is
// a replaceable function so that tests answer instead of a person; web and mail addresses go
// through QDesktopServices, whose URL handlers tests set. The defaults show the real dialogs.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>
#include <memory>

#include "browser/SendCompose.h"

class QPrinter;
class QWidget;

namespace hf::app {

struct AppSeams {
  // Returns the chosen file, or an empty text on cancel. `proposedName` may carry the folder to
  // start in; `filter` lists the choices separated by ";;".
  std::function<QString(QWidget* parent, const QString& proposedName, const QString& filter,
                        const QString& defaultSuffix)>
      askSaveFile;
  // Returns the folder chosen, or an empty text on cancel.
  std::function<QString(QWidget* parent, const QString& caption)> askFolder;
  // Lets the user choose and set up the printer; false on cancel.
  std::function<bool(QWidget* parent, QPrinter& printer)> askPrint;
  // A modal message box; returns the button pressed.
  std::function<QMessageBox::StandardButton(QWidget* parent, QMessageBox::Icon icon,
                                            const QString& title, const QString& text,
                                            QMessageBox::StandardButtons buttons)>
      message;
  // A modal input dialog for a password (typed text hidden); false on cancel, else true with the
  // text typed in `text` (which comes in as the text to start from).
  std::function<bool(QWidget* parent, const QString& caption, const QString& prompt, QString& text)>
      askPassword;
  // The mail hand-over of the send window.
  std::shared_ptr<browser::MailSender> mail;
};

// The process-wide seams, filled with the real dialogs on first use.
AppSeams& Seams();

// Puts the real dialogs back (tests call this after replacing some).
void ResetSeams();

}  // namespace hf::app
