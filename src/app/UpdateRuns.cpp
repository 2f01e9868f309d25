#include "app/UpdateRuns.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <algorithm>
#include <optional>

#include "app/AppSeams.h"
#include "app/Application.h"
#include "app/InstalledPanel.h"
#include "app/MainWindow.h"
#include "app/StartDialog.h"
#include "platform/Shell.h"
#include "update/MiniTableDatasets.h"
#include "update/TableCheckers.h"
#include "update/UpdateConst.h"
#include "update/VaultTableDatasets.h"

namespace hf::app {
namespace {

class BarProgress : public UpdateProgress {
 public:
  explicit BarProgress(QProgressBar* bar) : bar_(bar) {}
  // A range of 0 .. 0 would turn the bar into a busy indicator: an empty pass shows an empty bar.
  void SetMax(int max) override {
    if (!bar_) return;
    bar_->setRange(0, std::max(max, 1));
    bar_->setValue(0);
  }
  // The bar paints itself at once when what it shows changes.
  void SetPosition(int position) override {
    if (bar_) bar_->setValue(position);
  }

 private:
  QProgressBar* bar_;
};

class WindowView : public UpdateRunView {
 public:
  WindowView(UpdateRunKind kind, TForm1& mainWindow, TForm4* startDialog, InstalledPanel& panel,
             QString programFolder)
      : kind_(kind),
        mainWindow_(mainWindow),
        startDialog_(startDialog),
        panel_(panel),
        progress_(kind == UpdateRunKind::MainWindow || !startDialog ? mainWindow.ProgressBar1()
                                                                    : startDialog->ProgressBar1),
        programFolder_(std::move(programFolder)) {}
  ~WindowView() override { SetWaitCursor(false); }

  void SetWaitCursor(bool wait) override {
    if (wait == waiting_) return;
    waiting_ = wait;
    if (wait)
      QApplication::setOverrideCursor(Qt::WaitCursor);
    else
      QApplication::restoreOverrideCursor();
  }
  bool ConfirmEndPrograms(const std::vector<std::string>& running) override {
    return Seams().message(RunWindow(), QMessageBox::Question, QApplication::applicationName(),
                           QString::fromStdString(EndProgramsQuestion(running)),
                           QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  }
  void ShowProgressBar() override {
    if (startDialog_) startDialog_->ProgressBar1->show();
  }
  UpdateProgress& Progress() override { return progress_; }
  void ShowWork(const std::string& text) override {
    mainWindow_.Edit3()->setText(QString::fromStdString(text));
    mainWindow_.Edit3()->setToolTip(QString::fromStdString(text));
    mainWindow_.Edit3()->repaint();
  }
  void ShowDone(const Edition& edition) override { panel_.ShowDone(edition.id); }
  void EditionFinished(const Edition& edition, StageOutcome, const std::string&) override {
    lastEdition_ = edition.id;
  }
  void ShowMessage(const std::string& text) override {
    Seams().message(RunWindow(), QMessageBox::Information, QApplication::applicationName(),
                    QString::fromStdString(text), QMessageBox::Ok);
  }
  void ReportError(const std::string& text) override {
    // The page shows the failure behind the message: no success label, the edition unmarked,
    // the bar where the run stopped, and the error in the work-process field.
    if (lastEdition_) panel_.ShowFailed(*lastEdition_);
    ShowWork(update::kWorkStopped + text);
    ShowErrorReport(RunWindow(), QString::fromStdString(text));
  }
  void CloseRunWindow() override { RunWindow()->close(); }
  void StartUninstaller() override {
    // The issue's uninstaller lies beside its tables; an issue without one has nothing to start.
    // Whether it starts is not reported.
    const QString uninstaller =
        QDir(programFolder_).filePath(QString::fromLatin1(update::kUninstaller));
    if (QFileInfo(uninstaller).isFile()) SystemShell().Open(uninstaller.toStdString());
  }

 private:
  QWidget* RunWindow() const {
    if (kind_ == UpdateRunKind::Direct && startDialog_) return startDialog_;
    return &mainWindow_;
  }

  UpdateRunKind kind_;
  TForm1& mainWindow_;
  TForm4* startDialog_;
  InstalledPanel& panel_;
  BarProgress progress_;
  QString programFolder_;
  std::optional<EditionId> lastEdition_;
  bool waiting_ = false;
};

std::string WithSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder;
}

}  // namespace

TUpdateController::TUpdateController(TForm1& mainWindow, TForm4* startDialog,
                                     const AppContext& context, FileSystem& files,
                                     ProcessList& processes)
    : QObject(&mainWindow),
      mainWindow_(mainWindow),
      startDialog_(startDialog),
      context_(context),
      files_(files),
      processes_(processes) {
  setObjectName(QStringLiteral("UpdateController"));
  panel_ = new InstalledPanel(mainWindow.InstalledPanel());
  if (QLayout* layout = mainWindow.InstalledPanel()->layout())
    layout->addWidget(panel_);
  else
    (new QVBoxLayout(mainWindow.InstalledPanel()))->addWidget(panel_);
  panel_->Probe(*context.registry, mainWindow.Edit3());

  // The issue lists hold the issue files open; a stage lets go of them first and reopens them
  // (on their first entries) when it is over.
  IssueLists lists;
  lists.close = [this] { mainWindow_.CloseIssueTables(); };
  lists.reopen = [this] { mainWindow_.ReopenIssueTables(); };
  datasets_ = std::make_unique<TUpdateDatasets>(MiniTableDatasets(files_), std::move(lists));
  stage_ = std::make_unique<TableFileStage>(*datasets_, files_, FlatFileTableChecker(files_));
  vault_ = MakeVaultTables(context.settings.databasePassword);

  mainWindow.onUpdate = [this] { RunMainWindowUpdate(); };
  if (startDialog_) startDialog_->SetDirectUpdate([this] { RunDirectUpdate(); });
}

TUpdateController::~TUpdateController() = default;

UpdateRunResult TUpdateController::RunMainWindowUpdate() {
  return Run(UpdateRunKind::MainWindow);
}

UpdateRunResult TUpdateController::RunDirectUpdate() {
  return Run(UpdateRunKind::Direct);
}

UpdateRunResult TUpdateController::Run(UpdateRunKind kind) {
  const std::string programFolder = WithSeparator(context_.issueDir);
  TableEditionStage tableStage(*stage_, programFolder);
  ContainerEditionStage containerStage(
      *datasets_, *vault_, files_, programFolder, update::kIssueCaption,
      VaultTableChecker(files_, context_.settings.databasePassword));
  UpdateRunEnvironment env{*context_.registry, context_.prefix, &processes_,
                           &tableStage,        &containerStage, 0};
  env.programs = {context_.settings.program2001, context_.settings.program2002};
  WindowView view(kind, mainWindow_, startDialog_, *panel_,
                  QString::fromStdString(context_.issueDir));
  // A registry file that cannot be read hides every edition: the run says why instead of
  // looking for them.
  if (!context_.registryError.empty()) {
    UpdateRunResult result;
    result.end = UpdateRunResult::End::NothingUpdated;
    result.message = update::kRegistryUnreadable + context_.registryError;
    view.ShowMessage(result.message);
    return result;
  }
  // A new run starts with an empty bar and no marks of the one before.
  if (kind == UpdateRunKind::MainWindow) {
    panel_->ClearMarks();
    mainWindow_.ProgressBar1()->setValue(mainWindow_.ProgressBar1()->minimum());
  }
  return RunUpdate(kind, env, view);
}

}  // namespace hf::app
