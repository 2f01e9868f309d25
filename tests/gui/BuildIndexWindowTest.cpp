// The index build window and its gauge: the gauge's setting rules, its gradient and painting, the
// window's layout, and the window the engine shows through the program's hook.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>

#include "GuiTestSupport.h"
#include "app/FormBuildIndex.h"
#include "app/VTblGauge.h"
#include "vaulttable/VTblBuildIndex.h"

namespace hf::app {
namespace {

class GaugeTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::App(); }
};

TEST_F(GaugeTest, Defaults) {
  TVTGauge gauge;
  EXPECT_EQ(gauge.Min(), 1);
  EXPECT_EQ(gauge.Max(), 100);
  EXPECT_EQ(gauge.Progress(), 1);
  EXPECT_EQ(gauge.Caption(), "TVTGauge");
  EXPECT_EQ(gauge.size(), QSize(200, 40));
  EXPECT_EQ(gauge.Color1(), QColor(Qt::white));
  EXPECT_EQ(gauge.Color2(), QColor(Qt::yellow));
  EXPECT_EQ(gauge.Backcolor(), QColor(Qt::white));
  EXPECT_EQ(gauge.GradientBitmap().size(), QSize(200, 35));
}

// Equal, below Min and above Max are ignored, so a start at percent 0 keeps "TVTGauge"; a stored
// value becomes "value/Max".
TEST_F(GaugeTest, SettingProgressIgnoresEqualAndOutOfBounds) {
  TVTGauge gauge;
  for (int ignored : {0, 1, 101, -5}) {
    gauge.SetProgress(ignored);
    EXPECT_EQ(gauge.Caption(), "TVTGauge") << ignored;
    EXPECT_EQ(gauge.Progress(), 1) << ignored;
  }
  gauge.SetProgress(37);
  EXPECT_EQ(gauge.Caption(), "37/100");
  gauge.SetCaption("mine");
  gauge.SetProgress(37);  // equal: ignored, the caption stays
  EXPECT_EQ(gauge.Caption(), "mine");
  gauge.SetProgress(100);
  EXPECT_EQ(gauge.Caption(), "100/100");
}

// Min may not reach Max nor Max fall to Min; a progress outside a new bound is pulled to it; a new
// Max or Autocaption lets the next value through to refresh the caption, pulled into the bounds.
TEST_F(GaugeTest, BoundsPullProgressAndRefreshCaption) {
  TVTGauge gauge;
  gauge.SetProgress(80);
  gauge.SetMax(50);
  EXPECT_EQ(gauge.Max(), 50);
  EXPECT_EQ(gauge.Progress(), 50);
  EXPECT_EQ(gauge.Caption(), "80/100");  // refreshed by the next value only
  gauge.SetProgress(50);                 // equal, but a refresh is pending
  EXPECT_EQ(gauge.Caption(), "50/50");
  gauge.SetProgress(50);
  gauge.SetCaption("x");
  gauge.SetProgress(50);
  EXPECT_EQ(gauge.Caption(), "x");

  gauge.SetMin(50);  // would reach Max
  gauge.SetMax(1);   // would fall to Min
  gauge.SetMax(0);
  EXPECT_EQ(gauge.Min(), 1);
  EXPECT_EQ(gauge.Max(), 50);

  gauge.SetProgress(10);
  gauge.SetMin(20);
  EXPECT_EQ(gauge.Min(), 20);
  EXPECT_EQ(gauge.Progress(), 20);

  gauge.SetAutocaption(true);
  gauge.SetProgress(70);  // pending refresh: pulled to Max, never stored beyond it
  EXPECT_EQ(gauge.Progress(), 50);
  EXPECT_EQ(gauge.Caption(), "50/50");
}

// Band i spans rows i*h/256 to (i+1)*h/256 with Color1 + i*(Color2 - Color1)/255 per part; when
// the bitmap has fewer rows than bands, a row shows the last band that reaches it.
TEST_F(GaugeTest, GradientBands) {
  TVTGauge gauge;
  gauge.resize(30, 261);  // 256 rows: one band a row
  gauge.SetColor1(QColor(255, 255, 255));
  gauge.SetColor2(QColor(0, 0, 255));
  const QImage& tall = gauge.GradientBitmap();
  ASSERT_EQ(tall.size(), QSize(30, 256));
  const struct {
    int row;
    QColor color;
  } tallRows[] = {{0, QColor(255, 255, 255)},
                  {1, QColor(254, 254, 255)},
                  {127, QColor(128, 128, 255)},
                  {255, QColor(0, 0, 255)}};
  for (const auto& c : tallRows) {
    EXPECT_EQ(tall.pixelColor(0, c.row), c.color) << c.row;
    EXPECT_EQ(tall.pixelColor(29, c.row), c.color) << c.row;
  }

  gauge.resize(30, 15);  // 10 rows: row 0 is band 25, row 9 band 255
  EXPECT_EQ(gauge.GradientBitmap().pixelColor(0, 0), QColor(230, 230, 255));
  EXPECT_EQ(gauge.GradientBitmap().pixelColor(0, 9), QColor(0, 0, 255));

  // A colour change rebuilds the bitmap; a falling part rounds toward Color1.
  gauge.SetColor1(QColor(0, 200, 10));
  gauge.SetColor2(QColor(100, 0, 10));
  EXPECT_EQ(gauge.GradientBitmap().pixelColor(5, 0), QColor(9, 181, 10));
  EXPECT_EQ(gauge.GradientBitmap().pixelColor(5, 9), QColor(100, 0, 10));
}

// The painted bar: a 2-pixel black frame, the gradient from x = 2 to the filled width
// (w - 3) * percent / 100, the back colour from filled + 2 to w - 2.
TEST_F(GaugeTest, PaintedFillWidth) {
  TVTGauge gauge;  // 200 x 40: filled = 197 * percent / 100
  gauge.SetColor1(QColor(255, 0, 0));
  gauge.SetColor2(QColor(255, 0, 0));
  gauge.SetBackcolor(QColor(0, 255, 0));
  gauge.SetMin(0);
  const QColor red(255, 0, 0), green(0, 255, 0), black(0, 0, 0);
  const struct {
    int progress;
    int filled;  // last gradient column is filled, first back column filled + 2
  } cases[] = {{0, 0}, {1, 1}, {37, 72}, {50, 98}, {99, 195}, {100, 197}};
  for (const auto& c : cases) {
    gauge.SetMax(100);  // a pending caption refresh lets every value in, 0 and repeats too
    gauge.SetProgress(c.progress);
    gauge.SetCaption(QString());
    const QImage shot = gauge.grab().toImage();
    for (int y : {2, 20, 37}) {
      if (c.filled >= 2) {
        EXPECT_EQ(shot.pixelColor(2, y), red) << c.progress;
        EXPECT_EQ(shot.pixelColor(c.filled, y), red) << c.progress;
      }
      if (c.progress < 100) {
        // The one column between bar and back keeps the background under the gauge.
        if (c.filled >= 1) {
          EXPECT_NE(shot.pixelColor(c.filled + 1, y), red) << c.progress;
          EXPECT_NE(shot.pixelColor(c.filled + 1, y), green) << c.progress;
        }
        EXPECT_EQ(shot.pixelColor(c.filled + 2, y), green) << c.progress;
        EXPECT_EQ(shot.pixelColor(197, y), green) << c.progress;
      }
      for (int x : {0, 1, 198, 199}) EXPECT_EQ(shot.pixelColor(x, y), black) << x;
    }
    for (int y : {0, 1, 38, 39}) EXPECT_EQ(shot.pixelColor(100, y), black) << y;
  }
}

TEST(BuildIndexWindow, Layout) {
  testing::App();
  TFormBuildIndex form;
  EXPECT_EQ(form.windowTitle(), "Building indexes...");
  EXPECT_EQ(form.size(), QSize(242, 76));
  EXPECT_EQ(form.lbTable->geometry(), QRect(46, 13, 163, 13));
  EXPECT_TRUE(form.lbTable->alignment() & Qt::AlignHCenter);
  EXPECT_EQ(form.Gauge->geometry(), QRect(46, 49, 162, 27));
  EXPECT_EQ(form.Gauge->Color1(), QColor(Qt::white));
  EXPECT_EQ(form.Gauge->Color2(), QColor(Qt::blue));
  EXPECT_EQ(form.font().pixelSize(), 10);
  if (QFontDatabase::hasFamily("MS Sans Serif"))
    EXPECT_EQ(form.font().family(), "MS Sans Serif");
  else
    EXPECT_EQ(form.font().family(), QApplication::font("QDialog").family());
}

// A dataset that has neither handler nor silent switch.
struct VisibleDataset : VTblBuildIndexTarget {
  bool HasOnBuildIndexesProgress() const override { return false; }
  void CallOnBuildIndexesProgress(double, bool, bool) override {}
  bool BuildIndexSilent() const override { return false; }
  std::string BuildIndexTableName() const override { return "Sp\xE4tlese"; }
  void DisableBuildIndexControls() override { ++disabled; }
  void EnableBuildIndexControls() override { --disabled; }
  int disabled = 0;
};

TFormBuildIndex* ShownBuildWindow() {
  TFormBuildIndex* found = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* form = qobject_cast<TFormBuildIndex*>(w); form && form->isVisible()) found = form;
  return found;
}

// The program's hook: a start shows the window with the table's name and the untouched gauge, the
// steps move the gauge, the finish removes the window.
TEST(BuildIndexWindow, ShownByTheEngineThroughTheHook) {
  testing::App();
  VisibleDataset dataset;
  {
    BuildIndexWindowInUse hook;
    NotifyBuildIndexesProgress(dataset, true, false, 0.0);
    TFormBuildIndex* form = ShownBuildWindow();
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->isModal());
    EXPECT_EQ(form->lbTable->text(), QString::fromUtf8("Sp\xC3\xA4tlese"));
    EXPECT_EQ(form->Gauge->Caption(), "TVTGauge");
    NotifyBuildIndexesProgress(dataset, false, false, 36.6);
    EXPECT_EQ(form->Gauge->Caption(), "37/100");
    EXPECT_EQ(dataset.disabled, 1);
    NotifyBuildIndexesProgress(dataset, false, true, 100.0);
    EXPECT_EQ(ShownBuildWindow(), nullptr);
    EXPECT_EQ(dataset.disabled, 0);

    NotifyBuildIndexesProgress(dataset, true, false, 0.0);
    ASSERT_NE(ShownBuildWindow(), nullptr);
  }
  // The hook's end takes a window still open with it.
  EXPECT_EQ(ShownBuildWindow(), nullptr);
  EXPECT_FALSE(BuildIndexWindowExists());
}

}  // namespace
}  // namespace hf::app
