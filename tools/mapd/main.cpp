// velmara-mapd: runs the embedded map service in the foreground until interrupted, for a browser
// or another program, and prints the address it listens on.
//   velmara-mapd [--port N] [--db FILE] [--tiles URL|--no-tiles] | --help | --version
#include <getopt.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "common/command_line.h"
#include "mapservice/map_service.h"
#include "velmara/version.h"

namespace {

// The default tile address is fixed at build time; when it is empty the text shows "none" in its
// place.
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

// Returns 2, the usage-error exit status, so that a caller can return its result as the program's
// status.
int UsageError(const char* problem, std::string_view arg) {
  std::fprintf(stderr, "velmara-mapd: %s %.*s\n", problem, static_cast<int>(arg.size()),
               arg.data());
  PrintUsage(stderr);
  return 2;
}

// The values start at 256 so that none can equal a character getopt_long returns, such as ':' or
// '?'.
enum Option : int { kHelp = 256, kVersion, kPort, kDb, kTiles, kNoTiles };

// The command line read into `options` and `port`; an exit status when the program is to end
// here (help, version, a usage error).
std::optional<int> ReadCommandLine(int argc, char** argv,
                                   velmara::mapservice::MapServiceOptions& options, long& port) {
  static const option kLongOptions[] = {{"help", no_argument, nullptr, kHelp},
                                        {"version", no_argument, nullptr, kVersion},
                                        {"port", required_argument, nullptr, kPort},
                                        {"db", required_argument, nullptr, kDb},
                                        {"tiles", required_argument, nullptr, kTiles},
                                        {"no-tiles", no_argument, nullptr, kNoTiles},
                                        {nullptr, 0, nullptr, 0}};
  // getopt_long then prints nothing itself, so the message from UsageError is the only one.
  opterr = 0;
  // The leading ':' in the option string makes a long option that lacks its value return ':'
  // rather than '?'.
  for (int option; (option = getopt_long(argc, argv, ":", kLongOptions, nullptr)) != -1;) {
    switch (option) {
      case kHelp: PrintUsage(stdout); return 0;
      case kVersion: std::printf("velmara-mapd (Velmara) %s\n", velmara::kVersion); return 0;
      case kPort: {
        char* end = nullptr;
        // An empty value fails the first test, "80x" fails the second because `end` stops at 'x',
        // and "-1" or "70000" fail the range test.
        port = std::strtol(optarg, &end, 10);
        if (*optarg == '\0' || *end != '\0' || port < 0 || port > 65535)
          return UsageError("not a port number:", optarg);
        break;
      }
      case kDb: options.databasePath = optarg; break;
      case kTiles: options.tileUrl = optarg; break;
      // Options are taken in order, so the later of --tiles and --no-tiles wins.
      case kNoTiles: options.tileUrl.clear(); break;
      case ':': return UsageError("missing value after", velmara::OptionText(kLongOptions, optopt));
      default: return UsageError("unknown argument", velmara::UnknownArgument(argv));
    }
  }
  // The program takes no operands, so the first one left after the options is reported as unknown.
  if (optind < argc) return UsageError("unknown argument", argv[optind]);
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  velmara::mapservice::MapServiceOptions options;
  // The tile default is set before the command line is read, so that --tiles and --no-tiles can
  // replace it.
  options.tileUrl = VELMARA_TILE_URL;
  long port = 0;
  // A status means help, version or a usage error has already been handled: 0 or 2.
  if (const auto status = ReadCommandLine(argc, argv, options, port)) return *status;

  // The service's threads must not take the stop signals: this thread waits for them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Threads inherit the signal mask of the thread that creates them, so the block must come before
  // the service is built; the signals then stay pending until sigwait takes them.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    velmara::mapservice::MapService service(options);
    // The range check above keeps this narrowing exact.
    service.Start(static_cast<std::uint16_t>(port));
    std::printf("velmara-mapd: serving http://%s/maps?file=api&v=2 (database %s)\n",
                service.hostAndPort().c_str(), options.databasePath.c_str());
    // When stdout is a pipe it is fully buffered, so without the flush a reading program would not
    // see the address until exit.
    std::fflush(stdout);
    int signal = 0;
    // Either signal ends the wait; which one is not used, and both end with Stop and status 0.
    sigwait(&stopSignals, &signal);
    service.Stop();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "velmara-mapd: %s\n", error.what());
    return 1;
  }
  return 0;
}
