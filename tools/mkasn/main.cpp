// velmara-mkasn: the build's maker of the network data file (asn.mmdb) from the CSV ranges of the
// npm package @ip-location-db/asn. It runs at build time only and is not installed: the data
// folder's file is brought up to date by velmara-update from DB-IP's monthly MMDB file.
#include <getopt.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "common/command_line.h"
#include "tools/mkasn/asn_converter.h"

namespace {

constexpr const char* kProgram = "velmara-mkasn";

constexpr int kExitDone = 0;
// Convert raises before it writes the output.
constexpr int kExitFailed = 1;  // nothing was written
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: velmara-mkasn --out FILE --date YYYY-MM-DD [--description TEXT] CSV...\n"
    "Makes the network data file (an MMDB of AS numbers and organisations) from CSV lines\n"
    "\"first,last,AS number,organisation\" (IPv4 and IPv6 ranges, inclusive, in order).\n"
    "\n"
    "Options:\n"
    "  --out FILE          the file to write (whole or not at all)\n"
    "  --date YYYY-MM-DD   the date of the data (UTC), by which velmara-update compares\n"
    "  --description TEXT  the file's description: where the data comes from\n"
    "  --help              this text\n";

int UsageError(const std::string& message) {
  // Only the first line of kUsage, the synopsis, is printed with the error; %.*s stops at this
  // line end.
  const char* end = std::strchr(kUsage, '\n');
  std::fprintf(stderr, "%s: %s\n%.*s\nTry '%s --help' for more.\n", kProgram, message.c_str(),
               static_cast<int>(end - kUsage), kUsage, kProgram);
  return kExitUsage;
}

// Seconds since 1970 at the start of a day "YYYY-MM-DD" (UTC).
std::optional<std::uint64_t> DayStart(const std::string& text) {
  int year = 0;
  unsigned month = 0, day = 0;
  char tail = 0;
  // The fourth conversion matches only when text follows the day, so a count of 4 rejects it; the
  // length of 10 demands two-digit month and day, so "1-1" style parts fail.
  if (std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &year, &month, &day, &tail) != 3 ||
      text.size() != 10)
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month},
                                         std::chrono::day{day}};
  // ok() rejects a month 13, a day 31 in a 30-day month, or 29 February outside a leap year; years
  // before 1970 would give a negative count.
  if (!date.ok() || year < 1970) return std::nullopt;
  // sys_days counts whole days from the epoch, so the day after the epoch's first day gives 86400.
  return static_cast<std::uint64_t>(std::chrono::sys_days(date).time_since_epoch() /
                                    std::chrono::seconds(1));
}

// kHelp is 'h' so that -h and --help reach the same case; the rest start at 256 to stay clear of
// characters.
enum Option : int { kHelp = 'h', kOut = 256, kDate, kDescription };

std::optional<int> ReadCommandLine(int argc, char** argv, velmara::mkasn::Options& options) {
  static const option kLongOptions[] = {{"help", no_argument, nullptr, kHelp},
                                        {"out", required_argument, nullptr, kOut},
                                        {"date", required_argument, nullptr, kDate},
                                        {"description", required_argument, nullptr, kDescription},
                                        {nullptr, 0, nullptr, 0}};
  opterr = 0;
  std::string date;
  for (int option; (option = getopt_long(argc, argv, ":h", kLongOptions, nullptr)) != -1;) {
    switch (option) {
      case kHelp: std::fputs(kUsage, stdout); return kExitDone;
      case kOut: options.outPath = optarg; break;
      // The date is checked only after every option is read, so a missing --date leaves it empty
      // and fails with the same message as a bad one.
      case kDate: date = optarg; break;
      case kDescription: options.description = optarg; break;
      case ':':
        return UsageError("missing value after " + velmara::OptionText(kLongOptions, optopt));
      default: return UsageError("unknown argument " + velmara::UnknownArgument(argv));
    }
  }
  // Whatever getopt_long leaves after the options is taken as CSV input, in the order given.
  for (int i = optind; i < argc; ++i) options.csvPaths.emplace_back(argv[i]);
  // The checks run in this order, so only the first missing item is reported.
  if (options.outPath.empty()) return UsageError("no --out FILE given");
  if (options.csvPaths.empty()) return UsageError("no CSV file given");
  const auto epoch = DayStart(date);
  if (!epoch) return UsageError("--date needs a date YYYY-MM-DD");
  options.buildEpoch = *epoch;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  velmara::mkasn::Options options;
  if (const auto status = ReadCommandLine(argc, argv, options)) return *status;
  try {
    const velmara::mkasn::Summary summary = velmara::mkasn::Convert(options);
    // Each count is cast so that it matches %llu whatever type std::uint64_t is.
    std::printf(
        "%s: %s: %llu ranges (%llu overlapping the one before) as %llu networks with %llu "
        "organisations, %llu bytes\n",
        kProgram, options.outPath.c_str(), static_cast<unsigned long long>(summary.ranges),
        static_cast<unsigned long long>(summary.overlaps),
        static_cast<unsigned long long>(summary.networks),
        static_cast<unsigned long long>(summary.records),
        static_cast<unsigned long long>(summary.bytes));
    return kExitDone;
  } catch (const std::exception& error) {
    // ConvertError and FileError messages already name the file, and the line where there is one.
    std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
    return kExitFailed;
  }
}
