// The installed panel of the main window's update page: one row per edition (its caption, a
// result label first reading "Yes", a check mark hidden at first) and below the rows the label
// " Succsessful ", hidden at first. The main window's probes set the result labels of absent
// editions to "No" and put the folder of the last edition found into Edit3; the main-window
// update shows the success label and the check marks of the editions it updated.
#pragma once

#include <QLabel>
#include <QWidget>
#include <array>

#include "platform/Registry.h"
#include "update/Editions.h"

class QLineEdit;

namespace hf::app {

class InstalledPanel : public QWidget {
  Q_OBJECT
 public:
  explicit InstalledPanel(QWidget* parent = nullptr);

  // Probes the nine editions in the main window's order: an absent edition's row reads "No", a
  // found one writes its folder into `edit3`.
  void Probe(Registry& registry, QLineEdit* edit3);
  // Shows the success label and the edition's check mark and paints the panel at once.
  void ShowDone(EditionId edition);
  // Before a run: no success label, no check marks, no failure mark.
  void ClearMarks();
  // A run stopped by an error: the failure mark instead of the success label; the edition that
  // failed keeps no check mark.
  void ShowFailed(EditionId edition);

  QLabel* ResultLabel(EditionId edition) const { return rows_[size_t(edition)].result; }
  QLabel* CheckMark(EditionId edition) const { return rows_[size_t(edition)].check; }
  QLabel* SuccessLabel() const { return success_; }
  QLabel* FailureLabel() const { return failure_; }

 private:
  struct Row {
    QLabel* caption = nullptr;
    QLabel* result = nullptr;
    QLabel* check = nullptr;
  };
  std::array<Row, 9> rows_{};
  QLabel* success_ = nullptr;
  QLabel* failure_ = nullptr;
};

}  // namespace hf::app
