// How a relational dataset presents the progress of an index build.
//
// While an index array is rebuilt with progress reporting on, the table tells every connected
// dataset the start, the progress and the end through NotifyBuildIndexesProgress. The dataset's
// OnBuildIndexesProgress handler, when assigned, receives the notification and nothing else
// happens; a silent dataset (the engine's internal temporary tables) shows nothing; any other
// dataset shows the build in the process's one progress window: the table name and a gauge at the
// rounded percent.
//
// The engine links no windowing library, so the window comes from the program: at start the
// program installs a VTblBuildIndexUi (its message pump and a maker of progress windows) with
// SetBuildIndexUi. Without one (command-line tools, tests) no window is shown, but a visible
// dataset's controls are still disabled on start and enabled on finish.
//
// Requires: everything here runs on the user-interface thread, as every engine operation does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace hf {

class TDataSet;

// The dataset's OnBuildIndexesProgress handler: (Sender, PercentDone, bStart, bFinish).
using TBuildIndexesProgressEvent =
    std::function<void(TDataSet& sender, double percentDone, bool bStart, bool bFinish)>;

// What a relational dataset offers the notification. The dataset implements it by forwarding to
// its OnBuildIndexesProgress property, its silent switch, its table name and its controls.
class VTblBuildIndexTarget {
 public:
  virtual ~VTblBuildIndexTarget() = default;
  virtual bool HasOnBuildIndexesProgress() const = 0;
  // Requires: HasOnBuildIndexesProgress(). Calls the handler with the dataset as sender.
  virtual void CallOnBuildIndexesProgress(double percentDone, bool bStart, bool bFinish) = 0;
  // The silent switch: no build window for this dataset.
  virtual bool BuildIndexSilent() const = 0;
  // The table name (8-bit text) the window shows.
  virtual std::string BuildIndexTableName() const = 0;
  // The dataset's DisableControls / EnableControls.
  virtual void DisableBuildIndexControls() = 0;
  virtual void EnableBuildIndexControls() = 0;
};

// The progress window: the table's name above a gauge. Destroying it closes it.
class VTblBuildIndexWindow {
 public:
  virtual ~VTblBuildIndexWindow() = default;
  // `tableName` is 8-bit text.
  virtual void SetTableName(const std::string& tableName) = 0;
  // Sets the gauge's progress; the gauge itself ignores values outside its bounds.
  virtual void SetProgress(int32_t percent) = 0;
  // Shows the window without making it modal.
  virtual void ShowModeless() = 0;
};

// What the program lends the engine for showing builds.
class VTblBuildIndexUi {
 public:
  virtual ~VTblBuildIndexUi() = default;
  // Processes the application's pending messages (repaints, input).
  virtual void ProcessMessages() = 0;
  // A new, hidden progress window.
  virtual std::unique_ptr<VTblBuildIndexWindow> CreateWindow() = 0;
};

// Installs the program's UI for build windows (nullptr: none). A window still open from the
// previous UI is freed first, so no window outlives the UI that made it.
void SetBuildIndexUi(std::shared_ptr<VTblBuildIndexUi> ui);

// Whether the process's progress window exists (at most one does).
bool BuildIndexWindowExists();

// The percent as the gauge receives it: rounded to the nearest whole number, ties to the even one;
// values beyond the 32-bit range are held at its ends, and a NaN gives 0 (below any gauge's Min).
int32_t RoundBuildIndexPercent(double percentDone);

// One notification for `dataset`: the start (bStart), the end (bFinish) or a step in between.
// On start the window is created (freeing one left by an earlier start), labelled and set, then
// shown; on finish it is set and freed; a finish without a window only enables the controls.
void NotifyBuildIndexesProgress(VTblBuildIndexTarget& dataset, bool bStart, bool bFinish,
                                double percentDone);

}  // namespace hf
