/*
 * Turns window places into text and back, checks them against the screens, and centres windows on
 * the available area of their screen.
 */
#include "app/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QWidget>

namespace hf::app {

void CenterOnScreen(QWidget* window) {
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect area = screen->availableGeometry();
  QSize frame = window->frameGeometry().size();
  // Subtracting half the frame size from the centre of the available area puts the frame's middle
  // there, clear of task bars.
  window->move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

QString PlacementText(const QWidget* window) {
  // For a maximised window the normal geometry is kept, so a restored window returns to that size
  // when unmaximised, for example "10,20,800,600,maximized".
  const QRect r = window->isMaximized() ? window->normalGeometry() : window->geometry();
  QString text = QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
  if (window->isMaximized()) text += QStringLiteral(",maximized");
  return text;
}

bool RestorePlacement(QWidget* window, const std::optional<std::string>& text) {
  if (!text) return false;
  const QStringList parts = QString::fromStdString(*text).split(QLatin1Char(','));
  if (parts.size() < 4 || parts.size() > 5) return false;
  int v[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    v[i] = parts[i].trimmed().toInt(&ok);
    if (!ok) return false;
  }
  const QRect place(v[0], v[1], v[2], v[3]);
  if (place.width() <= 0 || place.height() <= 0) return false;
  // A place on a screen that is no longer there is forgotten.
  bool onScreen = false;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect seen = screen->availableGeometry().intersected(place);
    // Each screen is tested on its own, and the area products use 64 bits. An 800 by 600 place
    // needs at least 240000 of its pixels on one screen.
    if (2 * qint64(seen.width()) * seen.height() >= qint64(place.width()) * place.height())
      onScreen = true;
  }
  if (!onScreen) return false;
  // The geometry is set before maximising, so it becomes the normal geometry. A fifth part other
  // than "maximized" is ignored.
  window->setGeometry(place);
  if (parts.size() == 5 && parts[4].trimmed() == QLatin1String("maximized"))
    window->setWindowState(window->windowState() | Qt::WindowMaximized);
  return true;
}

}  // namespace hf::app
