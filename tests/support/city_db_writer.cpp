/*
 * Builds GeoIP legacy city database bytes for tests. BuildCityDatabase encodes each entry's record
 * and stores identical records only once. It then sorts the parsed networks widest first and
 * inserts them into a binary tree whose leaves hold record offsets. The tree is flattened into
 * pointer pairs, which BuildRawCityDatabase writes with the records and an optional structure
 * block. The string and file writers wrap BuildCityDatabase, and WriteFileBytes and ReadFileBytes
 * move raw bytes.
 */
#include "tests/support/city_db_writer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "geoip/country_table.h"
#include "geoip/format.h"

namespace velmara::test {
namespace {

std::uint32_t Coordinate(double degrees) {
  const long long value = std::llround((degrees + 180.0) * 10000.0);
  return static_cast<std::uint32_t>(std::clamp(value, 0LL, 0xFFFFFFLL));
}

struct Network {
  std::array<std::uint8_t, 16> address{};  // the top bits first; IPv4 in bytes 0 to 3
  int length = 32;
};

// "a.b.c.d/len" for the IPv4 editions, "x:y::z/len" for the IPv6 ones.
Network ParseNetwork(const std::string& text, int bits) {
  // Without a slash the network is a single address, and its length is the full width of 32 or
  // 128.
  Network network;
  network.length = bits;
  std::string host = text;
  if (auto slash = text.find('/'); slash != std::string::npos) {
    host = text.substr(0, slash);
    const std::string length = text.substr(slash + 1);
    // The length must be 1 to 3 digits and no more than the address width, so "/", "/-1" and "/33"
    // in IPv4 throw before stoi sees them.
    if (length.empty() || length.size() > 3 ||
        !std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; }))
      throw std::invalid_argument("bad network length: " + text);
    network.length = std::stoi(length);
    if (network.length > bits) throw std::invalid_argument("bad network length: " + text);
  }
  // inet_pton fills the front 4 or 16 bytes. Host bits past the length stay in the bytes, but the
  // tree walk never reads them.
  if (inet_pton(bits == kAddressBitsV6 ? AF_INET6 : AF_INET, host.c_str(),
                network.address.data()) != 1)
    throw std::invalid_argument("bad network address: " + text);
  return network;
}

void AppendStructure(Bytes& out, const CityDbOptions& options, std::uint32_t nodeCount) {
  if (!options.structureBlock) return;
  out.insert(out.end(), kStructureMarkerLength, kStructureMarker);
  // The edition byte is written as stored, but the folded edition decides whether a segment count
  // follows it.
  out.push_back(options.editionByte);
  if (CarriesSegmentCount(FoldEdition(options.editionByte)))
    AppendLittleEndian(out, options.storedSegmentCount.value_or(nodeCount),
                       static_cast<int>(kSegmentCountWidth));
  out.insert(out.end(), options.bytesAfterStructure, 0);
}

void CheckWidth(int width) {
  if (width != 3 && width != 4) throw std::invalid_argument("pointer width must be 3 or 4");
}

// One branch of the tree under construction.
struct Branch {
  enum Kind { kEmpty, kRecord, kNode } kind = kEmpty;
  std::uint32_t value = 0;  // record offset in the record area, or node index
};

}  // namespace

void AppendLittleEndian(Bytes& out, std::uint32_t value, int width) {
  // Only width 3 is range-checked; with width 4 every uint32 fits. Bytes go out least significant
  // first: 0x123456 at width 3 gives 56 34 12.
  if (width == 3 && value > 0xFFFFFF) throw std::invalid_argument("value does not fit in 3 bytes");
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint8_t CountryIndex(std::string_view code) {
  // An empty code gives index 0 without a lookup. Any other code must appear in kCountryCodes, or
  // the call throws.
  if (code.empty()) return 0;
  for (std::size_t i = 0; i < kCountryCount; ++i)
    if (kCountryCodes[i] == code) return static_cast<std::uint8_t>(i);
  throw std::invalid_argument("unknown country code: " + std::string(code));
}

Bytes EncodeCityRecord(const CityEntry& entry, bool withMetroArea) {
  if (entry.rawRecord) return *entry.rawRecord;
  Bytes record;
  record.push_back(CountryIndex(entry.country));
  for (const std::string* text : {&entry.region, &entry.city, &entry.postal}) {
    record.insert(record.end(), text->begin(), text->end());
    record.push_back(0);
  }
  AppendLittleEndian(record, Coordinate(entry.latitude), 3);
  AppendLittleEndian(record, Coordinate(entry.longitude), 3);
  if (withMetroArea)
    AppendLittleEndian(record, static_cast<std::uint32_t>(entry.metro * 1000 + entry.area), 3);
  return record;
}

Bytes BuildCityDatabase(const std::vector<CityEntry>& entries, const CityDbOptions& options) {
  CheckWidth(options.pointerWidth);
  const std::uint8_t edition = FoldEdition(options.editionByte);
  const bool metroArea = CarriesMetroArea(edition);
  const int bits = IsCityEditionV6(edition) ? kAddressBitsV6 : kAddressBitsV4;

  // Records: one padding byte first, so that no record pointer equals S (the no-record mark).
  Bytes records{0};
  // Maps record bytes to their offset, so that entries with identical records share one stored
  // copy.
  std::map<Bytes, std::uint32_t> recordOffsets;
  std::vector<std::pair<Network, std::uint32_t>> networks;
  for (const CityEntry& entry : entries) {
    Bytes record = EncodeCityRecord(
        entry, metroArea && CountryIndex(entry.country) == 225 && !entry.rawRecord);
    auto [it, added] = recordOffsets.emplace(record, static_cast<std::uint32_t>(records.size()));
    if (added) records.insert(records.end(), record.begin(), record.end());
    networks.emplace_back(ParseNetwork(entry.network, bits), it->second);
  }
  // Wider networks first, so that narrower ones split them.
  std::stable_sort(networks.begin(), networks.end(),
                   [](const auto& a, const auto& b) { return a.first.length < b.first.length; });

  std::vector<std::array<Branch, 2>> nodes(1);
  // stable_sort keeps list order among equal lengths, so of two entries for the same network the
  // later one overwrites the earlier.
  for (const auto& [network, offset] : networks) {
    const Branch leaf{Branch::kRecord, offset};
    // A /0 network covers every address, so both root branches become its leaf.
    if (network.length == 0) {
      nodes[0] = {leaf, leaf};
      continue;
    }
    std::size_t node = 0;
    for (int depth = 0; depth < network.length; ++depth) {
      // Depth counts bits from the top of byte 0: depth 9 reads bit 6 of byte 1, mask 0x40.
      const auto bit = static_cast<std::size_t>(
          (network.address[static_cast<std::size_t>(depth >> 3)] >> (7 - (depth & 7))) & 1);
      // Since wider networks were inserted first, the branch here is empty or a wider network's
      // leaf, and the narrower network replaces it.
      if (depth == network.length - 1) {
        nodes[node][bit] = leaf;
        break;
      }
      if (nodes[node][bit].kind != Branch::kNode) {
        const Branch inherited = nodes[node][bit];
        nodes.push_back({inherited, inherited});
        nodes[node][bit] = {Branch::kNode, static_cast<std::uint32_t>(nodes.size() - 1)};
      }
      node = nodes[node][bit].value;
    }
  }

  const auto count = static_cast<std::uint32_t>(nodes.size());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> raw;
  raw.reserve(nodes.size());
  // Values below count are node indexes, count itself means no record, and count + offset
  // designates a record.
  auto pointer = [count](const Branch& branch) {
    switch (branch.kind) {
      case Branch::kNode: return branch.value;
      case Branch::kRecord: return count + branch.value;
      case Branch::kEmpty: break;
    }
    return count;
  };
  for (const auto& node : nodes) raw.emplace_back(pointer(node[0]), pointer(node[1]));
  return BuildRawCityDatabase(raw, records, options);
}

Bytes BuildRawCityDatabase(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& nodes,
                           const Bytes& records, const CityDbOptions& options) {
  CheckWidth(options.pointerWidth);
  Bytes out;
  out.reserve(nodes.size() * 2 * static_cast<std::size_t>(options.pointerWidth) + records.size() +
              16);
  for (const auto& [zero, one] : nodes) {
    AppendLittleEndian(out, zero, options.pointerWidth);
    AppendLittleEndian(out, one, options.pointerWidth);
  }
  out.insert(out.end(), records.begin(), records.end());
  // The segment count passed is this tree's node count, for hand-made trees as well, unless
  // storedSegmentCount overrides it.
  AppendStructure(out, options, static_cast<std::uint32_t>(nodes.size()));
  return out;
}

std::string BuildCityDatabaseString(const std::vector<CityEntry>& entries,
                                    const CityDbOptions& options) {
  const Bytes bytes = BuildCityDatabase(entries, options);
  return std::string(bytes.begin(), bytes.end());
}

void WriteCityDatabase(const std::string& path, const std::vector<CityEntry>& entries,
                       const CityDbOptions& options) {
  WriteFileBytes(path, BuildCityDatabase(entries, options));
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // Closing before the check makes a failed flush of buffered bytes show in the stream state, so a
  // short write throws.
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path);
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<CityEntry> SampleCityEntries() {
  return {
      {"8.8.8.0/24", "US", "CA", "Mountain View", "94043", 37.386, -122.0838, 807, 650},
      {"81.2.69.0/24", "GB", "H9", "London", "", 51.5142, -0.0931},
      {"1.0.0.0/24", "AU", "07", "Brisbane", "", -27.4679, 153.0281},
      {"200.0.0.0/8", "BR", "", "", "", -10, -55},
  };
}

std::vector<CityEntry> SampleCityEntriesV6() {
  return {
      {"2001:4860::/32", "US", "CA", "Mountain View", "94043", 37.386, -122.0838, 807, 650},
      {"2a02:c7f::/32", "GB", "H9", "London", "", 51.5142, -0.0931},
      {"2400:cb00::/32", "AU", "07", "Brisbane", "", -27.4679, 153.0281},
      {"2804::/16", "BR", "", "", "", -10, -55},
      {"2001:db8::1", "DE", "16", "Berlin", "10115", 52.52, 13.405},
  };
}

}  // namespace velmara::test
