#include "vaulttable/VTblBuildIndex.h"

#include <cmath>
#include <limits>
#include <utility>

namespace hf {
namespace {

// The process's build window and the UI that makes it. Both live on the user-interface thread.
struct BuildIndexState {
  std::shared_ptr<VTblBuildIndexUi> ui;
  std::unique_ptr<VTblBuildIndexWindow> window;
};

BuildIndexState& State() {
  static BuildIndexState state;
  return state;
}

// Enables the dataset's controls when it leaves scope, unless dismissed: the controls disabled on
// start come back even when making or showing the window fails, so the dataset is never left dead.
class EnableControlsOnExit {
 public:
  explicit EnableControlsOnExit(VTblBuildIndexTarget& dataset) : dataset_(&dataset) {}
  ~EnableControlsOnExit() {
    if (dataset_) dataset_->EnableBuildIndexControls();
  }
  EnableControlsOnExit(const EnableControlsOnExit&) = delete;
  EnableControlsOnExit& operator=(const EnableControlsOnExit&) = delete;
  void Dismiss() { dataset_ = nullptr; }

 private:
  VTblBuildIndexTarget* dataset_;
};

void Start(VTblBuildIndexTarget& dataset, int32_t percent) {
  BuildIndexState& state = State();
  dataset.DisableBuildIndexControls();
  EnableControlsOnExit undo(dataset);
  // One window at a time: a window left by an earlier start goes before the new one comes.
  state.window.reset();
  if (state.ui) {
    std::unique_ptr<VTblBuildIndexWindow> window = state.ui->CreateWindow();
    if (window) {
      window->SetTableName(dataset.BuildIndexTableName());
      window->SetProgress(percent);
      window->ShowModeless();
      state.window = std::move(window);
    }
  }
  undo.Dismiss();
}

void Finish(VTblBuildIndexTarget& dataset, int32_t percent) {
  EnableControlsOnExit enable(dataset);
  // Taken out first, so the window is freed even when setting it fails.
  std::unique_ptr<VTblBuildIndexWindow> window = std::move(State().window);
  if (window) window->SetProgress(percent);
}

}  // namespace

void SetBuildIndexUi(std::shared_ptr<VTblBuildIndexUi> ui) {
  BuildIndexState& state = State();
  state.window.reset();
  state.ui = std::move(ui);
}

bool BuildIndexWindowExists() {
  return State().window != nullptr;
}

int32_t RoundBuildIndexPercent(double percentDone) {
  if (std::isnan(percentDone)) return 0;
  constexpr double kLowest = std::numeric_limits<int32_t>::min();
  constexpr double kHighest = std::numeric_limits<int32_t>::max();
  if (percentDone <= kLowest) return std::numeric_limits<int32_t>::min();
  if (percentDone >= kHighest) return std::numeric_limits<int32_t>::max();
  double whole = std::floor(percentDone);
  const double fraction = percentDone - whole;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
  return static_cast<int32_t>(whole);
}

void NotifyBuildIndexesProgress(VTblBuildIndexTarget& dataset, bool bStart, bool bFinish,
                                double percentDone) {
  if (dataset.HasOnBuildIndexesProgress()) {
    dataset.CallOnBuildIndexesProgress(percentDone, bStart, bFinish);
    return;
  }
  if (dataset.BuildIndexSilent()) return;

  // Keep a UI that a message handler might replace alive until this notification is done.
  const std::shared_ptr<VTblBuildIndexUi> ui = State().ui;
  if (ui) ui->ProcessMessages();

  const int32_t percent = RoundBuildIndexPercent(percentDone);
  if (bStart) Start(dataset, percent);
  if (bFinish) {
    Finish(dataset, percent);
  } else if (!bStart) {
    if (VTblBuildIndexWindow* window = State().window.get()) window->SetProgress(percent);
  }
}

}  // namespace hf
