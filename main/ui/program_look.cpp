/*
 * Gives orvane's windows their shared font and turns the SVG pictures compiled into the program
 * into icons, registering the resources before each lookup.
 */
#include "main/ui/program_look.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// Resources of a static library are registered by hand, from the global namespace.
static void RegisterOrvaneResources() { Q_INIT_RESOURCE(orvane); }

namespace velmara {

QFont WindowFont() {
  QFont font;
  font.setFamilies({"Tahoma", "Verdana", "DejaVu Sans", "Liberation Sans"});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

QIcon ProgramIcon(const QString& name) {
  RegisterOrvaneResources();
  QSvgRenderer renderer(QStringLiteral(":/orvane/%1.svg").arg(name));
  QIcon icon;
  if (!renderer.isValid()) return icon;
  // Each listed size gets its own pixmap, drawn on a transparent ground, so the icon has a sharp
  // picture at every one of them.
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace velmara
