/*
 * Fills each seam with the real Qt dialog or the desktop mail sender. Seams keeps one process-wide
 * set, built on its first call. Tests may replace single members; ResetSeams assigns a fresh set,
 * which also restores the mail sender.
 */
#include "app/AppSeams.h"

#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>

namespace hf::app {
namespace {

AppSeams RealSeams() {
  AppSeams s;
  s.askSaveFile = [](QWidget* parent, const QString& proposedName, const QString& filter,
                     const QString& defaultSuffix) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(filter.split(QStringLiteral(";;")));
    dialog.setDefaultSuffix(defaultSuffix);
    // A name typed without an extension takes the one of the chosen filter ("(*.rtf)" -> rtf).
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& f) {
      const qsizetype star = f.lastIndexOf(QStringLiteral("*."));
      if (star >= 0) dialog.setDefaultSuffix(f.mid(star + 2).chopped(1));
    });
    dialog.selectFile(proposedName);
    // Cancel, or an accept that yields no file, returns an empty text.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().first();
  };
  s.askFolder = [](QWidget* parent, const QString& caption) {
    return QFileDialog::getExistingDirectory(parent, caption, QDir::homePath());
  };
  s.askPrint = [](QWidget* parent, QPrinter& printer) {
    QPrintDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
  };
  s.message = [](QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                 QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);  // the text can be copied
    return static_cast<QMessageBox::StandardButton>(box.exec());
  };
  s.askPassword = [](QWidget* parent, const QString& caption, const QString& prompt,
                     QString& text) {
    bool ok = false;
    const QString typed =
        QInputDialog::getText(parent, caption, prompt, QLineEdit::Password, text, &ok);
    // The caller's text changes only on OK, so after a cancel it still holds the starting value.
    if (ok) text = typed;
    return ok;
  };
  s.mail = std::make_shared<browser::XdgEmailSender>();
  return s;
}

}  // namespace

AppSeams& Seams() {
  // A function-local static is initialised once, on first use, and C++ makes that initialisation
  // thread-safe.
  static AppSeams seams = RealSeams();
  return seams;
}

void ResetSeams() {
  Seams() = RealSeams();
}

}  // namespace hf::app
