// The start dialog TForm4: the application's main window in the platform sense (closing it ends
// the program). It shows the entry counts and whether a database edition is installed,
// and offers: enter the main window, About, the direct update, and the new-version web page.
#pragma once

#include <QWidget>
#include <array>
#include <functional>

#include "app/AppContext.h"

class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace hf::app {

class TForm1;

class TForm4 : public QWidget {
  Q_OBJECT
 public:
  // Creating the dialog probes the installed editions (start dialog order) and sets the
  // visibility of the direct-update button and of the note.
  explicit TForm4(const AppContext& context, QWidget* parent = nullptr);

  // The main window the enter button shows and whose issue counts the dialog shows.
  void SetMainWindow(TForm1* mainWindow) { mainWindow_ = mainWindow; }
  // The direct update; the start dialog's button runs it. Without one the button does nothing.
  void SetDirectUpdate(std::function<void()> run) { directUpdate_ = std::move(run); }

  void SetCounts(qint64 pcCheats, qint64 walkthroughs, qint64 consoleCheats);

  QGroupBox* Frame = nullptr;
  QPushButton* EnterButton = nullptr;
  QPushButton* AboutButton = nullptr;
  QPushButton* DirectUpdateButton = nullptr;
  QPushButton* NewVersionButton = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QLabel* Note = nullptr;
  // Why the registry file could not be read (hidden when it could).
  QLabel* RegistryNote = nullptr;
  std::array<QLabel*, 3> CountLabels{};

 signals:
  // The dialog closed: the program ends.
  void Closed();

 public slots:
  void EnterClick();
  void AboutClick();
  void DirectUpdateClick();
  void NewVersionClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ProbeEditions();

  const AppContext& context_;
  TForm1* mainWindow_ = nullptr;
  std::function<void()> directUpdate_;
  bool centred_ = false;
};

}  // namespace hf::app
