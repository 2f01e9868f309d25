/*
 * Drives an update run. It first asks before ending the running database programs, then walks the
 * editions in the run kind's order: probe, map the folder, pick the stage by storage kind, entry
 * test, then the stage. The view hears each edition's outcome and the result records it. A thrown
 * error or a stage's stop ends the run at once, and a run in which no stage finished ends as
 * nothing updated. TableEditionStage adapts the table-file stage to EditionStage.
 */
#include "update/UpdateRun.h"

#include "dataset/DbCommon.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/Registry.h"
#include "update/KillProcessByName.h"
#include "update/UpdateConst.h"

namespace hf {
namespace {

using namespace update;

// Both orders start with 2001 and end with 2003. The main-window order puts 2004 to 2008 before
// the two 2002 editions; the direct order puts them after.
constexpr std::array<EditionId, 9> kMainWindowRunOrder = {
    EditionId::e2001, EditionId::e2004,   EditionId::e2005,   EditionId::e2006, EditionId::e2007,
    EditionId::e2008, EditionId::e2002v1, EditionId::e2002v2, EditionId::e2003};

constexpr std::array<EditionId, 9> kDirectRunOrder = {
    EditionId::e2001, EditionId::e2002v1, EditionId::e2002v2, EditionId::e2004, EditionId::e2005,
    EditionId::e2006, EditionId::e2007,   EditionId::e2008,   EditionId::e2003};

// Every id other than 2001 and 2002 v1.0 maps to 2002 v2.0.
TableEdition TableEditionOf(EditionId id) {
  switch (id) {
    case EditionId::e2001:
      return TableEdition::e2001;
    case EditionId::e2002v1:
      return TableEdition::e2002v1;
    default:
      return TableEdition::e2002v2;
  }
}

// The programs of `programs` that run, each named once, in the order given.
std::vector<std::string> RunningPrograms(ProcessList& processes,
                                         const std::vector<std::string>& programs) {
  std::vector<std::string> running;
  std::vector<ProcessEntry> snapshot;
  // A process list that cannot be read counts as no program running, so the run goes on without
  // asking.
  try {
    snapshot = processes.Snapshot();
  } catch (const std::exception&) {
    return running;
  }
  // The outer loop keeps the order of `programs`, and the break adds each name at most once. For
  // example, two running copies of Hfb2002.exe give one entry.
  for (const std::string& name : programs)
    for (const ProcessEntry& entry : snapshot)
      if (ProcessMatchesName(entry, name)) {
        running.push_back(name);
        break;
      }
  return running;
}

void EndDatabasePrograms(ProcessList& processes, const std::vector<std::string>& programs) {
  // The result is of no interest: a program that cannot be ended shows when its tables cannot
  // be opened.
  for (const std::string& name : programs) {
    try {
      KillProcessByName(name, processes);
    } catch (const std::exception&) {
    }
  }
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

std::vector<std::string> DefaultDatabasePrograms() {
  return {kProgram2001, kProgram2002};
}

std::string EndProgramsQuestion(const std::vector<std::string>& running) {
  return FormatMsg(kConfirmEndPrograms, {Joined(running)});
}

std::string NothingUpdatedMessage(const std::vector<std::pair<EditionId, std::string>>& skipped) {
  if (skipped.empty()) return std::string(kNothingUpdated) + "\r\n" + kNothingInstalled;
  std::string text = kNothingUpdated;
  for (const auto& [id, reason] : skipped) {
    std::string caption = EditionOf(id).rowCaption;
    // Leading spaces of the caption are dropped. A caption of spaces only becomes empty, since
    // erasing up to npos removes everything.
    caption.erase(0, caption.find_first_not_of(' '));
    text += "\r\n" + FormatMsg(kSkippedLine, {caption, reason});
  }
  return text;
}

const std::array<EditionId, 9>& RunOrder(UpdateRunKind kind) {
  return kind == UpdateRunKind::MainWindow ? kMainWindowRunOrder : kDirectRunOrder;
}

std::string TableEditionStage::EntryTest(const Edition& edition, const std::string& folder) {
  return stage_.EntryTest(TableEditionOf(edition.id), folder);
}

EditionStage::Result TableEditionStage::Run(
    const Edition& edition, const std::string& folder, UpdateRunKind, std::time_t runTime,
    UpdateProgress& progress, const std::function<void(const std::string&)>& backupMade) {
  // The backup folder the stage returns is dropped, and the empty Result never stops the run. The
  // backup reaches the view only through `backupMade`, and failures arrive as exceptions.
  stage_.Run(TableEditionOf(edition.id), folder, programFolder_, progress, runTime, backupMade);
  return {};
}

UpdateRunResult RunUpdate(UpdateRunKind kind, UpdateRunEnvironment& env, UpdateRunView& view) {
  UpdateRunResult result;
  // Ending a program loses the work not saved in it: only when the user agrees.
  std::vector<std::string> running;
  // Without a process list nothing is looked for, so no question is asked and no program is ended.
  if (env.processes) running = RunningPrograms(*env.processes, env.programs);
  if (!running.empty() && !view.ConfirmEndPrograms(running)) {
    result.end = UpdateRunResult::End::Declined;
    result.message = FormatMsg(kProgramsNotEnded, {Joined(running)});
    return result;
  }
  view.SetWaitCursor(true);
  if (!running.empty()) EndDatabasePrograms(*env.processes, running);
  if (kind == UpdateRunKind::Direct) view.ShowProgressBar();
  // One time serves the whole run, so every edition's backup is named from the same moment.
  const std::time_t runTime = env.runTime ? env.runTime : std::time(nullptr);

  bool anyDone = false;
  for (EditionId id : RunOrder(kind)) {
    const Edition& edition = EditionOf(id);
    // Records the edition in `editions` and, only with a reason, in `skipped`, then tells the
    // view. An edition that is not installed has no reason, so it never appears in the
    // nothing-updated message.
    auto finish = [&](StageOutcome outcome, const std::string& skipReason = "") {
      result.editions.emplace_back(id, outcome);
      if (!skipReason.empty()) result.skipped.emplace_back(id, skipReason);
      view.EditionFinished(edition, outcome, skipReason);
    };
    // Each stage probes its edition again before it touches a file.
    ProbeResult probe = ProbeEdition(env.registry, edition);
    if (!probe.installed) {
      finish(StageOutcome::Skipped);
      continue;
    }
    std::string folder;
    try {
      // A folder that cannot be mapped skips only this edition, with the error's text as its
      // reason.
      folder = MapWindowsPath(probe.folder, env.prefix);
    } catch (const std::exception& e) {
      finish(StageOutcome::Skipped, e.what());
      continue;
    }
    view.ShowWork(folder);
    EditionStage* stage =
        edition.storage == StorageKind::TableFiles ? env.tableStage : env.containerStage;
    // With no stage for the edition's storage kind, no entry test is run and the edition is
    // skipped with that reason.
    std::string reason = stage ? "" : kNoStage;
    if (stage) {
      try {
        reason = stage->EntryTest(edition, folder);
      } catch (const std::exception& e) {
        reason = e.what();
      }
    }
    if (!reason.empty()) {
      finish(StageOutcome::Skipped, reason);
      continue;
    }

    EditionStage::Result stageResult;
    try {
      stageResult = stage->Run(edition, folder, kind, runTime, view.Progress(),
                               [&](const std::string& backupFolder) {
                                 view.ShowWork(FormatMsg(kWorkBackup, {folder, backupFolder}));
                                 view.ShowBackup(edition, backupFolder);
                               });
    } catch (const std::exception& e) {
      // A thrown error ends the whole run: the editions after this one are neither tried nor
      // reported to the view.
      finish(StageOutcome::Stopped);
      result.end = UpdateRunResult::End::Failed;
      result.message = e.what();
      view.SetWaitCursor(false);
      view.ReportError(result.message);
      return result;
    }
    // Unlike a failure, a stop shows its message as a plain message and closes the run window.
    if (stageResult.stopRun) {
      finish(StageOutcome::Stopped);
      result.end = UpdateRunResult::End::Stopped;
      result.message = stageResult.message;
      view.ShowMessage(stageResult.message);
      view.SetWaitCursor(false);
      view.CloseRunWindow();
      return result;
    }
    finish(StageOutcome::Done);
    anyDone = true;
    if (kind == UpdateRunKind::MainWindow) view.ShowDone(edition);
  }

  // `anyDone` is set only after a stage returns without a stop, so a run in which every edition
  // was skipped ends here.
  if (!anyDone) {
    // Never a success when the issue went nowhere. With nothing installed the main-window update
    // has nothing to say; otherwise the run says why each installed edition was skipped. The
    // direct update keeps its window and does not start the uninstaller: the issue would be gone
    // without having reached any database.
    result.end = UpdateRunResult::End::NothingUpdated;
    result.message = NothingUpdatedMessage(result.skipped);
    view.SetWaitCursor(false);
    if (kind == UpdateRunKind::Direct || !result.skipped.empty()) view.ShowMessage(result.message);
    return result;
  }
  if (kind == UpdateRunKind::MainWindow) {
    view.SetWaitCursor(false);
  } else {
    // Only the direct update closes its window and starts the uninstaller, and only after at least
    // one edition is done.
    view.ShowMessage(kDirectUpdateDone);
    view.SetWaitCursor(false);
    view.CloseRunWindow();
    view.StartUninstaller();
  }
  return result;
}

}  // namespace hf
