// A small writer of MaxMind DB (MMDB) city databases for tests, on the MMDB writer the build uses
// (tools/mmdb): a search tree over IPv4 networks (in an IPv4 database, or as the ::/96 subtree of
// an IPv6 one), IPv6 networks, aliases onto the IPv4 networks (as 6to4 and Teredo are in real
// IPv6 databases), and records in either common city layout.
//
//   velmara::test::MmdbWriter writer(velmara::test::MmdbLayout::kDbIp);
//   writer.Add("8.8.8.0/24", {.country = "US", .region = "California", .city = "Mountain View",
//                             .latitude = 37.386, .longitude = -122.0838});
//   writer.Write(path);
//
// Identical records are stored once and shared by every network that holds them, as the real
// databases do. Later networks overwrite earlier ones where they overlap.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/mmdb/mmdb_writer.h"

namespace velmara::test {

// One value of the MMDB data section.
using MmdbValue = mmdb::Value;

// The fields a city record carries; which of them appear, and where, depends on the layout.
struct MmdbCity {
  std::string country{};  // ISO code; empty leaves the field out
  std::string region{};
  std::string city{};
  std::string postal{};
  std::optional<double> latitude{};
  std::optional<double> longitude{};
  std::optional<std::uint16_t> metro{};  // GeoLite2 only (location.metro_code)
  std::string timezone = "";             // carried but not converted
};

enum class MmdbLayout {
  // DB-IP City Lite as ip-location-db ships it: flat strings country_code, state1, state2, city,
  // postcode, timezone and 32-bit floats latitude, longitude.
  kDbIp,
  // GeoLite2 City: country.iso_code, subdivisions[0].names.en, city.names.en, postal.code,
  // location.{latitude,longitude} as doubles, location.metro_code as uint16.
  kGeoLite2,
};

// The record of `city` in `layout`, as the writer stores it.
MmdbValue CityRecord(MmdbLayout layout, const MmdbCity& city);

class MmdbWriter {
 public:
  // ip_version 4 writes a 32-bit tree; 6 writes a 128-bit tree whose IPv4 networks live under
  // ::/96, or under the IPv4-mapped ::ffff:0:0/96 when `mapped`. record_size is 24, 28 or 32.
  explicit MmdbWriter(MmdbLayout layout, int ip_version = 4, int record_size = 28,
                      bool mapped = false);

  // `network` is "a.b.c.d/len" (IPv4).
  void Add(const std::string& network, const MmdbCity& city);
  void AddValue(const std::string& network, const MmdbValue& record);
  // An IPv6 network given as 16 bytes and a prefix length (IPv6 databases only).
  void AddV6(const std::array<std::uint8_t, 16>& address, int prefix, const MmdbValue& record);
  // An IPv6 network as text, "2001:db8::/32" (IPv6 databases only).
  void AddV6(const std::string& network, const MmdbCity& city);
  // Points the IPv6 network (text, as above) at the IPv4 networks under ::/96, whose node it
  // then shares: 2002::/16 makes 2002:a.b:c.d:: answer as a.b.c.d. Add it after the IPv4
  // networks; throws std::invalid_argument when there are none.
  void AliasV6(const std::string& network);

  // The database's "database_type" metadata; defaults to what the layout's publisher uses.
  void SetDatabaseType(std::string type) { writer_.SetDatabaseType(std::move(type)); }
  // The "build_epoch" metadata (seconds since 1970; 1700000000 unless set).
  void SetBuildEpoch(std::uint64_t epoch) { writer_.SetBuildEpoch(epoch); }

  // The whole file as bytes, and written to `path` (throws std::runtime_error on failure).
  std::string Bytes() const;
  void Write(const std::string& path) const;

  // Search tree nodes the file will hold.
  std::uint32_t nodeCount() const { return writer_.nodeCount(); }

 private:
  // The address of an IPv4 network in this tree: its own 4 bytes, or under ::/96 (or
  // ::ffff:0:0/96) in an IPv6 tree, with the prefix counted from the tree's first bit.
  std::pair<std::vector<std::uint8_t>, int> Ipv4Network(const std::string& network) const;

  MmdbLayout layout_;
  bool mapped_;
  mmdb::Writer writer_;
};

// One network of a network data file (asn.mmdb): "a.b.c.d/len" or "2001:db8::/32", its AS number
// and organisation (none when empty).
struct AsnNetwork {
  std::string network;
  std::uint32_t number = 0;
  std::string organization{};
};
struct AsnDatabaseOptions {
  std::string databaseType = "DBIP-ASN-Lite (compat=GeoLite2-ASN)";
  std::uint64_t buildEpoch = 1700000000;
  bool mapped = false;  // IPv4 networks under ::ffff:0:0/96 instead of ::/96
};
// A network data file as DB-IP publishes it: an IPv6 tree with the IPv4 networks under ::/96 and
// records {autonomous_system_number, autonomous_system_organization}.
void WriteAsnDatabase(const std::string& path, const std::vector<AsnNetwork>& networks,
                      const AsnDatabaseOptions& options = {});
// Google's, Cloudflare's and a London provider's networks, IPv4 and IPv6, and one without an
// organisation.
std::vector<AsnNetwork> SampleAsnNetworks();

// Parses "a.b.c.d/len" into the address (first part most significant) and the prefix length;
// throws std::invalid_argument when the text is not such a network.
std::pair<std::uint32_t, int> ParseIpv4Network(const std::string& network);
// Parses "2001:db8::/32" into the address and the prefix length; throws std::invalid_argument
// when the text is not such a network.
std::pair<std::array<std::uint8_t, 16>, int> ParseIpv6Network(const std::string& network);

}  // namespace velmara::test
