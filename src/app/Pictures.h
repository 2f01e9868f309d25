// The windows' pictures, drawn here rather than loaded, so that the program ships no image files
// besides its desktop icon.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace hf::app {

// A banner with the product name and a small game pad, for the start dialog and headers.
QPixmap BannerPicture(int width, int height, const QString& subtitle = {});
// A green check mark (the installed panel's success mark).
QPixmap CheckMarkPicture(int size);
// The program's icon: a game pad on a folio.
QPixmap IconPicture(int size);
QIcon ApplicationIcon();

}  // namespace hf::app
