// velmara-update: brings DB-IP's monthly City Lite release into the data folder as the city
// databases orvane, tolvek and velmara-lookup read, and its monthly ASN Lite release as the
// network data.
#include <getopt.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "common/command_line.h"
#include "common/file_names.h"
#include "tools/update/update_settings.h"
#include "tools/update/updater.h"
#include "velmara/version.h"

namespace {

constexpr const char* kProgram = "velmara-update";

// kExitCurrent is also the status for --help and --version.
constexpr int kExitCurrent = 0;  // the data in place is current (replaced, or it was)
constexpr int kExitFailed = 1;   // nothing replaced; the old files are as they were
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: velmara-update [--dir DIR] [--source BASE]\n"
    "Brings DB-IP City Lite (IP geolocation by DB-IP, CC BY 4.0) of this month into the data\n"
    "folder as GeoLiteCity.dat, GeoLiteCity.zip and GeoLiteCityv6.dat, when the data there is\n"
    "older. It fetches BASE/dbip-city-lite-YYYY-MM.mmdb.gz (last month's while this month's is\n"
    "not out), checks it, converts it, and replaces the three files only when all three are\n"
    "complete; any failure leaves the old files as they were.\n"
    "Then, by itself and the same way, DB-IP ASN Lite (CC BY 4.0), the network data: it\n"
    "fetches BASE/dbip-asn-lite-YYYY-MM.mmdb.gz, checks it and puts it in place as asn.mmdb.\n"
    "\n"
    "Options:\n"
    "  --dir DIR      the data folder (default $XDG_DATA_HOME/velmara, that is\n"
    "                 ~/.local/share/velmara, where the menu entry starts orvane)\n"
    "  --source BASE  where the monthly files are (default https://download.db-ip.com/free/);\n"
    "                 http, https and file addresses\n"
    "  --help         this text\n"
    "  --version      the program's name and version\n"
    "\n"
    "Without --source the setting \"source = BASE\" of $XDG_CONFIG_HOME/velmara/update.conf\n"
    "(~/.config/velmara/update.conf) counts when there is one. A progress bar shows on\n"
    "standard error when it is a terminal; what was done goes to standard output.\n"
    "\n"
    "Exit status: 0 when the data in the folder is current afterwards (replaced, or it was\n"
    "already), 1 when the update of the city data or of the network data failed (that data\n"
    "stays as it was; the reason is on standard error; the other is brought up to date all\n"
    "the same), 2 on a usage error.\n";

// Only the first line of kUsage is printed: %.*s takes its length from the distance to the first
// newline.
int UsageError(const std::string& message) {
  const char* end = std::strchr(kUsage, '\n');
  std::fprintf(stderr, "%s: %s\n%.*s\nTry '%s --help' for more.\n", kProgram, message.c_str(),
               static_cast<int>(end - kUsage), kUsage, kProgram);
  return kExitUsage;
}

int Failure(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  return kExitFailed;
}

// An unset variable and an empty one both come back as the empty string.
std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// One line redrawn in place: "velmara-update: <what> [#####     ]  50% <detail>".
class ProgressBar {
 public:
  // While downloading with a known total, the percent is received*100/total: for 3 MB of 12 MB
  // that is 25%, with the detail " 3.0 of 12.0 MB". With no total, only the megabytes show and no
  // bar is drawn. The other stage shows "converting" with the stage's own percent, and a negative
  // percent hides the bar.
  void Show(const velmara::update::Progress& progress) {
    using Stage = velmara::update::Progress::Stage;
    std::string what, detail;
    int percent = -1;
    if (progress.stage == Stage::kDownloading) {
      what = progress.fileName;
      char text[64];
      if (progress.total > 0) {
        percent = static_cast<int>(progress.received * 100 / progress.total);
        std::snprintf(text, sizeof text, " %.1f of %.1f MB", Megabytes(progress.received),
                      Megabytes(progress.total));
      } else {
        std::snprintf(text, sizeof text, " %.1f MB", Megabytes(progress.received));
      }
      detail = text;
    } else {
      what = "converting";
      percent = progress.percent;
    }
    // The leading "\r" returns the cursor to the start of the line, so each call overwrites the
    // one before.
    std::string line = std::string("\r") + kProgram + ": " + what;
    if (percent >= 0) {
      constexpr int kWidth = 24;
      // For example, 50% fills 12 of the 24 columns.
      const int filled = percent * kWidth / 100;
      char text[16];
      std::snprintf(text, sizeof text, "] %3d%%", percent);
      line += " [" + std::string(static_cast<std::size_t>(filled), '#') +
              std::string(static_cast<std::size_t>(kWidth - filled), ' ') + text;
    }
    line += detail;
    // An unchanged line is not written again, which saves terminal output on every tick.
    if (line == last_) return;
    // Spaces over what a longer line before left on the terminal.
    std::string shown = line;
    // If the old line was 60 characters and the new one is 55, five spaces are added. last_ keeps
    // the line without this padding.
    if (shown.size() < last_.size()) shown.append(last_.size() - shown.size(), ' ');
    std::fputs(shown.c_str(), stderr);
    std::fflush(stderr);
    last_ = line;
  }
  // A newline is written only if something was drawn, so later output starts on a fresh line;
  // clearing last_ makes a second End write nothing.
  void End() {
    if (!last_.empty()) std::fputc('\n', stderr);
    last_.clear();
  }

 private:
  // These are decimal megabytes (10^6 bytes).
  static double Megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }
  std::string last_;
};

// kHelp equals 'h' so -h and --help share one case. The long-only options start at 256, above any
// character value, so they never collide with a short option.
enum Option : int { kHelp = 'h', kVersion = 256, kDir, kSource };

// The command line read into `folder` and `source`; an exit status when the program is to end
// here (help, version, a usage error).
std::optional<int> ReadCommandLine(int argc, char** argv, std::string& folder,
                                   std::string& source) {
  static const option kLongOptions[] = {{"help", no_argument, nullptr, kHelp},
                                        {"version", no_argument, nullptr, kVersion},
                                        {"dir", required_argument, nullptr, kDir},
                                        {"source", required_argument, nullptr, kSource},
                                        {nullptr, 0, nullptr, 0}};
  // opterr = 0 silences getopt's own messages. The leading ':' in ":h" makes a missing value
  // return ':' rather than '?', so the two usage errors can be told apart.
  opterr = 0;
  for (int option; (option = getopt_long(argc, argv, ":h", kLongOptions, nullptr)) != -1;) {
    std::string* value = nullptr;
    switch (option) {
      case kHelp: std::fputs(kUsage, stdout); return kExitCurrent;
      case kVersion: std::printf("%s %s\n", kProgram, velmara::kVersion); return kExitCurrent;
      case kDir: value = &folder; break;
      case kSource: value = &source; break;
      case ':':
        return UsageError("missing value after " + velmara::OptionText(kLongOptions, optopt));
      default: return UsageError("unknown argument " + velmara::UnknownArgument(argv));
    }
    // An empty value, such as --dir "", is rejected like a missing one.
    if (optarg[0] == '\0')
      return UsageError("missing value after " + velmara::OptionText(kLongOptions, option));
    *value = optarg;
  }
  // The first argument left over after the options is named in the error.
  if (optind < argc) return UsageError(std::string("unknown argument ") + argv[optind]);
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder, source;
  if (const auto status = ReadCommandLine(argc, argv, folder, source)) return *status;

  const velmara::update::Environment environment{.home = Variable("HOME"),
                                                 .xdgDataHome = Variable("XDG_DATA_HOME"),
                                                 .xdgConfigHome = Variable("XDG_CONFIG_HOME")};
  ProgressBar bar;
  try {
    // The source is chosen in order: --source, then the config file's setting, then
    // kDefaultSource. An empty config path skips the file.
    if (source.empty()) {
      const std::string config = velmara::update::ConfigFilePath(environment);
      const auto setting =
          config.empty() ? std::nullopt : velmara::update::ReadSourceSetting(config);
      source = setting.value_or(velmara::update::kDefaultSource);
    }
    if (folder.empty()) {
      folder = velmara::update::DefaultDataFolder(environment);
      // An empty result is taken to mean HOME is unset; the user can supply the folder with --dir
      // instead.
      if (folder.empty()) return Failure("HOME is not set: name the data folder with --dir");
      // The timer may run before the menu entry ever made the folder.
      std::filesystem::create_directories(folder);
    }
    velmara::update::Options options{
        .dataFolder = folder, .source = source, .now = std::chrono::system_clock::now()};
    // Progress is shown only on a terminal, so runs from a timer or with stderr redirected get no
    // carriage-return lines.
    if (::isatty(STDERR_FILENO) == 1) {
      options.progress = [&bar](const velmara::update::Progress& progress) { bar.Show(progress); };
    }
    // The city data, then the network data: each by itself, so that a failure of one leaves the
    // other to be brought up to date.
    int status = kExitCurrent;
    // Each update has its own try block. A city failure sets status to 1, and that value stays
    // even if the network update then succeeds.
    try {
      const velmara::update::Result result = velmara::update::Update(options);
      // The bar's line is ended before stdout is written, so the result does not land on the
      // progress line.
      bar.End();
      const std::string built =
          "DB-IP City Lite built on " +
          velmara::update::DateText(static_cast<std::int64_t>(result.buildEpoch));
      if (result.outcome == velmara::update::Result::Outcome::kReplaced) {
        std::printf("%s: replaced %s, %s and %s in %s with %s, from %s\n", kProgram,
                    velmara::kDatabaseFileName, velmara::kArchiveFileName,
                    velmara::kDatabaseV6FileName, folder.c_str(), built.c_str(),
                    result.url.c_str());
      } else {
        std::printf("%s: the data in %s is already current (%s)\n", kProgram, folder.c_str(),
                    built.c_str());
      }
    } catch (const std::exception& error) {
      bar.End();
      status = Failure(error.what());
    }
    // stdout is flushed so the city result appears before any progress or error from the network
    // update on stderr.
    std::fflush(stdout);
    try {
      const velmara::update::Result result = velmara::update::UpdateNetworks(options);
      bar.End();
      const std::string built =
          "built on " + velmara::update::DateText(static_cast<std::int64_t>(result.buildEpoch));
      if (result.outcome == velmara::update::Result::Outcome::kReplaced) {
        std::printf("%s: replaced %s in %s with DB-IP ASN Lite %s, from %s\n", kProgram,
                    velmara::kAsnDatabaseFileName, folder.c_str(), built.c_str(),
                    result.url.c_str());
      } else {
        std::printf("%s: the network data in %s is already current (%s)\n", kProgram,
                    folder.c_str(), built.c_str());
      }
    } catch (const std::exception& error) {
      bar.End();
      status = Failure(error.what());
    }
    return status;
  } catch (const std::filesystem::filesystem_error& error) {
    bar.End();
    return Failure("Cannot make the data folder " + folder + ": " + error.code().message());
  } catch (const std::exception& error) {
    bar.End();
    return Failure(error.what());
  }
}
