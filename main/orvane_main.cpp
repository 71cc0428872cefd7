#include "main/orvane_main.h"

#include <QApplication>
#include <QCoreApplication>
#include <memory>
#include <string>

#include "common/ui/guard.h"
#include "main/core/build_settings.h"
#include "main/core/map_host.h"
#include "main/ui/main_window.h"
#include "mapservice/map_service.h"

int OrvaneMain(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);  // Qt WebEngine needs it
  QApplication app(argc, argv);
  // The installed menu entry's name: desktops match the window to the entry and its icon by it.
  QApplication::setDesktopFileName(QStringLiteral("org.velmara.orvane"));

  // ---- The embedded map service starts here, before the main window is created ----
  // It serves the map script and geocodes on threads of its own; it stops when OrvaneMain returns.
  std::unique_ptr<velmara::mapservice::MapService> mapService;
  std::string embeddedHost;
  if (velmara::UsesEmbeddedMapService()) {
    velmara::mapservice::MapServiceOptions options;
    options.databasePath = "GeoLiteCity.dat";
    options.tileUrl = velmara::ConfiguredTileUrl();
    mapService = std::make_unique<velmara::mapservice::MapService>(options);
    velmara::RunGuarded([&] {
      mapService->Start();
      embeddedHost = mapService->hostAndPort();
    });
  }
  // ---- (end of the map service's place) ----

  velmara::MainWindowOptions windowOptions;
  windowOptions.mapHost = velmara::MapHostInEffect(embeddedHost);
  velmara::MainWindow mainWindow(windowOptions);  // its creation loads the map page
  mainWindow.show();  // the database check runs first; No ends the program here
  if (mainWindow.EndedAtStart()) return 0;
  return app.exec();
}
