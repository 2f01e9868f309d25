// The update runs in the windows: the main-window update (the update page's button) and the
// direct update (the start dialog's button). The controller belongs to the main window (it is
// its Qt child): it holds the update's datasets (TUpdateDatasets), which close and reopen the
// main window's issue lists around each stage, and the installed panel of the update page.
//
// The run logic is the same as the command-line program's (update/UpdateRun.h); this unit only
// shows it: the wait cursor, the progress bars, Edit3, the success label and check marks, the
// messages, closing the run's window and starting the uninstaller.
#pragma once

#include <QObject>
#include <memory>
#include <string>

#include "app/AppContext.h"
#include "platform/FileSystem.h"
#include "platform/Processes.h"
#include "update/ContainerStage.h"
#include "update/TableStage.h"
#include "update/UpdateDatasets.h"
#include "update/UpdateRun.h"

namespace hf::app {

class InstalledPanel;
class TForm1;
class TForm4;

class TUpdateController : public QObject {
  Q_OBJECT
 public:
  // Puts the installed panel into the main window's update page and runs the main window's
  // probes; binds the update button and, when given, the start dialog's direct-update button.
  // `files` holds the editions' and the tables; `processes` are ended before each run.
  TUpdateController(TForm1& mainWindow, TForm4* startDialog, const AppContext& context,
                    FileSystem& files = DiskFileSystem(),
                    ProcessList& processes = SystemProcesses());
  ~TUpdateController() override;

  TUpdateDatasets& Datasets() { return *datasets_; }
  InstalledPanel& Panel() { return *panel_; }

  UpdateRunResult RunMainWindowUpdate();
  UpdateRunResult RunDirectUpdate();

 private:
  UpdateRunResult Run(UpdateRunKind kind);

  TForm1& mainWindow_;
  TForm4* startDialog_;
  const AppContext& context_;
  FileSystem& files_;
  ProcessList& processes_;
  InstalledPanel* panel_ = nullptr;
  std::unique_ptr<TUpdateDatasets> datasets_;
  std::unique_ptr<TableFileStage> stage_;
  // The database component VaultDatabase1 and its four tables.
  std::unique_ptr<VaultTables> vault_;
};

}  // namespace hf::app
