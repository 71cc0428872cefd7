// Visits every city record that the search tree of a city database leads to, with the number of
// addresses that lead there: what a gazetteer of all the database's places is built from. It
// decodes records exactly as lookups do and never writes to the file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "geoip/city_database.h"

namespace velmara {

struct RecordWalkStats {
  bool cityEdition = false;  // edition 2 or 6; nothing is visited otherwise
  std::uint64_t nodesVisited = 0;
  std::uint64_t records = 0;  // distinct records visited
};

// Called once per distinct record, in file order, with the record decoded exactly as
// CityDatabase::FindCityByNumber decodes it and the count of addresses whose walk ends there.
using RecordVisitor = std::function<void(const CityRecord& city, std::uint64_t addresses)>;

// Files larger than this are not walked: the legacy format addresses at most 4 GiB, real city
// databases are a few tens of MiB, and the walk holds the whole file in memory.
inline constexpr std::uint64_t kMaxWalkedDatabaseBytes = 512ull << 20;

// Walks the database file `fileName`. The structure comes from a CityDatabase on the same file, so
// the walk sees what lookups see. Throws what the CityDatabase constructor throws when the file
// cannot be opened. A damaged file never makes the walk read outside the file or go round in
// circles: each tree node is entered once at most, a walk deeper than 32 bits ends there, and a
// record that does not end inside its 50-byte window (or the file) is skipped, as lookups skip it.
RecordWalkStats WalkCityRecords(const std::string& fileName, const RecordVisitor& visit);

}  // namespace velmara
