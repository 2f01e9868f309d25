// hintfolio-cli update: the stages of an update run without windows, in the run's order, with
// the run's locate options and without the uninstaller. The database programs of the older
// editions keep their tables open: when one runs, the command ends it only with --close-programs
// (work not saved in it is lost) and otherwise stops before changing anything. One line per
// edition reached, in run order: EDITION <TAB> done|skipped|stopped, followed by <TAB> and the
// backup folder when the stage copied the edition's files before writing, or the reason an
// installed edition was skipped. Exit 0 when at least one edition received the issue; 4 when
// none could (the reasons on stderr); 3 when a running database program stopped the run or was
// not to be ended (its message on stderr); 1 on an engine error (the error's message on stderr;
// editions done before stay done).
#include <ostream>

#include "cli/Cli.h"
#include "dataset/DbCommon.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "update/ContainerStage.h"
#include "update/MiniTableDatasets.h"
#include "update/TableCheckers.h"
#include "update/UpdateConst.h"
#include "update/UpdateRun.h"
#include "update/VaultTableDatasets.h"

namespace hf::cli {
namespace {

constexpr int kExitStopped = 3;
constexpr int kExitNothingUpdated = 4;

class CliView : public UpdateRunView {
 public:
  CliView(std::ostream& out, bool closePrograms) : out_(out), closePrograms_(closePrograms) {}
  bool ConfirmEndPrograms(const std::vector<std::string>&) override { return closePrograms_; }
  void ShowBackup(const Edition&, const std::string& folder) override { backup_ = folder; }
  void EditionFinished(const Edition& edition, StageOutcome outcome,
                       const std::string& skipReason) override {
    out_ << edition.cliName << '\t'
         << (outcome == StageOutcome::Done      ? "done"
             : outcome == StageOutcome::Skipped ? "skipped"
                                                : "stopped");
    if (!backup_.empty()) out_ << '\t' << TabField(backup_);
    if (!skipReason.empty()) out_ << '\t' << skipReason;
    out_ << '\n';
    backup_.clear();
  }

 private:
  std::ostream& out_;
  bool closePrograms_;
  std::string backup_;
};

std::string WithSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder;
}

int RunUpdateCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  ParsedOptions options = ParseOptions(
      args, {{"run"}, {"close-programs", false}, {"registry"}, {"prefix"}, {"issue-dir"}});
  if (!options.positional.empty())
    throw UsageError("unexpected argument: " + options.positional[0]);
  std::string run = options.values.count("run") ? options.Value("run") : "main";
  if (run != "main" && run != "direct") throw UsageError(FormatMsg(update::kCliBadRun, {run}));
  const UpdateRunKind kind = run == "main" ? UpdateRunKind::MainWindow : UpdateRunKind::Direct;

  // A registry that cannot be read is an error here (the windows instead see no edition).
  std::unique_ptr<Registry> registry =
      OpenSystemRegistry({options.Value("registry"), options.Value("prefix")});
  const Settings settings = Settings::From(SettingsFile::Load());
  FileSystem& fs = DiskFileSystem();
  TUpdateDatasets datasets(MiniTableDatasets(fs));
  TableFileStage stage(datasets, fs, FlatFileTableChecker(fs));
  const std::string programFolder = WithSeparator(IssueFolderFor(options.Value("issue-dir")));
  TableEditionStage tableStage(stage, programFolder);
  std::unique_ptr<VaultTables> vault = MakeVaultTables(settings.databasePassword);
  ContainerEditionStage containerStage(datasets, *vault, fs, programFolder, update::kIssueCaption,
                                       VaultTableChecker(fs, settings.databasePassword));
  UpdateRunEnvironment env{*registry,          WinePrefix(options.Value("prefix")),
                           &SystemProcesses(), &tableStage,
                           &containerStage,    0};
  env.programs = {settings.program2001, settings.program2002};
  CliView view(out, options.flags.count("close-programs") > 0);
  UpdateRunResult result = RunUpdate(kind, env, view);
  switch (result.end) {
    case UpdateRunResult::End::Completed:
      return kExitOk;
    case UpdateRunResult::End::NothingUpdated:
      err << result.message << '\n';
      return kExitNothingUpdated;
    case UpdateRunResult::End::Declined:
    case UpdateRunResult::End::Stopped:
      err << result.message << '\n';
      return kExitStopped;
    case UpdateRunResult::End::Failed:
      err << result.message << '\n';
      return kExitFailure;
  }
  return kExitFailure;
}

const CommandRegistration registration({"update", update::kCliUsage, update::kCliSummary,
                                        RunUpdateCommand});

}  // namespace
}  // namespace hf::cli
