// TVTGauge: the gradient progress gauge of the index build window.
//
// A framed bar filled from the left with a vertical gradient from Color1 (top) to Color2 (bottom),
// the rest in Backcolor, and Caption centred over it. Progress runs from Min to Max; a stored
// progress turns the caption into "progress/Max" (for example "37/100"). Any window may use it.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

namespace hf::app {

class TVTGauge : public QWidget {
  Q_OBJECT
 public:
  explicit TVTGauge(QWidget* parent = nullptr);

  int Min() const { return min_; }
  // Ignored when `value` would reach Max; a progress below the new Min is pulled up to it.
  void SetMin(int value);
  int Max() const { return max_; }
  // Ignored when `value` would fall to Min; a progress above the new Max is pulled down to it. The
  // caption is refreshed by the next SetProgress, whatever value that brings.
  void SetMax(int value);
  int Progress() const { return progress_; }
  // A value equal to the progress or outside Min..Max is ignored; while a caption refresh is
  // pending (after SetMax or SetAutocaption) every value is taken, pulled into Min..Max.
  void SetProgress(int value);

  QColor Color1() const { return color1_; }
  void SetColor1(const QColor& color);
  QColor Color2() const { return color2_; }
  void SetColor2(const QColor& color);
  QColor Backcolor() const { return backcolor_; }
  void SetBackcolor(const QColor& color);
  QString Caption() const { return caption_; }
  void SetCaption(const QString& caption);
  bool Autocaption() const { return autocaption_; }
  // Stores the flag and asks for a caption refresh on the next SetProgress.
  void SetAutocaption(bool value);

  // The percent the bar shows: round((Progress - Min) / (Max - Min) * 100).
  int Percent() const;
  // The gradient: as wide as the gauge and 5 pixels less high, in 256 horizontal bands; made
  // again when a colour or the gauge's size has changed.
  const QImage& GradientBitmap() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void RebuildGradient() const;

  int min_ = 1;
  int max_ = 100;
  int progress_ = 1;
  QColor color1_ = Qt::white;
  QColor color2_ = Qt::yellow;
  QColor backcolor_ = Qt::white;
  QString caption_;
  bool autocaption_ = false;
  bool captionRefreshPending_ = false;
  // Kept for the size and colours it was made for (a hidden widget gets no resize events).
  mutable QImage gradient_;
  mutable bool gradientStale_ = true;
};

}  // namespace hf::app
