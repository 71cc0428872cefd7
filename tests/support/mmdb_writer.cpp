/*
 * Builds MMDB test databases: network text is parsed into an address and prefix, city fields
 * become records in either layout through CityRecord, and IPv4 networks are placed at their tree
 * address before going into the mmdb::Writer, which stores them and serialises the file. In an
 * IPv6 tree an IPv4 network sits under 12 leading bytes, and its prefix grows by 96.
 * WriteAsnDatabase uses the same path with records built directly.
 */
#include "tests/support/mmdb_writer.h"

#include <arpa/inet.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace velmara::test {
namespace {

constexpr std::array<std::uint8_t, 16> kIpv4Subtree{};  // ::/96
// The 96 bits are the 12 leading bytes that Ipv4Network puts before the 4 IPv4 bytes.
constexpr int kIpv4SubtreeBits = 96;

}  // namespace

std::pair<std::uint32_t, int> ParseIpv4Network(const std::string& network) {
  unsigned a, b, c, d, len;
  char tail;
  if (std::sscanf(network.c_str(), "%u.%u.%u.%u/%u%c", &a, &b, &c, &d, &len, &tail) != 5 ||
      a > 255 || b > 255 || c > 255 || d > 255 || len > 32) {
    throw std::invalid_argument("not an IPv4 network: " + network);
  }
  return {(a << 24) | (b << 16) | (c << 8) | d, static_cast<int>(len)};
}

std::pair<std::array<std::uint8_t, 16>, int> ParseIpv6Network(const std::string& network) {
  const std::size_t slash = network.find('/');
  std::array<std::uint8_t, 16> address{};
  // Requires a slash, and inet_pton returns 1 only for a valid IPv6 address.
  if (slash == std::string::npos ||
      ::inet_pton(AF_INET6, network.substr(0, slash).c_str(), address.data()) != 1) {
    throw std::invalid_argument("not an IPv6 network: " + network);
  }
  // std::stoi itself throws std::invalid_argument when no digits follow the slash, as in
  // "2001:db8::/".
  const int prefix = std::stoi(network.substr(slash + 1));
  if (prefix < 0 || prefix > 128) throw std::invalid_argument("bad prefix: " + network);
  return {address, prefix};
}

MmdbValue CityRecord(MmdbLayout layout, const MmdbCity& city) {
  MmdbValue::Map record;
  // In the flat layout only country_code is left out when empty; the other strings are always
  // written, state2 always empty, and the coordinates are narrowed to float.
  if (layout == MmdbLayout::kDbIp) {
    if (!city.country.empty()) record.emplace_back("country_code", city.country);
    record.emplace_back("state1", city.region);
    record.emplace_back("state2", "");
    record.emplace_back("city", city.city);
    record.emplace_back("postcode", city.postal);
    if (city.latitude) {
      record.emplace_back("latitude", MmdbValue::Float{static_cast<float>(*city.latitude)});
    }
    if (city.longitude) {
      record.emplace_back("longitude", MmdbValue::Float{static_cast<float>(*city.longitude)});
    }
    record.emplace_back("timezone", city.timezone);
    return MmdbValue(std::move(record));
  }
  // Each name maps to an "en" entry and a "de" entry with "-de" appended, so the two languages can
  // be told apart.
  auto names = [](const std::string& name) {
    return MmdbValue(MmdbValue::Map{{"de", name + "-de"}, {"en", name}});
  };
  if (!city.city.empty()) record.emplace_back("city", MmdbValue::Map{{"names", names(city.city)}});
  // Every GeoLite2 record gets continent code "XX" and, below, accuracy_radius 100 as uint32.
  record.emplace_back("continent", MmdbValue::Map{{"code", "XX"}});
  if (!city.country.empty()) {
    record.emplace_back("country", MmdbValue::Map{{"iso_code", city.country},
                                                  {"names", names("Country " + city.country)}});
  }
  MmdbValue::Map location;
  location.emplace_back("accuracy_radius", std::uint32_t{100});
  if (city.latitude) location.emplace_back("latitude", *city.latitude);
  if (city.longitude) location.emplace_back("longitude", *city.longitude);
  if (city.metro) location.emplace_back("metro_code", MmdbValue::Uint16{*city.metro});
  location.emplace_back("time_zone", city.timezone);
  record.emplace_back("location", std::move(location));
  if (!city.postal.empty()) record.emplace_back("postal", MmdbValue::Map{{"code", city.postal}});
  if (!city.region.empty()) {
    // A region gives two subdivisions: the region itself first, then one named "Second".
    record.emplace_back(
        "subdivisions",
        MmdbValue::Array{MmdbValue::Map{{"iso_code", "R1"}, {"names", names(city.region)}},
                         MmdbValue::Map{{"iso_code", "R2"}, {"names", names("Second")}}});
  }
  return MmdbValue(std::move(record));
}

MmdbWriter::MmdbWriter(MmdbLayout layout, int ip_version, int record_size, bool mapped)
    : layout_(layout), mapped_(mapped), writer_(ip_version, record_size) {
  // Members are initialised first, so writer_ already exists when this check runs; only zero is
  // rejected here.
  if (record_size == 0) throw std::invalid_argument("record_size is 24, 28 or 32");
  // The default type follows the layout; SetDatabaseType can replace it later.
  writer_.SetDatabaseType(layout == MmdbLayout::kDbIp ? "dbip-city-lite" : "GeoLite2-City");
  writer_.SetDescription("Velmara test database");
  writer_.SetBuildEpoch(1700000000);
}

std::pair<std::vector<std::uint8_t>, int> MmdbWriter::Ipv4Network(
    const std::string& network) const {
  const auto [address, prefix] = ParseIpv4Network(network);
  std::vector<std::uint8_t> bytes;
  if (writer_.ipVersion() == 6) {
    bytes.assign(12, 0);
    if (mapped_) bytes[10] = bytes[11] = 0xFF;
  }
  // Most significant byte first, shifts 24, 16, 8, 0.
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<std::uint8_t>(address >> shift));
  return {bytes, prefix + (writer_.ipVersion() == 6 ? kIpv4SubtreeBits : 0)};
}

void MmdbWriter::Add(const std::string& network, const MmdbCity& city) {
  AddValue(network, CityRecord(layout_, city));
}

void MmdbWriter::AddValue(const std::string& network, const MmdbValue& record) {
  const auto [address, prefix] = Ipv4Network(network);
  writer_.Insert(address, prefix, record);
}

void MmdbWriter::AddV6(const std::array<std::uint8_t, 16>& address, int prefix,
                       const MmdbValue& record) {
  if (writer_.ipVersion() != 6) throw std::invalid_argument("IPv6 networks need an IPv6 database");
  writer_.Insert(address, prefix, record);
}

void MmdbWriter::AddV6(const std::string& network, const MmdbCity& city) {
  const auto [address, prefix] = ParseIpv6Network(network);
  AddV6(address, prefix, CityRecord(layout_, city));
}

void MmdbWriter::AliasV6(const std::string& network) {
  if (writer_.ipVersion() != 6) throw std::invalid_argument("IPv6 networks need an IPv6 database");
  const auto [address, prefix] = ParseIpv6Network(network);
  // The target is always the ::/96 subtree, whatever mapped_ is.
  writer_.Alias(address, prefix, kIpv4Subtree, kIpv4SubtreeBits);
}

std::string MmdbWriter::Bytes() const {
  try {
    return writer_.Bytes();
  } catch (const std::length_error& error) {
    // A std::length_error from the writer comes out as std::runtime_error, keeping its message.
    throw std::runtime_error(std::string("record size too small: ") + error.what());
  }
}

void MmdbWriter::Write(const std::string& path) const {
  // The bytes are built before the file is opened, so a failing build throws without truncating an
  // existing file.
  const std::string bytes = Bytes();
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  // The stream state is checked after close, so a failed open, write or close all end up here.
  if (!file) throw std::runtime_error("cannot write " + path);
}

void WriteAsnDatabase(const std::string& path, const std::vector<AsnNetwork>& networks,
                      const AsnDatabaseOptions& options) {
  // Always an IPv6 tree with 28-bit records; the layout only sets the default type, which is
  // replaced on the next line, since the records here are built directly.
  MmdbWriter writer(MmdbLayout::kDbIp, 6, 28, options.mapped);
  writer.SetDatabaseType(options.databaseType);
  writer.SetBuildEpoch(options.buildEpoch);
  for (const AsnNetwork& entry : networks) {
    // The AS number always comes first; the organisation is added only when not empty.
    MmdbValue::Map record{{"autonomous_system_number", entry.number}};
    if (!entry.organization.empty())
      record.emplace_back("autonomous_system_organization", entry.organization);
    // A colon picks the IPv6 path; anything else goes through AddValue, which puts it under the
    // IPv4 subtree.
    if (entry.network.find(':') == std::string::npos) {
      writer.AddValue(entry.network, MmdbValue(std::move(record)));
    } else {
      const auto [address, prefix] = ParseIpv6Network(entry.network);
      writer.AddV6(address, prefix, MmdbValue(std::move(record)));
    }
  }
  writer.Write(path);
}

std::vector<AsnNetwork> SampleAsnNetworks() {
  // The entry with an empty organisation yields a record that holds only the number.
  return {{"8.8.8.0/24", 15169, "Google LLC"},
          {"1.1.1.0/24", 13335, "Cloudflare, Inc."},
          {"81.2.69.0/24", 20712, "Andrews & Arnold Ltd"},
          {"9.9.9.0/24", 19281, ""},
          {"2001:4860::/32", 15169, "Google LLC"},
          {"2606:4700::/32", 13335, "Cloudflare, Inc."}};
}

}  // namespace velmara::test
