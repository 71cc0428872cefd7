// The names of the data files the programs share through the data folder: the city database that
// orvane reads for every lookup, the archive that tolvek downloads and unpacks it from, the IPv6
// city database, the stamp that dates them for velmara-update, and the network data.
#pragma once

namespace velmara {

inline constexpr const char* kDatabaseFileName = "GeoLiteCity.dat";
inline constexpr const char* kArchiveFileName = "GeoLiteCity.zip";
// The IPv6 city edition, and the name it has inside its archive.
inline constexpr const char* kDatabaseV6FileName = "GeoLiteCityv6.dat";
// The stamp in a data folder (hidden there, beside the user's files); the packaged data names it
// without the dot.
inline constexpr const char* kStampFileName = ".GeoLiteCity.source";
// The network data: each address's AS number and organisation (an MMDB file, dated by its own
// metadata, so it needs no stamp).
inline constexpr const char* kAsnDatabaseFileName = "asn.mmdb";

}  // namespace velmara
