// The pictures of the main window, drawn here (no image files): the header logo, the pictures of
// the information groups, the database program and the download portals.
#pragma once

#include <QPixmap>
#include <QString>

namespace hf::app {

enum class Picture { Logo, Information, DatabaseBox, Download, Portal, Screen };

// A picture of the given kind and size; `caption` is drawn on pictures that carry a word.
QPixmap DrawPicture(Picture kind, int width, int height, const QString& caption = {});

}  // namespace hf::app
