/*
 * Paints one of six vector pictures into a transparent, antialiased pixmap of the requested size.
 * Every shape is placed as a fraction of the width or height, so one picture serves any size. Logo
 * and DatabaseBox fall back to built-in text when the caption is empty; Portal draws the caption
 * as given.
 */
#include "app/BrowserPictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace hf::app {

QPixmap DrawPicture(Picture kind, int width, int height, const QString& caption) {
  QPixmap pixmap(width, height);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts one-pixel strokes on pixel centres, keeping the outline inside the
  // pixmap. A 100×40 pixmap gives a rectangle from 0.5 to 99.5 across and 0.5 to 39.5 down.
  const QRectF r(0.5, 0.5, width - 1.0, height - 1.0);
  switch (kind) {
    case Picture::Logo: {
      QLinearGradient g(r.topLeft(), r.bottomRight());
      g.setColorAt(0, QColor(18, 42, 84));
      g.setColorAt(1, QColor(40, 110, 170));
      p.setBrush(g);
      p.setPen(QPen(QColor(10, 25, 50), 1));
      p.drawRoundedRect(r, 8, 8);
      // a stylised folder of pages with a key glyph
      p.setBrush(QColor(240, 200, 80));
      p.setPen(Qt::NoPen);
      // The two pages are sized from the height and offset by 0.06 and 0.08 of it. At height 40, s
      // is 22, so the back page sits at (8, 8.8), 22 by 17.6, and the front one at (10.4, 12).
      const double s = height * 0.55;
      p.drawRoundedRect(QRectF(height * 0.2, height * 0.22, s, s * 0.8), 3, 3);
      p.setBrush(QColor(255, 235, 150));
      p.drawRoundedRect(QRectF(height * 0.26, height * 0.3, s, s * 0.8), 3, 3);
      QFont f = p.font();
      f.setBold(true);
      f.setPixelSize(int(height * 0.36));
      p.setFont(f);
      p.setPen(Qt::white);
      // The caption starts at 0.95 of the height, to the right of the pages, in a box width minus
      // height wide.
      p.drawText(QRectF(height * 0.95, 0, width - height, height), Qt::AlignVCenter | Qt::AlignLeft,
                 caption.isEmpty() ? QStringLiteral("Hintfolio") : caption);
      break;
    }
    case Picture::Information: {
      p.setBrush(QColor(230, 238, 250));
      p.setPen(QPen(QColor(70, 100, 150), 1));
      p.drawRoundedRect(r, 6, 6);
      // The disc is 60% of the shorter side and centred. A 64×48 pixmap gives d = 28.8 at (17.6,
      // 9.6), and an "i" of int(20.16) = 20 pixels.
      const double d = std::min(width, height) * 0.6;
      const QRectF circle((width - d) / 2, (height - d) / 2, d, d);
      p.setBrush(QColor(50, 100, 180));
      p.setPen(Qt::NoPen);
      p.drawEllipse(circle);
      QFont f = p.font();
      f.setBold(true);
      f.setPixelSize(int(d * 0.7));
      p.setFont(f);
      p.setPen(Qt::white);
      p.drawText(circle, Qt::AlignCenter, QStringLiteral("i"));
      break;
    }
    case Picture::DatabaseBox: {
      QLinearGradient g(r.topLeft(), r.bottomLeft());
      g.setColorAt(0, QColor(150, 30, 30));
      g.setColorAt(1, QColor(70, 10, 10));
      p.setBrush(g);
      p.setPen(QPen(Qt::black, 1));
      // The box is inset 15% of the width on each side and 2 pixels at top and bottom; the text
      // uses the same horizontal inset.
      p.drawRect(r.adjusted(width * 0.15, 2, -width * 0.15, -2));
      p.setPen(QColor(255, 220, 120));
      QFont f = p.font();
      f.setBold(true);
      // The font size is the smaller of a ninth of the height and 70% of the width divided by 5.5,
      // but never under 8. For 110×180, height/9 is 20 and int(77/5.5) is 14, so 14 pixels.
      f.setPixelSize(std::max(8, std::min(height / 9, int(width * 0.7 / 5.5))));
      p.setFont(f);
      p.drawText(r.adjusted(width * 0.15, 0, -width * 0.15, 0), Qt::AlignCenter | Qt::TextWordWrap,
                 caption.isEmpty() ? QStringLiteral("Hintfolio\nDataBase\n2008") : caption);
      break;
    }
    case Picture::Download: {
      p.setBrush(QColor(225, 245, 225));
      p.setPen(QPen(QColor(40, 120, 40), 1));
      p.drawRoundedRect(r, 6, 6);
      QPainterPath arrow;
      const double cx = width / 2.0;
      // The shaft is 24% of the width wide, from 18% to 50% of the height; the head is 50% wide,
      // with its tip at 80%.
      arrow.moveTo(cx - width * 0.12, height * 0.18);
      arrow.lineTo(cx + width * 0.12, height * 0.18);
      arrow.lineTo(cx + width * 0.12, height * 0.5);
      arrow.lineTo(cx + width * 0.25, height * 0.5);
      arrow.lineTo(cx, height * 0.8);
      arrow.lineTo(cx - width * 0.25, height * 0.5);
      arrow.lineTo(cx - width * 0.12, height * 0.5);
      arrow.closeSubpath();
      p.setBrush(QColor(40, 140, 40));
      p.setPen(Qt::NoPen);
      p.drawPath(arrow);
      break;
    }
    case Picture::Portal: {
      p.setBrush(QColor(245, 245, 245));
      p.setPen(QPen(QColor(120, 120, 120), 1));
      p.drawRect(r);
      QFont f = p.font();
      f.setBold(true);
      // A third of the height, but at least 10 pixels.
      f.setPixelSize(std::max(10, height / 3));
      p.setFont(f);
      p.setPen(QColor(30, 60, 120));
      p.drawText(r, Qt::AlignCenter, caption);
      break;
    }
    case Picture::Screen: {
      p.setBrush(QColor(40, 40, 48));
      p.setPen(QPen(QColor(20, 20, 20), 1));
      p.drawRoundedRect(r, 4, 4);
      p.setBrush(QColor(90, 150, 210));
      p.setPen(Qt::NoPen);
      p.drawRect(QRectF(width * 0.08, height * 0.1, width * 0.84, height * 0.65));
      p.setBrush(QColor(200, 200, 200));
      // Three grey bars sit at 20%, 35% and 50% of the height, 50%, 40% and 30% of the width long,
      // imitating lines of text on the screen.
      for (int i = 0; i < 3; ++i)
        p.drawRect(QRectF(width * 0.14, height * (0.2 + i * 0.15), width * (0.5 - i * 0.1),
                          height * 0.06));
      break;
    }
  }
  return pixmap;
}

}  // namespace hf::app
