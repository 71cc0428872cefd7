// velmara-lookup: looks addresses up in a city database and prints one tab-separated line per
// address, for scripts and batches. The output format is stable; scripts rely on it.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "common/exception.h"
#include "common/file_names.h"
#include "geoip/city_database.h"

namespace {

constexpr const char* kUsage =
    "Usage: velmara-lookup [--db FILE] [ADDRESS...]\n"
    "Looks each IPv4 ADDRESS up in the city database FILE (default: GeoLiteCity.dat in the\n"
    "current folder). With no ADDRESS, reads one address per line from standard input.\n"
    "\n"
    "One line per address, fields separated by tabs, texts as stored in the database:\n"
    "  ADDRESS RESULT [COUNTRY-CODE COUNTRY-NAME REGION CITY POSTAL-CODE LATITUDE LONGITUDE\n"
    "  METRO-CODE AREA-CODE]\n"
    "RESULT is success, no-record, bad-address or wrong-edition; the fields after it are\n"
    "printed on success only.\n"
    "Exit status: 0 when every address was looked up, 1 when the database cannot be opened,\n"
    "2 on a usage error.\n";

const char* ResultName(velmara::LookupResult result) {
  switch (result) {
    case velmara::LookupResult::kSuccess:
      return "success";
    case velmara::LookupResult::kNoRecord:
      return "no-record";
    case velmara::LookupResult::kBadAddress:
      return "bad-address";
    case velmara::LookupResult::kWrongEdition:
      return "wrong-edition";
  }
  return "no-record";
}

void PrintLookup(velmara::CityDatabase& reader, const std::string& address) {
  velmara::CityRecord city;
  const velmara::LookupResult result = reader.FindCity(address, city);
  std::string line = address + '\t' + ResultName(result);
  if (result == velmara::LookupResult::kSuccess) {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "%.4f\t%.4f\t%d\t%d", city.Latitude, city.Longitude,
                  static_cast<int>(city.DmaCode), static_cast<int>(city.AreaCode));
    for (const std::string* text :
         {&city.CountryCode, &city.CountryName, &city.Region, &city.City, &city.PostalCode})
      line += '\t' + *text;
    line += '\t';
    line += numbers;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string database = velmara::kDatabaseFileName;
  std::vector<std::string> addresses;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--db") {
      if (i + 1 >= argc) {
        std::fputs("velmara-lookup: --db needs a FILE\n", stderr);
        std::fputs(kUsage, stderr);
        return 2;
      }
      database = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
      std::fprintf(stderr, "velmara-lookup: unknown option %s\n", arg.c_str());
      std::fputs(kUsage, stderr);
      return 2;
    } else {
      addresses.push_back(arg);
    }
  }

  try {
    velmara::CityDatabase reader(database);
    if (!addresses.empty()) {
      for (const std::string& address : addresses) PrintLookup(reader, address);
    } else {
      // One output line per input line, blank ones included, so that outputs pair with inputs.
      std::string line;
      while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        PrintLookup(reader, line);
        std::fflush(stdout);  // answers arrive as they are asked for, also through a pipe
      }
    }
  } catch (const velmara::Exception& error) {
    std::fprintf(stderr, "%s\n", error.message().c_str());
    return 1;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return 1;
  return 0;
}
