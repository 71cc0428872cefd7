// Where the programs' windows first appear: each window and dialog opens in the middle of the
// primary screen's work area, as the legacy forms did ("poScreenCenter").
#pragma once

class QWidget;

namespace velmara {

// Moves `window` so that its middle is the middle of the primary screen's available area; does
// nothing without a screen.
void CentreOnPrimaryScreen(QWidget& window);

}  // namespace velmara
