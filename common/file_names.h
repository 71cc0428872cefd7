// The names of the files the two programs share through the current folder: the city database
// that orvane reads for every lookup and the archive that tolvek downloads and unpacks it from.
#pragma once

namespace velmara {

inline constexpr const char* kDatabaseFileName = "GeoLiteCity.dat";
inline constexpr const char* kArchiveFileName = "GeoLiteCity.zip";

}  // namespace velmara
