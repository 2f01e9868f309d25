// The Credits window TForm3: opened modally from the issue pages of the main window and
// destroyed when it closes.
#pragma once

#include <QDialog>

class QPushButton;
class QTextEdit;

namespace hf::app {

class TForm3 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm3(QWidget* parent = nullptr);

  QTextEdit* RichEdit1 = nullptr;
  QPushButton* CloseButton = nullptr;
};

// Creates the Credits window owned by `owner`, shows it modally and destroys it afterwards.
void ShowCredits(QWidget* owner);

}  // namespace hf::app
