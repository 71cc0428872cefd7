// Writes city database files ("GeoLiteCity.dat", GeoIP legacy city format) for tests: from a list
// of networks and places in one call, or byte by byte for damaged and unusual files. It uses the
// reader's own layout constants (geoip/format.h) and country table, but never the reader itself,
// so a fault in the reader cannot hide in the fixtures.
//
// The one call most tests need:
//
//   velmara::test::WriteCityDatabase(dir + "/GeoLiteCity.dat", {
//       {"8.8.8.0/24", "US", "CA", "Mountain View", "94043", 37.386, -122.0838, 807, 650},
//       {"81.2.69.0/24", "GB", "H9", "London", "", 51.5142, -0.0931},
//   });
//
// writes an edition 2 (city, with US metro and area codes) database in which 8.8.8.0 to
// 8.8.8.255 are Mountain View, 81.2.69.x is London and every other address has no record.
// CityDatabase then gives for "8.8.8.8": countryCode "US", countryName "United States", region
// "CA", city "Mountain View", postalCode "94043", latitude 37.386, longitude -122.0838 (both to 4
// decimals, the file's precision), dmaCode 807, areaCode 650.
//
// File layout written (all numbers little-endian):
//   search tree   S nodes of two pointers of `pointerWidth` bytes; node 0 is the root (over
//                 32 address bits, 128 in the IPv6 editions 30 and 31)
//   records       one padding byte, then each distinct record once
//   structure     FF FF FF, edition byte, 3-byte segment count S (only for editions 2, 4, 5, 6
//                 9, 30 and 31 after folding 106+ down by 105)
//   filler        `bytesAfterStructure` zero bytes (moves the block back from the end)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmara::test {

using Bytes = std::vector<std::uint8_t>;

// One network and the place it leads to.
struct CityEntry {
  // "a.b.c.d/len" (len 0 to 32; host bits ignored) or "a.b.c.d" for /32; in the IPv6 editions
  // (30, 31) "x:y::z/len" (len 0 to 128) or an address for /128.
  std::string network = {};
  std::string country = {};  // code from the country table ("US", "GB", "--"); "" means "--"
  std::string region = {};
  std::string city = {};
  std::string postal = {};
  double latitude = 0;   // degrees, stored as round((lat + 180) * 10000) in 3 bytes
  double longitude = 0;  // likewise
  int metro = 0;         // stored as metro * 1000 + area, only in editions 2 and 30, for "US"
  int area = 0;
  // When set, these bytes are stored as the record instead of the fields above: for records
  // with a country index beyond the table, texts without their zero byte, cut-off numbers...
  std::optional<Bytes> rawRecord = std::nullopt;
};

struct CityDbOptions {
  // As stored: 2 and 6 are the city editions, 111 folds to 6; 30 and 31 the IPv6 ones, whose tree
  // walks 128 bits.
  std::uint8_t editionByte = 2;
  int pointerWidth = 3;        // 3 or 4
  bool structureBlock = true;  // false: the file ends with the records
  std::size_t bytesAfterStructure = 0;
  // Overrides the segment count written after the edition byte (default: the real node
  // count). Written only for the editions that carry one.
  std::optional<std::uint32_t> storedSegmentCount = std::nullopt;
};

// Networks resolved into a search tree; more specific networks win over wider ones, whatever
// the order of the list. Throws std::invalid_argument on a bad network or country code.
Bytes BuildCityDatabase(const std::vector<CityEntry>& entries, const CityDbOptions& options = {});

// BuildCityDatabase as a string of bytes, for archives and fake servers.
std::string BuildCityDatabaseString(const std::vector<CityEntry>& entries,
                                    const CityDbOptions& options = {});

// BuildCityDatabase written to `path` (replacing the file).
void WriteCityDatabase(const std::string& path, const std::vector<CityEntry>& entries,
                       const CityDbOptions& options = {});

// The record bytes for one entry: country index, region, city and postal code each followed
// by a zero byte, latitude and longitude in 3 bytes each, then the metro and area value in
// 3 bytes when `withMetroArea` (the writer passes: edition 2 or 30 and country "US").
Bytes EncodeCityRecord(const CityEntry& entry, bool withMetroArea);

// Index of a country code in the country table ("" and "--" give 0); std::invalid_argument
// for an unknown code.
std::uint8_t CountryIndex(std::string_view code);

// 3 or 4 little-endian bytes appended to `out`.
void AppendLittleEndian(Bytes& out, std::uint32_t value, int width);

// Raw files, for structure blocks in odd places, cut-off files and hand-made trees.
void WriteFileBytes(const std::string& path, const Bytes& bytes);
Bytes ReadFileBytes(const std::string& path);

// A hand-made search tree: node n is {pointer for bit 0, pointer for bit 1}. Together with
// `records` (the bytes after the tree, record pointer L designates byte L - S of them) and a
// structure block of `editionByte` with S = nodes.size() (or `storedSegmentCount`).
Bytes BuildRawCityDatabase(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& nodes,
                           const Bytes& records, const CityDbOptions& options = {});

// A few well-known places for tests that just need a working database (edition 2):
// 8.8.8.0/24 Mountain View, California, US (37.386, -122.0838, metro 807, area 650);
// 81.2.69.0/24 London, H9, GB (51.5142, -0.0931); 1.0.0.0/24 Brisbane, 07, AU
// (-27.4679, 153.0281); 200.0.0.0/8 no city: region "", city "", postal "", BR (-10, -55).
std::vector<CityEntry> SampleCityEntries();

// The same places for an IPv6 edition (30 or 31): 2001:4860::/32 Mountain View, 2a02:c7f::/32
// London, 2400:cb00::/32 Brisbane, 2804::/16 the Brazil record without city, and the single
// address 2001:db8::1 Berlin, DE, 16, 10115 (52.52, 13.405).
std::vector<CityEntry> SampleCityEntriesV6();

}  // namespace velmara::test
