// The two update runs: the main-window update and the direct update. A run ends the database
// programs of the older editions (after the user agreed: ending one loses the work not saved in
// it), then takes every edition in its run's order: probe it, run its stage's entry test, and run
// the stage when both succeed. It ends in one of these ways: every edition handled; nothing
// updated, because no installed edition's files could be opened (said with the reason for each,
// never as a success); declined, because the user would not have the running database programs
// ended (nothing changed); stopped because a database program of a container edition runs; or
// stopped by an error of a table engine (or of the update's safety checks), reported with its own
// message. What a run shows goes through UpdateRunView, so that the windows and the command-line
// program share the logic.
//
// Callers: the main window's update button, the start dialog's direct-update button, and
// `hintfolio-cli update`.
#pragma once

#include <array>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "update/Editions.h"
#include "update/TableStage.h"
#include "update/UpdateProgress.h"

namespace hf {

class ProcessList;
class Registry;

enum class UpdateRunKind { MainWindow, Direct };

// The order in which a run takes the editions.
const std::array<EditionId, 9>& RunOrder(UpdateRunKind kind);

// How one edition fared in a run.
enum class StageOutcome { Done, Skipped, Stopped };

// A stage for the editions of one storage kind.
class EditionStage {
 public:
  struct Result {
    bool stopRun = false;  // the edition's database program runs: the run stops
    std::string message;   // shown before the run stops
  };
  virtual ~EditionStage() = default;
  // Whether the edition's files open, without writing anything: "" when they do, else why not
  // (the edition is then skipped without a message of its own).
  virtual std::string EntryTest(const Edition& edition, const std::string& folder) = 0;
  // Throws the engine's errors. `backupMade` hears where the edition's files were copied before
  // the stage wrote into them.
  virtual Result Run(const Edition& edition, const std::string& folder, UpdateRunKind kind,
                     std::time_t runTime, UpdateProgress& progress,
                     const std::function<void(const std::string& backupFolder)>& backupMade) = 0;
};

// The table-file stage for 2001, 2002 v1.0 and 2002 v2.0.
class TableEditionStage : public EditionStage {
 public:
  TableEditionStage(TableFileStage& stage, std::string programFolder)
      : stage_(stage), programFolder_(std::move(programFolder)) {}
  std::string EntryTest(const Edition& edition, const std::string& folder) override;
  Result Run(const Edition& edition, const std::string& folder, UpdateRunKind kind,
             std::time_t runTime, UpdateProgress& progress,
             const std::function<void(const std::string&)>& backupMade) override;

 private:
  TableFileStage& stage_;
  std::string programFolder_;
};

// What a run shows. Every operation has a default that shows nothing.
class UpdateRunView {
 public:
  virtual ~UpdateRunView() = default;
  virtual void SetWaitCursor(bool /*wait*/) {}
  // The database programs of the older editions that run (their executable names): whether they
  // may be ended. Ending loses the work not saved in them, so nothing is ended unasked; false
  // ends the run before anything is changed.
  virtual bool ConfirmEndPrograms(const std::vector<std::string>& /*running*/) { return false; }
  // The direct update shows its progress bar before the first edition.
  virtual void ShowProgressBar() {}
  virtual UpdateProgress& Progress() { return none_; }
  // The work-process display (the main window's Edit3): the database folder of the edition
  // being processed, later with where its backup went.
  virtual void ShowWork(const std::string& /*text*/) {}
  // Where the edition's files were copied before its stage wrote into them.
  virtual void ShowBackup(const Edition& /*edition*/, const std::string& /*folder*/) {}
  // How an edition fared, in run order (every edition of the run is reported once, except those
  // after a stop). `skipReason`: why an installed edition was skipped ("" otherwise).
  virtual void EditionFinished(const Edition& /*edition*/, StageOutcome /*outcome*/,
                               const std::string& /*skipReason*/) {}
  // Main-window update: the success label and the edition's check mark, painted at once.
  virtual void ShowDone(const Edition& /*edition*/) {}
  // A modal message with one OK button.
  virtual void ShowMessage(const std::string& /*text*/) {}
  // An engine error, reported with its own message.
  virtual void ReportError(const std::string& /*text*/) {}
  // Closes the run's window: the main window, or the start dialog for the direct update.
  virtual void CloseRunWindow() {}
  // Starts the "uninstal.exe" when it has one; a failure is not reported.
  virtual void StartUninstaller() {}

 private:
  NoProgress none_;
};

// "Hfd0401.exe" (2001) and "Hfb2002.exe" (2002 editions).
std::vector<std::string> DefaultDatabasePrograms();

struct UpdateRunEnvironment {
  Registry& registry;
  // The Wine prefix that Windows paths of the registry map into ("" on Windows).
  std::string prefix;
  // Where the database programs of the older editions are looked for, and ended when the view
  // agrees, before the first edition; none: they are left alone (a table such a program holds
  // then fails the stage's write check).
  ProcessList* processes = nullptr;
  EditionStage* tableStage = nullptr;      // table-file editions
  EditionStage* containerStage = nullptr;  // container editions; none: they are skipped
  std::time_t runTime = 0;                 // names the backups; 0: now
  // The executables of the older editions' database programs, ended in this order.
  std::vector<std::string> programs = DefaultDatabasePrograms();
};

struct UpdateRunResult {
  enum class End {
    Completed,       // at least one edition received the issue
    NothingUpdated,  // no installed edition could be updated (or none is installed)
    Declined,        // the running database programs were not to be ended; nothing changed
    Stopped,         // a container edition's database program runs
    Failed,          // an engine or safety error
  };
  End end = End::Completed;
  // The stop message, the error's, or for NothingUpdated and Declined the message shown.
  std::string message;
  std::vector<std::pair<EditionId, StageOutcome>> editions;
  // Installed editions that were skipped, with the reason.
  std::vector<std::pair<EditionId, std::string>> skipped;
};

// The question that asks whether the running database programs may be ended, naming them.
std::string EndProgramsQuestion(const std::vector<std::string>& running);

// The message of a run that updated nothing: each installed edition skipped with its reason.
std::string NothingUpdatedMessage(const std::vector<std::pair<EditionId, std::string>>& skipped);

UpdateRunResult RunUpdate(UpdateRunKind kind, UpdateRunEnvironment& env, UpdateRunView& view);

}  // namespace hf
