// Whether an MMDB file is a release velmara-update may turn into the city databases, or put in
// place as the network data, checked before anything is converted or replaced: a database of the
// kind (its database_type one of "DBIP-City-Lite", "DBIP-City", "GeoLite2-City" and
// "GeoIP2-City"; or one of the types the network reader takes, kAsnDatabaseTypes), an IPv6 tree
// that holds the IPv4 networks too (the IPv4 and the IPv6 city edition are both made from it;
// the network data answers both), and a sample of lookups spread over the address space whose
// records decode: with a country and coordinates on the globe; with an AS number of 32 bits and
// an organisation as text. It only reads the file.
#pragma once

#include <cstdint>
#include <string>

namespace velmara::update {

struct MmdbFacts {
  std::uint64_t buildEpoch = 0;  // the metadata's build_epoch (seconds since 1970)
  std::string databaseType{};
  int recordsSampled = 0;  // sample addresses that found a record
};

// The facts of the MMDB file at `path` when it passes; raises UpdateError saying why it does not,
// naming the file by `name` (the address it was published under, not the path of the scratch
// file it was unpacked to): "<name> is a \"GeoLite2-Country\" database, not a city database
// (...)".
MmdbFacts CheckCityMmdb(const std::string& path, const std::string& name);
// The same for the network data: "<name> is a \"DBIP-City-Lite\" database, not a network (ASN)
// database (...)", "... have an AS number".
MmdbFacts CheckAsnMmdb(const std::string& path, const std::string& name);

}  // namespace velmara::update
