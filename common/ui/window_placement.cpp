/*
 * Centres a window on the primary screen's available area from its current size, so its size
 * should be set before the call.
 */
#include "common/ui/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace velmara {

void CentreOnPrimaryScreen(QWidget& window) {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desk = screen->availableGeometry();
    window.move(desk.center().x() - window.width() / 2, desk.center().y() - window.height() / 2);
  }
}

}  // namespace velmara
