// hintfolio-cli update: the stages of an update run without windows, in the run's order, with
// the run's locate options, without the uninstaller and without ending any running program (a
// table that a running database program holds fails the stage's write check instead). One line per
// edition reached, in run order: EDITION <TAB> done|skipped|stopped, followed by <TAB> and the
// backup folder when the stage copied the edition's files before writing. Exit 0 when the run ended
// normally, 3 when a running database program stopped it (its message on stderr), 1 on an engine
// error (the error's message on stderr; editions done before stay done).
#include <ostream>

#include "cli/Cli.h"
#include "dataset/DbCommon.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "update/MiniTableDatasets.h"
#include "update/TableCheckers.h"
#include "update/UpdateConst.h"
#include "update/UpdateRun.h"

namespace hf::cli {
namespace {

constexpr int kExitStopped = 3;

class CliView : public UpdateRunView {
 public:
  explicit CliView(std::ostream& out) : out_(out) {}
  void ShowBackup(const Edition&, const std::string& folder) override { backup_ = folder; }
  void EditionFinished(const Edition& edition, StageOutcome outcome) override {
    out_ << edition.cliName << '\t'
         << (outcome == StageOutcome::Done      ? "done"
             : outcome == StageOutcome::Skipped ? "skipped"
                                                : "stopped");
    if (!backup_.empty()) out_ << '\t' << backup_;
    out_ << '\n';
    backup_.clear();
  }

 private:
  std::ostream& out_;
  std::string backup_;
};

std::string WithSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder;
}

int RunUpdateCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  ParsedOptions options = ParseOptions(args, {{"run"}, {"registry"}, {"prefix"}, {"issue-dir"}});
  if (!options.positional.empty())
    throw UsageError("unexpected argument: " + options.positional[0]);
  std::string run = options.values.count("run") ? options.Value("run") : "main";
  if (run != "main" && run != "direct") throw UsageError(FormatMsg(update::kCliBadRun, {run}));
  const UpdateRunKind kind = run == "main" ? UpdateRunKind::MainWindow : UpdateRunKind::Direct;

  // A registry that cannot be read is an error here (the windows instead see no edition).
  std::unique_ptr<Registry> registry =
      OpenSystemRegistry({options.Value("registry"), options.Value("prefix")});
  FileSystem& fs = DiskFileSystem();
  TUpdateDatasets datasets(MiniTableDatasets(fs));
  TableFileStage stage(datasets, fs, FlatFileTableChecker(fs));
  TableEditionStage tableStage(stage, WithSeparator(IssueFolder(options.Value("issue-dir"))));
  // Only the stages run here: the database programs are not ended.
  UpdateRunEnvironment env{
      *registry, WinePrefix(options.Value("prefix")), nullptr, &tableStage, nullptr, 0};
  CliView view(out);
  UpdateRunResult result = RunUpdate(kind, env, view);
  switch (result.end) {
    case UpdateRunResult::End::Completed:
      return kExitOk;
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
