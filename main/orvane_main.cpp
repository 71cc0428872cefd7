#include "main/orvane_main.h"

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/ui/guard.h"
#include "common/ui/scene_graph.h"
#include "main/core/build_settings.h"
#include "main/core/map_host.h"
#include "main/core/orvane_command_line.h"
#include "main/ui/list_locate.h"
#include "main/ui/main_window.h"
#include "mapservice/map_service.h"

int OrvaneMain(int argc, char** argv) {
  // --help and --version need no display: they are answered before the application starts.
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--") break;
    if (argument == "--help") {
      std::fputs(velmara::kOrvaneUsage, stdout);
      return 0;
    }
    if (argument == "--version") {
      std::fputs(velmara::OrvaneVersionLine().c_str(), stdout);
      return 0;
    }
  }

  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);  // Qt WebEngine needs it
  QApplication app(argc, argv);                   // takes Qt's own options out of argc and argv
  velmara::PreferSoftwareSceneGraphWithoutGpu();  // the map's frames on a machine without a GPU
  // The installed menu entry's name: desktops match the window to the entry and its icon by it.
  QApplication::setDesktopFileName(QStringLiteral("org.velmara.orvane"));

  // The rest are addresses, files and "-", taken as bytes: a file's name need not be UTF-8.
  const velmara::OrvaneCommandLine commandLine =
      velmara::ParseOrvaneCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (commandLine.action == velmara::OrvaneCommandLine::Action::kUsageError) {
    std::fprintf(stderr, "orvane: %s\nTry 'orvane --help' for more information.\n",
                 commandLine.error.c_str());
    return 2;
  }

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
  if (mapService && !embeddedHost.empty()) {
    windowOptions.geocoderReady = [service = mapService.get()] {
      return service->GazetteerReady();
    };
  }
  velmara::MainWindow mainWindow(windowOptions);  // its creation loads the map page
  mainWindow.show();  // the database check runs first; No ends the program here
  if (mainWindow.EndedAtStart()) return 0;
  // The command line's addresses are located once the window has its map.
  if (!commandLine.sources.empty()) mainWindow.listLocate().LocateOnceMapReady(commandLine.sources);
  return app.exec();
}
