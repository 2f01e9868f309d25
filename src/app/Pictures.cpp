/*
 * Draws the program's pictures with QPainter at whatever size is asked for: the banner, the check
 * mark and the icon, each measured from its width and height. The banner and the icon share the
 * game pad from DrawGamePad and the same two blues and yellow, so they match at every size.
 * ApplicationIcon gathers the icon at several sizes into one QIcon.
 */
#include "app/Pictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace hf::app {
namespace {

// A game pad centred in `r`.
void DrawGamePad(QPainter& p, const QRectF& r, const QColor& body, const QColor& keys) {
  // Every measure is a fraction of the rectangle, so the pad keeps its shape at any size. The body
  // fills the middle 60% of the height with fully rounded ends; the two grips reach from 35% of
  // the height down to the bottom, one at each side.
  QPainterPath pad;
  double w = r.width(), h = r.height();
  pad.addRoundedRect(QRectF(r.left(), r.top() + h * 0.2, w, h * 0.6), h * 0.3, h * 0.3);
  pad.addEllipse(QRectF(r.left(), r.top() + h * 0.35, w * 0.32, h * 0.65));
  pad.addEllipse(QRectF(r.right() - w * 0.32, r.top() + h * 0.35, w * 0.32, h * 0.65));
  p.setPen(Qt::NoPen);
  p.setBrush(body);
  // simplified() merges the three overlapping shapes into one outline; drawn unmerged, the path's
  // odd-even fill would leave the overlaps empty.
  p.drawPath(pad.simplified());
  p.setBrush(keys);
  // The cross sits at a quarter of the width, each arm 6s long and 2s thick, with s a tenth of the
  // height; for a height of 36, s is 3.6 and each arm is 21.6 by 7.2.
  double cx = r.left() + w * 0.25, cy = r.top() + h * 0.5, s = h * 0.1;
  p.drawRect(QRectF(cx - 3 * s, cy - s, 6 * s, 2 * s));
  p.drawRect(QRectF(cx - s, cy - 3 * s, 2 * s, 6 * s));
  double bx = r.left() + w * 0.72;
  p.drawEllipse(QPointF(bx, cy - 1.5 * s), 1.2 * s, 1.2 * s);
  p.drawEllipse(QPointF(bx + 3 * s, cy + 0.5 * s), 1.2 * s, 1.2 * s);
}

}  // namespace

QPixmap BannerPicture(int width, int height, const QString& subtitle) {
  QPixmap pm(width, height);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, width, height);
  g.setColorAt(0, QColor(18, 32, 74));
  g.setColorAt(1, QColor(46, 92, 160));
  p.fillRect(pm.rect(), g);
  // A row of faint squares like the pages of a folio.
  p.setPen(QColor(255, 255, 255, 30));
  // The lines rise at 45 degrees, 14 pixels apart. Starting at x = -height lets the first lines
  // come in from the left edge, so the stripes cover the whole width.
  for (int x = -height; x < width; x += 14) p.drawLine(x, height, x + height, 0);
  double padH = height * 0.62;
  DrawGamePad(p, QRectF(height * 0.2, (height - padH) / 2, padH * 1.6, padH), QColor(235, 190, 60),
              QColor(18, 32, 74));
  QFont f = p.font();
  f.setBold(true);
  f.setPixelSize(qMax(10, int(height * 0.42)));
  p.setFont(f);
  p.setPen(Qt::white);
  // For the start dialog's 58-pixel banner, padH is 35.96, so the pad spans about x 11.6 to 69.1.
  // The text starts at 80 and the name uses 24-pixel type.
  int textLeft = int(height * 0.4 + padH * 1.6);
  // Without a subtitle, the name is centred in the full height. With one, the name sits at the
  // bottom of the upper 68% and the subtitle takes the band below it.
  QRect textRect(textLeft, 0, width - textLeft - 6, subtitle.isEmpty() ? height : int(height * 0.68));
  p.drawText(textRect, Qt::AlignLeft | (subtitle.isEmpty() ? Qt::AlignVCenter : Qt::AlignBottom),
             QStringLiteral("Hintfolio"));
  if (!subtitle.isEmpty()) {
    f.setBold(false);
    f.setPixelSize(qMax(8, int(height * 0.2)));
    p.setFont(f);
    p.setPen(QColor(235, 190, 60));
    p.drawText(QRect(textLeft, int(height * 0.68), width - textLeft - 6, int(height * 0.3)),
               Qt::AlignLeft | Qt::AlignTop, subtitle);
  }
  return pm;
}

QPixmap CheckMarkPicture(int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(QColor(30, 150, 50), size * 0.16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  QPolygonF tick;
  tick << QPointF(size * 0.18, size * 0.55) << QPointF(size * 0.42, size * 0.78)
       << QPointF(size * 0.84, size * 0.24);
  p.drawPolyline(tick);
  return pm;
}

QPixmap IconPicture(int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, size, size);
  g.setColorAt(0, QColor(46, 92, 160));
  g.setColorAt(1, QColor(18, 32, 74));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawRoundedRect(QRectF(size * 0.06, size * 0.06, size * 0.88, size * 0.88), size * 0.16, size * 0.16);
  DrawGamePad(p, QRectF(size * 0.16, size * 0.3, size * 0.68, size * 0.42), QColor(235, 190, 60),
              QColor(18, 32, 74));
  return pm;
}

QIcon ApplicationIcon() {
  QIcon icon;
  // Several drawn sizes let the platform pick a picture close to each size it needs, instead of
  // scaling a single one.
  for (int s : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(IconPicture(s));
  return icon;
}

}  // namespace hf::app
