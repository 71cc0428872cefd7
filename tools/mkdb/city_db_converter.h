// Converts a current MMDB city database (DB-IP City Lite or GeoLite2 City layout) into the legacy
// city database that orvane reads: edition 2, 3-byte pointers, one search tree over the IPv4
// address bits followed by the city records. It never replaces an existing database or archive
// with a file that is incomplete: on any error the old files stay as they were.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "geoip/format.h"

namespace velmara::mkdb {

// The largest value a 3-byte pointer holds: tree nodes plus record bytes must stay within it.
inline constexpr std::uint32_t kMaxPointer = 0xFFFFFF;

struct Options {
  std::string mmdbPath{};
  std::string outPath{};
  std::string zipPath{};  // empty: no archive
  // The pointer space to fit into; only tests lower it, to reach the limit with small files.
  std::uint32_t pointerLimit = kMaxPointer;
  // Fill Summary::coordinatesPerPlace (the real-data check uses it).
  bool collectPlaces = false;
};

struct Summary {
  std::uint32_t nodes = 0;             // search tree nodes written
  std::uint32_t records = 0;           // city records written
  std::uint32_t places = 0;            // distinct places (everything in a record but coordinates)
  std::uint32_t sourceRecords = 0;     // distinct records before one coordinate per place
  std::uint64_t addresses = 0;         // IPv4 addresses that have a record
  std::uint64_t bytes = 0;             // size of the city database file
  std::uint64_t zipBytes = 0;          // size of the archive, when one was written
  std::uint32_t shortenedRecords = 0;  // records whose texts were cut to fit the window
  std::uint32_t highestPointer = 0;    // tree nodes plus the last record's offset
  bool onePerPlace = false;            // the records did not fit: one coordinate per place
  double seconds = 0;
  // Country codes the country table lacks (stored as index 0), with the addresses they cover.
  std::map<std::string, std::uint64_t> unknownCountries;
  // PlaceKey(...) -> number of distinct coordinates the source gives that place.
  std::unordered_map<std::string, std::uint32_t> coordinatesPerPlace;
};

// Converts options.mmdbPath into options.outPath (written under a temporary name and renamed
// when complete) and, when asked, the archive with the member "GeoLiteCity.dat". Throws
// velmara::Exception with a message fit for the user on any failure; nothing is left at
// outPath then but what was there before.
Summary Convert(const Options& options);

// The summary as the tool prints it.
std::string SummaryText(const Options& options, const Summary& summary);

// The key of coordinatesPerPlace for a place as the reader returns it.
std::string PlaceKey(const std::string& countryCode, const std::string& region,
                     const std::string& city, const std::string& postalCode);

}  // namespace velmara::mkdb
