// The About window TForm2: fixed text about the product, opened modally from the start dialog and
// destroyed when it closes.
#pragma once

#include <QDialog>
#include <QStringList>

#include "platform/Settings.h"

class QPushButton;
class QTextEdit;

namespace hf::app {

class TForm2 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm2(const Settings& settings, QWidget* parent = nullptr);

  // The fifteen lines of the About text.
  static QStringList AboutLines(const Settings& settings);

  QTextEdit* Memo1 = nullptr;
  QPushButton* CloseButton = nullptr;
};

}  // namespace hf::app
