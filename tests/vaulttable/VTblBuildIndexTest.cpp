// The index build notification: handler only, silent, the one progress window and the controls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vaulttable/VTblBuildIndex.h"

namespace hf {
namespace {

// Everything the fakes see, in order, as short words ("disable", "pump", "new", "name:cheat",
// "set:37", "show", "free", "enable", "handler:37.4/1/0").
using Log = std::vector<std::string>;

class FakeWindow : public VTblBuildIndexWindow {
 public:
  FakeWindow(Log& log, int& alive, const bool& failSet)
      : log_(log), alive_(alive), failSet_(failSet) {
    ++alive_;
  }
  ~FakeWindow() override {
    --alive_;
    log_.push_back("free");
  }
  void SetTableName(const std::string& tableName) override { log_.push_back("name:" + tableName); }
  void SetProgress(int32_t percent) override {
    log_.push_back("set:" + std::to_string(percent));
    if (failSet_) throw std::runtime_error("set failed");
  }
  void ShowModeless() override { log_.push_back("show"); }

 private:
  Log& log_;
  int& alive_;
  const bool& failSet_;
};

class FakeUi : public VTblBuildIndexUi {
 public:
  explicit FakeUi(Log& log) : log_(log) {}
  void ProcessMessages() override { log_.push_back("pump"); }
  std::unique_ptr<VTblBuildIndexWindow> CreateWindow() override {
    log_.push_back("new");
    auto window = std::make_unique<FakeWindow>(log_, alive, failSet);
    maxAlive = std::max(maxAlive, alive);
    return window;
  }
  int alive = 0;
  int maxAlive = 0;
  bool failSet = false;  // every window's SetProgress throws while set

 private:
  Log& log_;
};

class FakeDataset : public VTblBuildIndexTarget {
 public:
  FakeDataset(Log& log, std::string table) : log_(log), table_(std::move(table)) {}
  bool HasOnBuildIndexesProgress() const override { return hasHandler; }
  void CallOnBuildIndexesProgress(double percentDone, bool bStart, bool bFinish) override {
    char text[64];
    std::snprintf(text, sizeof text, "handler:%.1f/%d/%d", percentDone, bStart, bFinish);
    log_.push_back(text);
  }
  bool BuildIndexSilent() const override { return silent; }
  std::string BuildIndexTableName() const override { return table_; }
  void DisableBuildIndexControls() override {
    ++disabled;
    log_.push_back("disable");
  }
  void EnableBuildIndexControls() override {
    --disabled;
    log_.push_back("enable");
  }
  bool hasHandler = false;
  bool silent = false;
  int disabled = 0;  // the dataset's disable count

 private:
  Log& log_;
  std::string table_;
};

class BuildIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { SetBuildIndexUi(ui_); }
  void TearDown() override { SetBuildIndexUi(nullptr); }
  Log log_;
  std::shared_ptr<FakeUi> ui_ = std::make_shared<FakeUi>(log_);
};

// A full build on a visible dataset: pump before every step, controls off around the window,
// the gauge at the rounded percent, percent 0 passed on as it is (the gauge ignores it).
TEST_F(BuildIndexTest, StartProgressFinishDriveTheWindow) {
  FakeDataset cheat(log_, "cheat");
  NotifyBuildIndexesProgress(cheat, true, false, 0.0);
  EXPECT_TRUE(BuildIndexWindowExists());
  EXPECT_EQ(cheat.disabled, 1);
  NotifyBuildIndexesProgress(cheat, false, false, 37.4);
  NotifyBuildIndexesProgress(cheat, false, true, 100.0);
  EXPECT_FALSE(BuildIndexWindowExists());
  EXPECT_EQ(cheat.disabled, 0);
  EXPECT_EQ(ui_->alive, 0);
  const Log expected = {"pump", "disable", "new",  "name:cheat", "set:0", "show",
                        "pump", "set:37",  "pump", "set:100",    "free",  "enable"};
  EXPECT_EQ(log_, expected);
}

// With a handler only the handler hears of the build; a silent dataset hears nothing at all.
TEST_F(BuildIndexTest, HandlerOrSilentShowsNoWindow) {
  FakeDataset withHandler(log_, "walk");
  withHandler.hasHandler = true;
  withHandler.silent = true;  // the handler wins over the silent switch
  NotifyBuildIndexesProgress(withHandler, true, false, 0.0);
  NotifyBuildIndexesProgress(withHandler, false, false, 42.5);
  NotifyBuildIndexesProgress(withHandler, false, true, 100.0);
  const Log handled = {"handler:0.0/1/0", "handler:42.5/0/0", "handler:100.0/0/1"};
  EXPECT_EQ(log_, handled);

  log_.clear();
  FakeDataset silent(log_, "$temp");
  silent.silent = true;
  NotifyBuildIndexesProgress(silent, true, false, 0.0);
  NotifyBuildIndexesProgress(silent, false, true, 100.0);
  EXPECT_TRUE(log_.empty());
  EXPECT_FALSE(BuildIndexWindowExists());
}

// Two datasets on one table are both told: the second start replaces the first window, so never
// more than one exists, and the finish that finds no window only enables its dataset's controls.
TEST_F(BuildIndexTest, OneWindowAtATimeAndFinishWithoutWindow) {
  FakeDataset a(log_, "konsole");
  FakeDataset b(log_, "konsole");
  NotifyBuildIndexesProgress(a, true, false, 0.0);
  NotifyBuildIndexesProgress(b, true, false, 0.0);
  EXPECT_EQ(ui_->maxAlive, 1);
  EXPECT_EQ(ui_->alive, 1);
  NotifyBuildIndexesProgress(a, false, true, 100.0);
  EXPECT_EQ(ui_->alive, 0);
  log_.clear();
  NotifyBuildIndexesProgress(b, false, true, 100.0);
  EXPECT_EQ(log_, (Log{"pump", "enable"}));
  EXPECT_EQ(a.disabled, 0);
  EXPECT_EQ(b.disabled, 0);
}

// Without a program UI (tools, tests) nothing is pumped or shown, but the controls still follow.
TEST_F(BuildIndexTest, WithoutUiOnlyControlsFollow) {
  SetBuildIndexUi(nullptr);
  FakeDataset cheat(log_, "cheat");
  NotifyBuildIndexesProgress(cheat, true, false, 0.0);
  NotifyBuildIndexesProgress(cheat, false, false, 50.0);
  EXPECT_EQ(cheat.disabled, 1);
  NotifyBuildIndexesProgress(cheat, false, true, 100.0);
  EXPECT_EQ(log_, (Log{"disable", "enable"}));
}

// A window that fails while being set up or taken down never leaves the dataset's controls off
// nor a window behind; start and finish in one notification leave everything as it was.
TEST_F(BuildIndexTest, FailingWindowStillEnablesControls) {
  FakeDataset cheat(log_, "cheat");
  ui_->failSet = true;
  EXPECT_THROW(NotifyBuildIndexesProgress(cheat, true, false, 0.0), std::runtime_error);
  EXPECT_EQ(cheat.disabled, 0);
  EXPECT_FALSE(BuildIndexWindowExists());
  EXPECT_EQ(ui_->alive, 0);

  ui_->failSet = false;
  NotifyBuildIndexesProgress(cheat, true, false, 0.0);
  ui_->failSet = true;
  EXPECT_THROW(NotifyBuildIndexesProgress(cheat, false, true, 100.0), std::runtime_error);
  EXPECT_EQ(cheat.disabled, 0);
  EXPECT_EQ(ui_->alive, 0);

  ui_->failSet = false;
  log_.clear();
  NotifyBuildIndexesProgress(cheat, true, true, 100.0);
  EXPECT_EQ(log_, (Log{"pump", "disable", "new", "name:cheat", "set:100", "show", "set:100", "free",
                       "enable"}));
  EXPECT_EQ(cheat.disabled, 0);
  EXPECT_FALSE(BuildIndexWindowExists());
}

// Replacing the UI frees a window the old UI made.
TEST_F(BuildIndexTest, NewUiFreesTheOldWindow) {
  FakeDataset cheat(log_, "cheat");
  NotifyBuildIndexesProgress(cheat, true, false, 10.0);
  SetBuildIndexUi(nullptr);
  EXPECT_EQ(ui_->alive, 0);
  EXPECT_FALSE(BuildIndexWindowExists());
  NotifyBuildIndexesProgress(cheat, false, true, 100.0);
  EXPECT_EQ(cheat.disabled, 0);
}

TEST(BuildIndexPercent, RoundsToNearestTiesToEven) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    double in;
    int32_t out;
  } cases[] = {
      {0.0, 0},
      {0.4999, 0},
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {37.4, 37},
      {37.6, 38},
      {99.5, 100},
      {-0.5, 0},
      {-1.5, -2},
      {kInf, std::numeric_limits<int32_t>::max()},
      {-kInf, std::numeric_limits<int32_t>::min()},
      {1e300, std::numeric_limits<int32_t>::max()},
      {std::nan(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundBuildIndexPercent(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace hf
