/*
 * Draws a framed progress bar. The setters keep Min below Max and the progress inside that range,
 * and each change repaints at once. Percent places the progress between Min and Max. paintEvent
 * fills that share of the inner width with a cached gradient image, fills the rest with Backcolor
 * and writes the caption over it. Changing Max or the autocaption flag makes the next SetProgress
 * accept any value and rewrite the caption.
 */
#include "app/VTblGauge.h"

#include <QPainter>
#include <algorithm>

#include "app/AppConst.h"
#include "vaulttable/VTblBuildIndex.h"

namespace hf::app {

TVTGauge::TVTGauge(QWidget* parent)
    : QWidget(parent), caption_(QString::fromUtf8(kGaugeDefaultCaption)) {
  resize(200, 40);
}

void TVTGauge::SetMin(int value) {
  // Keeps min_ strictly below max_, so the span that Percent divides by is never zero.
  if (value >= max_) return;
  min_ = value;
  if (progress_ < min_) progress_ = min_;
  repaint();
}

void TVTGauge::SetMax(int value) {
  if (value <= min_) return;
  max_ = value;
  if (progress_ > max_) progress_ = max_;
  // Makes the next SetProgress rewrite the caption with the new Max, even when the progress is
  // unchanged.
  captionRefreshPending_ = true;
  repaint();
}

void TVTGauge::SetProgress(int value) {
  if (captionRefreshPending_) {
    // A refresh still takes only a value the bar can show.
    value = std::clamp(value, min_, max_);
  } else if (value == progress_ || value > max_ || value < min_) {
    return;
  }
  captionRefreshPending_ = false;
  progress_ = value;
  caption_ = QStringLiteral("%1/%2").arg(progress_).arg(max_);
  repaint();
}

void TVTGauge::SetColor1(const QColor& color) {
  if (color == color1_) return;
  color1_ = color;
  gradientStale_ = true;
  repaint();
}

void TVTGauge::SetColor2(const QColor& color) {
  if (color == color2_) return;
  color2_ = color;
  gradientStale_ = true;
  repaint();
}

void TVTGauge::SetBackcolor(const QColor& color) {
  backcolor_ = color;
  repaint();
}

void TVTGauge::SetCaption(const QString& caption) {
  caption_ = caption;
  repaint();
}

void TVTGauge::SetAutocaption(bool value) {
  autocaption_ = value;
  captionRefreshPending_ = true;
}

int TVTGauge::Percent() const {
  // In double: Max - Min may not fit an int.
  const double span = double(max_) - double(min_);
  const double part = double(progress_) - double(min_);
  return std::clamp(RoundBuildIndexPercent(part / span * 100.0), 0, 100);
}

const QImage& TVTGauge::GradientBitmap() const {
  // The image is compared with the current size on every call rather than rebuilt on resize, so an
  // image of the wrong size is never drawn.
  if (gradientStale_ || gradient_.size() != QSize(std::max(0, width()), std::max(0, height() - 5)))
    RebuildGradient();
  return gradient_;
}

void TVTGauge::RebuildGradient() const {
  const int w = std::max(0, width());
  const int h = std::max(0, height() - 5);
  gradientStale_ = false;
  gradient_ = QImage(w, h, QImage::Format_RGB32);
  if (gradient_.isNull()) return;
  const int r1 = color1_.red(), g1 = color1_.green(), b1 = color1_.blue();
  const int dr = color2_.red() - r1, dg = color2_.green() - g1, db = color2_.blue() - b1;
  QPainter p(&gradient_);
  // Band i covers rows i*h/256 up to (i+1)*h/256. With h = 35 most bands get no row and are
  // skipped; band 7 alone fills row 0. Band 255 gets exactly Color2, since the step divides by
  // 255.
  for (int i = 0; i < 256; ++i) {
    const int top = i * h / 256;
    const int bottom = (i + 1) * h / 256;
    if (bottom <= top) continue;
    const QColor band(r1 + i * dr / 255, g1 + i * dg / 255, b1 + i * db / 255);
    p.fillRect(0, top, w, bottom - top, band);
  }
}

void TVTGauge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int w = width();
  const int h = height();
  // The frame: two black pixels along every edge.
  p.fillRect(0, 0, w, 2, Qt::black);
  p.fillRect(0, h - 2, w, 2, Qt::black);
  p.fillRect(0, 0, 2, h, Qt::black);
  p.fillRect(w - 2, 0, 2, h, Qt::black);

  // The filled part covers x from 2 up to filled + 1 (exclusive), the rest from filled + 2 to
  // w - 2; the column between them keeps the background the gauge stands on.
  const QImage& gradient = GradientBitmap();
  const int percent = Percent();
  // For w = 200 at 50 percent, filled = 197 * 50 / 100 = 98. The gradient covers x 2 to 98, column
  // 99 is left unpainted, and Backcolor covers x 100 to 197.
  const int filled = std::max(0, (w - 3) * percent / 100);
  const QRect fill(2, 2, filled - 1, h - 4);
  if (fill.width() > 0 && fill.height() > 0 && !gradient.isNull())
    p.drawImage(fill, gradient, QRect(0, 0, filled, gradient.height()));
  if (percent < 100) {
    const QRect rest(filled + 2, 2, (w - 2) - (filled + 2), h - 4);
    if (rest.width() > 0 && rest.height() > 0) p.fillRect(rest, backcolor_);
  }

  p.setFont(font());
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, caption_);
}

}  // namespace hf::app
