// The network data file (asn.mmdb) made from address ranges in CSV, as the npm package
// @ip-location-db/asn ships DB-IP ASN Lite merged with the registries' and RouteViews' data:
// "first,last,number,organisation" per line, IPv4 or IPv6 addresses, each range inclusive, in
// the order of their first address. Where ranges overlap (the package's data has such a pair),
// the more specific network answers, as in routing (of two as specific, the later line's). The
// file is an MMDB with the records DB-IP's own monthly ASN Lite file has
// (autonomous_system_number, autonomous_system_organization), so that one reader reads both and
// velmara-update can put DB-IP's file in its place as it is published. Bad input stops the
// conversion with an error naming the file and the line, and no file is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmara::mkasn {

struct Options {
  std::vector<std::string> csvPaths{};  // IPv4 and IPv6 ranges, in any number of files
  std::string outPath{};
  std::uint64_t buildEpoch = 0;  // the data's date, for velmara-update to compare releases by
  std::string description{};     // the metadata's description (its source and licence)
};

struct Summary {
  std::uint64_t ranges = 0;    // lines read
  std::uint64_t overlaps = 0;  // ranges that start inside the range before them
  std::uint64_t networks = 0;  // CIDR networks written, after neighbouring ranges of one AS merged
  std::uint64_t records = 0;   // distinct records
  std::uint64_t bytes = 0;     // the file's size
};

// Raises ConvertError ("<file>: line N: ...") on input that is not such ranges, FileError when a
// file cannot be read or written.
Summary Convert(const Options& options);

// The database type the build's file carries (one of kAsnDatabaseTypes).
inline constexpr const char* kBuiltDatabaseType = "Velmara-ASN";

}  // namespace velmara::mkasn
