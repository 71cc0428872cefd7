// velmara-mkdb: builds the city database (and the archive tolvek unpacks) from an MMDB city
// database such as DB-IP City Lite.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "tools/mkdb/city_db_converter.h"

namespace {

constexpr const char* kUsage =
    "usage: velmara-mkdb --mmdb FILE --out GeoLiteCity.dat [--zip GeoLiteCity.zip]\n"
    "Converts an MMDB city database (DB-IP City Lite or GeoLite2 City layout) into the\n"
    "city database orvane reads, and with --zip also the archive tolvek unpacks.\n";

}  // namespace

int main(int argc, char** argv) {
  velmara::mkdb::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::string* target = arg == "--mmdb"  ? &options.mmdbPath
                          : arg == "--out" ? &options.outPath
                          : arg == "--zip" ? &options.zipPath
                                           : nullptr;
    if (target == nullptr || i + 1 >= argc || argv[i + 1][0] == '\0') {
      std::fprintf(stderr, "velmara-mkdb: %s %s\n%s",
                   target == nullptr ? "unknown argument" : "missing value after", arg.c_str(),
                   kUsage);
      return 2;
    }
    *target = argv[++i];
  }
  if (options.mmdbPath.empty() || options.outPath.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    velmara::mkdb::Summary summary = velmara::mkdb::Convert(options);
    std::fputs(velmara::mkdb::SummaryText(options, summary).c_str(), stdout);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "velmara-mkdb: %s\n", error.what());
    return 1;
  }
}
