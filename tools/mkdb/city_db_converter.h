// Converts a current MMDB city database (DB-IP City Lite or GeoLite2 City layout) into the legacy
// city database that orvane reads: edition 2, 3-byte pointers, one search tree over the IPv4
// address bits followed by the city records; or, from an IPv6 MMDB, the IPv6 city edition 30
// ("GeoLiteCityv6.dat"): the same records and structure block, a tree over 128 address bits.
// It never replaces an existing database or archive with a file that is incomplete: both are
// written under unnamed temporaries and renamed only when both are complete, the archive
// first; on any error the old files stay as they were. A caller that replaces more files at once
// (velmara-update) may take the complete temporaries and rename them itself.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/atomic_file.h"
#include "common/file_names.h"
#include "geoip/format.h"

namespace velmara::mkdb {

// The largest value a 3-byte pointer holds: tree nodes plus record bytes must stay within it.
inline constexpr std::uint32_t kMaxPointer = 0xFFFFFF;

struct Options {
  std::string mmdbPath{};
  std::string outPath{};
  std::string zipPath{};  // empty: no archive
  // The stamp the caller writes beside the database (empty: none): CheckPaths checks it as it
  // checks the outputs, so that it is refused before anything is read or written.
  std::string stampPath{};
  // The source as the messages name it (velmara-update: the release's address); empty: its path.
  std::string sourceName{};
  // The IPv6 city edition from the IPv6 networks of an IPv6 MMDB, instead of the IPv4 one.
  bool ipv6 = false;
  // IPv6 edition only: leave out the IPv4 networks (the subtree under ::/96 or ::ffff:0:0/96,
  // and every other branch that leads into it, as 6to4 and Teredo may), which belong in the IPv4
  // edition. A source that holds both, as DB-IP's monthly release does, has about as many IPv4
  // as IPv6 tree nodes: both together go beyond the 3-byte pointers.
  bool leaveOutIpv4 = false;
  // Called with a percentage (0 to 100, never decreasing, 100 last) as the work goes on.
  std::function<void(int percent)> progress{};
  // The pointer space to fit into; only tests lower it, to reach the limit with small files.
  std::uint32_t pointerLimit = kMaxPointer;
  // Fill Summary::coordinatesPerPlace (the real-data check uses it).
  bool collectPlaces = false;
};

struct Summary {
  std::uint32_t nodes = 0;          // search tree nodes written
  std::uint32_t records = 0;        // city records written
  std::uint32_t places = 0;         // distinct places (everything in a record but coordinates)
  std::uint32_t sourceRecords = 0;  // distinct records before one coordinate per place
  // IPv4 addresses that have a record; for the IPv6 edition, /64 networks (a longer prefix
  // counts as its share of one, the total rounded down).
  std::uint64_t addresses = 0;
  std::uint64_t bytes = 0;             // size of the city database file
  std::uint64_t zipBytes = 0;          // size of the archive, when one was written
  std::uint32_t shortenedRecords = 0;  // records whose texts were cut to fit the window
  std::uint32_t highestPointer = 0;    // tree nodes plus the last record's offset
  bool onePerPlace = false;            // the records did not fit: one coordinate per place
  std::uint64_t buildEpoch = 0;        // the source's build time (metadata build_epoch)
  double seconds = 0;
  // Country codes the country table lacks (stored as index 0), with the addresses (IPv6: /64
  // networks) they cover.
  std::map<std::string, std::uint64_t> unknownCountries;
  // PlaceKey(...) -> number of distinct coordinates the source gives that place.
  std::unordered_map<std::string, std::uint32_t> coordinatesPerPlace;
};

// Refuses, before anything is read, what would lose or misplace a file: an output (--out, --zip,
// --stamp) that exists and is not a regular file (a link to a regular file is fine: the link itself
// is replaced), the same file named twice among the source and the outputs (compared as files, so
// "./x" and "x", or a link and its target, are the same), and an output whose folder does not
// exist or cannot be written. Throws velmara::Exception saying which.
void CheckPaths(const Options& options);
// The outputs of a conversion, complete and flushed to the disk under temporaries without a name,
// not yet in place. Dropping them leaves the old files as they were.
struct StagedFiles {
  std::unique_ptr<AtomicFile> archive{};  // none when no archive was asked for
  std::unique_ptr<AtomicFile> database{};
  // Renames the archive and then the database over their targets, both or neither
  // (AtomicFile::CommitTogether). Raises FileError.
  void Commit();
};

// Converts options.mmdbPath (a regular file; anything else is refused without reading it) into
// options.outPath and, when asked, the archive with the member "GeoLiteCity.dat" (IPv6:
// "GeoLiteCityv6.dat"). Texts lose their control characters (codes below 32, and 127), which
// become spaces; a record whose coordinates are no place on the globe (beyond ±90 or ±180, or not
// a number) is refused, naming its network. Throws velmara::Exception with a message fit for the
// user on any failure;
// nothing is left at outPath or zipPath then but what was there before. Runs CheckPaths first.
// With `staged`, the outputs stay in their temporaries, held there for the caller to commit.
Summary Convert(const Options& options, StagedFiles* staged = nullptr);

// The summary as the tool prints it.
std::string SummaryText(const Options& options, const Summary& summary);

// The key of coordinatesPerPlace for a place as the reader returns it.
std::string PlaceKey(const std::string& countryCode, const std::string& region,
                     const std::string& city, const std::string& postalCode);

}  // namespace velmara::mkdb
