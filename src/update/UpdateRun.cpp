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

constexpr std::array<EditionId, 9> kMainWindowRunOrder = {
    EditionId::e2001, EditionId::e2004,   EditionId::e2005,   EditionId::e2006, EditionId::e2007,
    EditionId::e2008, EditionId::e2002v1, EditionId::e2002v2, EditionId::e2003};

constexpr std::array<EditionId, 9> kDirectRunOrder = {
    EditionId::e2001, EditionId::e2002v1, EditionId::e2002v2, EditionId::e2004, EditionId::e2005,
    EditionId::e2006, EditionId::e2007,   EditionId::e2008,   EditionId::e2003};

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

}  // namespace

std::vector<std::string> DefaultDatabasePrograms() {
  return {kProgram2001, kProgram2002};
}

const std::array<EditionId, 9>& RunOrder(UpdateRunKind kind) {
  return kind == UpdateRunKind::MainWindow ? kMainWindowRunOrder : kDirectRunOrder;
}

bool TableEditionStage::EntryTest(const Edition& edition, const std::string& folder) {
  return stage_.EntryTest(TableEditionOf(edition.id), folder);
}

EditionStage::Result TableEditionStage::Run(
    const Edition& edition, const std::string& folder, UpdateRunKind, std::time_t runTime,
    UpdateProgress& progress, const std::function<void(const std::string&)>& backupMade) {
  stage_.Run(TableEditionOf(edition.id), folder, programFolder_, progress, runTime, backupMade);
  return {};
}

UpdateRunResult RunUpdate(UpdateRunKind kind, UpdateRunEnvironment& env, UpdateRunView& view) {
  UpdateRunResult result;
  view.SetWaitCursor(true);
  if (env.processes) EndDatabasePrograms(*env.processes, env.programs);
  if (kind == UpdateRunKind::Direct) view.ShowProgressBar();
  const std::time_t runTime = env.runTime ? env.runTime : std::time(nullptr);

  for (EditionId id : RunOrder(kind)) {
    const Edition& edition = EditionOf(id);
    auto finish = [&](StageOutcome outcome) {
      result.editions.emplace_back(id, outcome);
      view.EditionFinished(edition, outcome);
    };
    // Each stage probes its edition again before it touches a file.
    ProbeResult probe = ProbeEdition(env.registry, edition);
    if (!probe.installed) {
      finish(StageOutcome::Skipped);
      continue;
    }
    std::string folder;
    try {
      folder = MapWindowsPath(probe.folder, env.prefix);
    } catch (const std::exception&) {
      finish(StageOutcome::Skipped);
      continue;
    }
    view.ShowWork(folder);
    EditionStage* stage =
        edition.storage == StorageKind::TableFiles ? env.tableStage : env.containerStage;
    bool entered = false;
    try {
      entered = stage && stage->EntryTest(edition, folder);
    } catch (const std::exception&) {
      entered = false;
    }
    if (!entered) {
      finish(StageOutcome::Skipped);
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
      finish(StageOutcome::Stopped);
      result.end = UpdateRunResult::End::Failed;
      result.message = e.what();
      view.SetWaitCursor(false);
      view.ReportError(result.message);
      return result;
    }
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
    if (kind == UpdateRunKind::MainWindow) view.ShowDone(edition);
  }

  if (kind == UpdateRunKind::MainWindow) {
    view.SetWaitCursor(false);
  } else {
    view.ShowMessage(kDirectUpdateDone);
    view.SetWaitCursor(false);
    view.CloseRunWindow();
    view.StartUninstaller();
  }
  return result;
}

}  // namespace hf
