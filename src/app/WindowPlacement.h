// Small helpers the windows share: centring a window, and the text that remembers a window's
// place in the settings ("x,y,width,height", followed by ",maximized" when it was maximised).
#pragma once

#include <QString>
#include <optional>
#include <string>

class QWidget;

namespace hf::app {

// The settings key of the main window's place.
inline constexpr const char* kMainWindowPlacementKey = "window/main";

// The window's place as the settings keep it (its normal geometry when maximised).
QString PlacementText(const QWidget* window);
// Puts the window where `text` says, provided that place is at least half on a screen; false
// (the window untouched) when there is no usable text.
bool RestorePlacement(QWidget* window, const std::optional<std::string>& text);

// Moves a top-level window to the centre of its screen (the primary screen when it has none yet).
void CenterOnScreen(QWidget* window);

}  // namespace hf::app
