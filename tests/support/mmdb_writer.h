// A small writer of MaxMind DB (MMDB) files for tests: a search tree over IPv4 networks (in an
// IPv4 database, or as the ::/96 subtree of an IPv6 one), IPv6 networks, aliases onto the IPv4
// networks (as 6to4 and Teredo are in real IPv6 databases), and records in either common city
// layout.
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
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmara::test {

// One value of the MMDB data section.
struct MmdbValue {
  struct Float {
    float value;
  };
  struct Uint16 {
    std::uint16_t value;
  };
  using Map = std::vector<std::pair<std::string, MmdbValue>>;  // keeps the order given
  using Array = std::vector<MmdbValue>;
  std::variant<std::string, double, Float, Uint16, std::uint32_t, std::uint64_t, std::int32_t, bool,
               std::shared_ptr<Map>, std::shared_ptr<Array>>
      value;

  MmdbValue() : value(std::string()) {}
  MmdbValue(std::string text) : value(std::move(text)) {}  // NOLINT: values read as literals
  MmdbValue(const char* text) : value(std::string(text)) {}
  MmdbValue(double number) : value(number) {}
  MmdbValue(Float number) : value(number) {}
  MmdbValue(Uint16 number) : value(number) {}
  MmdbValue(std::uint32_t number) : value(number) {}
  MmdbValue(std::uint64_t number) : value(number) {}
  MmdbValue(std::int32_t number) : value(number) {}
  MmdbValue(bool flag) : value(flag) {}
  MmdbValue(Map map) : value(std::make_shared<Map>(std::move(map))) {}
  MmdbValue(Array array) : value(std::make_shared<Array>(std::move(array))) {}
};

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
  void SetDatabaseType(std::string type) { databaseType_ = std::move(type); }
  // The "build_epoch" metadata (seconds since 1970).
  void SetBuildEpoch(std::uint64_t epoch) { buildEpoch_ = epoch; }

  // The whole file as bytes, and written to `path` (throws std::runtime_error on failure).
  std::string Bytes() const;
  void Write(const std::string& path) const;

  // Search tree nodes the file will hold.
  std::uint32_t nodeCount() const { return static_cast<std::uint32_t>(nodes_.size()); }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  static constexpr std::uint32_t kDataFlag = 0x80000000u;
  struct Node {
    std::uint32_t child[2] = {kEmpty, kEmpty};  // node number, kEmpty, or kDataFlag | data index
  };
  void Insert(const std::vector<int>& bits, const MmdbValue& record);
  void InsertChild(const std::vector<int>& bits, std::uint32_t child);
  std::uint32_t DataIndex(const MmdbValue& record);

  MmdbLayout layout_;
  int ipVersion_;
  int recordSize_;
  bool mapped_;
  std::string databaseType_;
  std::uint64_t buildEpoch_ = 1700000000;
  std::vector<Node> nodes_;
  std::vector<std::string> data_;  // encoded records, in first-use order
  std::map<std::string, std::uint32_t> dataIndex_;
};

// Parses "a.b.c.d/len" into the address (first part most significant) and the prefix length;
// throws std::invalid_argument when the text is not such a network.
std::pair<std::uint32_t, int> ParseIpv4Network(const std::string& network);
// Parses "2001:db8::/32" into the address bits (first bit first, `len` of them); throws
// std::invalid_argument when the text is not such a network.
std::vector<int> ParseIpv6Network(const std::string& network);

}  // namespace velmara::test
