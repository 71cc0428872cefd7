// velmara-mapd: runs the embedded map service in the foreground until interrupted, for a browser
// or another program.  velmara-mapd [--port N] [--db FILE] [--tiles URL|--no-tiles]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "mapservice/map_service.h"

namespace {

int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--port N] [--db FILE] [--tiles URL | --no-tiles]\n"
               "  --port N      port on 127.0.0.1 (default: a free one)\n"
               "  --db FILE     city database (default: GeoLiteCity.dat in this folder)\n"
               "  --tiles URL   online tiles over the offline map (default: %s)\n",
               program, VELMARA_TILE_URL[0] ? VELMARA_TILE_URL : "none");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  velmara::mapservice::MapServiceOptions options;
  options.tileUrl = VELMARA_TILE_URL;
  long port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--port" && hasValue) {
      char* end = nullptr;
      port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) return Usage(argv[0]);
    } else if (arg == "--db" && hasValue) {
      options.databasePath = argv[++i];
    } else if (arg == "--tiles" && hasValue) {
      options.tileUrl = argv[++i];
    } else if (arg == "--no-tiles") {
      options.tileUrl.clear();
    } else {
      return Usage(argv[0]);
    }
  }

  // The service's threads must not take the stop signals: this thread waits for them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    velmara::mapservice::MapService service(options);
    service.Start(static_cast<std::uint16_t>(port));
    std::printf("velmara-mapd: serving http://%s/maps?file=api&v=2 (database %s)\n",
                service.hostAndPort().c_str(), options.databasePath.c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    service.Stop();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "velmara-mapd: %s\n", error.what());
    return 1;
  }
  return 0;
}
