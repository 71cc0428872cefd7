// velmara-mapd: runs the embedded map service in the foreground until interrupted, for a browser
// or another program, and prints the address it listens on.
//   velmara-mapd [--port N] [--db FILE] [--tiles URL|--no-tiles] | --help | --version
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "mapservice/map_service.h"
#include "velmara/version.h"

namespace {

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: velmara-mapd [--port N] [--db FILE] [--tiles URL | --no-tiles]\n"
               "       velmara-mapd --help | --version\n"
               "Runs the map service on 127.0.0.1 until interrupted and prints the address of\n"
               "its map script.\n"
               "  --port N      port on 127.0.0.1 (default: a free one)\n"
               "  --db FILE     city database (default: GeoLiteCity.dat in this folder)\n"
               "  --tiles URL   online tiles over the offline map (default: %s)\n"
               "  --no-tiles    the offline map only\n"
               "  --help        this text\n"
               "  --version     the version\n"
               "Exit status: 0 when stopped by SIGINT or SIGTERM, 1 when the service cannot\n"
               "start, 2 on a usage error.\n",
               VELMARA_TILE_URL[0] ? VELMARA_TILE_URL : "none");
}

int UsageError(const char* problem, std::string_view arg) {
  std::fprintf(stderr, "velmara-mapd: %s %.*s\n", problem, static_cast<int>(arg.size()),
               arg.data());
  PrintUsage(stderr);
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
    if (arg == "--help") {
      PrintUsage(stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("velmara-mapd (Velmara) %s\n", velmara::kVersion);
      return 0;
    }
    if (arg == "--port" && hasValue) {
      char* end = nullptr;
      const char* text = argv[++i];
      port = std::strtol(text, &end, 10);
      if (*text == '\0' || *end != '\0' || port < 0 || port > 65535)
        return UsageError("not a port number:", text);
    } else if (arg == "--db" && hasValue) {
      options.databasePath = argv[++i];
    } else if (arg == "--tiles" && hasValue) {
      options.tileUrl = argv[++i];
    } else if (arg == "--no-tiles") {
      options.tileUrl.clear();
    } else {
      const bool takesValue = arg == "--port" || arg == "--db" || arg == "--tiles";
      return UsageError(takesValue ? "missing value after" : "unknown argument", arg);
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
