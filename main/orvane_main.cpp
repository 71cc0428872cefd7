#include "main/orvane_main.h"

#include <getopt.h>

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <memory>
#include <optional>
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

namespace {

int UsageError(const std::string& error) {
  std::fprintf(stderr, "orvane: %s\nTry 'orvane --help' for more information.\n", error.c_str());
  return 2;
}

// The options, read before the application starts, so that --help, --version and a usage error
// need no display: the exit status when the program ends here. Qt's own options are written with
// one dash (-platform, -style): they are left to the application, as the addresses, files and
// "-" are to the list (getopt_long works on a copy, so that their order stays).
std::optional<int> AnswerWithoutDisplay(int argc, char** argv) {
  enum Option : int { kHelp = 256, kVersion };
  static const option kLongOptions[] = {{"help", no_argument, nullptr, kHelp},
                                        {"version", no_argument, nullptr, kVersion},
                                        {nullptr, 0, nullptr, 0}};
  std::vector<char*> arguments(argv, argv + argc);
  opterr = 0;
  optind = 0;  // a fresh scan, also when the program's run is started again in one process
  // "-": every argument in its place, the ones that are no option returned as 1; "--" ends them.
  for (int option;
       (option = getopt_long(argc, arguments.data(), "-", kLongOptions, nullptr)) != -1;) {
    switch (option) {
      case kHelp: std::fputs(velmara::kOrvaneUsage, stdout); return 0;
      case kVersion: std::fputs(velmara::OrvaneVersionLine().c_str(), stdout); return 0;
      case '?':
        // A long option unknown, or given a value it takes none: refused. A letter is one of
        // Qt's options, for the application to take.
        if (optopt == 0 || optopt == kHelp || optopt == kVersion)
          return UsageError(std::string("unknown option ") + argv[optind - 1]);
        break;
      default: break;
    }
  }
  return std::nullopt;
}

}  // namespace

int OrvaneMain(int argc, char** argv) {
  if (const auto status = AnswerWithoutDisplay(argc, argv)) return *status;

  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);  // Qt WebEngine needs it
  QApplication app(argc, argv);                   // takes Qt's own options out of argc and argv
  velmara::PreferSoftwareSceneGraphWithoutGpu();  // the map's frames on a machine without a GPU
  // The installed menu entry's name: desktops match the window to the entry and its icon by it.
  QApplication::setDesktopFileName(QStringLiteral("org.velmara.orvane"));

  // The rest are addresses, files and "-", taken as bytes: a file's name need not be UTF-8.
  const velmara::OrvaneCommandLine commandLine =
      velmara::ParseOrvaneCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (commandLine.action == velmara::OrvaneCommandLine::Action::kUsageError) {
    return UsageError(commandLine.error);
  }

  // ---- The embedded map service starts here, before the main window is created ----
  // It serves the map script and geocodes on threads of its own; it stops when OrvaneMain returns.
  std::unique_ptr<velmara::mapservice::MapService> mapService;
  std::string embeddedHost;
  if (velmara::UsesEmbeddedMapService()) {
    velmara::mapservice::MapServiceOptions options;  // GeoLiteCity.dat in the current folder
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
