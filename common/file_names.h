// The names of the files the two programs share through the current folder: the city database
// that orvane reads for every lookup, the archive that tolvek downloads and unpacks it from, and
// the IPv6 city database beside them.
#pragma once

namespace velmara {

inline constexpr const char* kDatabaseFileName = "GeoLiteCity.dat";
inline constexpr const char* kArchiveFileName = "GeoLiteCity.zip";
inline constexpr const char* kDatabaseV6FileName = "GeoLiteCityv6.dat";

}  // namespace velmara
