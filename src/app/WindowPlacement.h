// Small helpers the windows share.
#pragma once

class QWidget;

namespace hf::app {

// Moves a top-level window to the centre of its screen (the primary screen when it has none yet).
void CenterOnScreen(QWidget* window);

}  // namespace hf::app
