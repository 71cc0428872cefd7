#include "tools/update/mmdb_check.h"

#include <arpa/inet.h>
#include <maxminddb.h>
#include <netinet/in.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>

#include "common/exception.h"

namespace velmara::update {
namespace {

UpdateError CheckError(const std::string& message) { return UpdateError(message); }

// How many addresses of each family the sample looks up.
constexpr std::uint32_t kIpv4Samples = 256;
constexpr std::uint32_t kIpv6Samples = 64;

bool ContainsCity(std::string type) {
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return type.find("city") != std::string::npos;
}

std::optional<MMDB_entry_data_s> Value(MMDB_entry_s& entry, const char* const* path) {
  MMDB_entry_data_s data{};
  if (MMDB_aget_value(&entry, &data, path) != MMDB_SUCCESS || !data.has_data) {
    return std::nullopt;
  }
  return data;
}

std::optional<double> Number(const std::optional<MMDB_entry_data_s>& data) {
  if (!data) return std::nullopt;
  switch (data->type) {
    case MMDB_DATA_TYPE_DOUBLE: return data->double_value;
    case MMDB_DATA_TYPE_FLOAT: return data->float_value;
    default: return std::nullopt;
  }
}

std::string Text(const std::optional<MMDB_entry_data_s>& data) {
  if (!data || data->type != MMDB_DATA_TYPE_UTF8_STRING) return {};
  return std::string(data->utf8_string, data->data_size);
}

// What one found record holds, in either city layout (DB-IP's flat one, GeoLite2's nested one).
struct Decoded {
  std::string country;
  std::optional<double> latitude, longitude;
};

Decoded DecodeRecord(MMDB_entry_s entry) {
  static const char* const kFlatCountry[] = {"country_code", nullptr};
  static const char* const kFlatLatitude[] = {"latitude", nullptr};
  static const char* const kFlatLongitude[] = {"longitude", nullptr};
  static const char* const kCountry[] = {"country", "iso_code", nullptr};
  static const char* const kLatitude[] = {"location", "latitude", nullptr};
  static const char* const kLongitude[] = {"location", "longitude", nullptr};
  Decoded decoded;
  decoded.country = Text(Value(entry, kFlatCountry));
  if (decoded.country.empty()) decoded.country = Text(Value(entry, kCountry));
  decoded.latitude = Number(Value(entry, kFlatLatitude));
  if (!decoded.latitude) decoded.latitude = Number(Value(entry, kLatitude));
  decoded.longitude = Number(Value(entry, kFlatLongitude));
  if (!decoded.longitude) decoded.longitude = Number(Value(entry, kLongitude));
  return decoded;
}

bool OnTheGlobe(const Decoded& d) {
  return d.latitude && d.longitude && std::isfinite(*d.latitude) && std::isfinite(*d.longitude) &&
         std::fabs(*d.latitude) <= 90 && std::fabs(*d.longitude) <= 180;
}

bool CountryCode(const std::string& code) {
  return code.size() == 2 && std::isalpha(static_cast<unsigned char>(code[0])) &&
         std::isalpha(static_cast<unsigned char>(code[1]));
}

class Mmdb {
 public:
  Mmdb(const std::string& path, const std::string& name) {
    const int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &mmdb_);
    if (status != MMDB_SUCCESS) {
      throw CheckError(name + " is no MMDB database: " + MMDB_strerror(status));
    }
  }
  ~Mmdb() { MMDB_close(&mmdb_); }
  Mmdb(const Mmdb&) = delete;
  Mmdb& operator=(const Mmdb&) = delete;
  MMDB_s* operator->() { return &mmdb_; }
  MMDB_s* get() { return &mmdb_; }

 private:
  MMDB_s mmdb_{};
};

// True when the IPv4 networks have a place in the IPv6 tree: the path ::/96 (or the
// IPv4-mapped ::ffff:0:0/96) leads to a search node or a record rather than to nothing.
bool HasIpv4Subtree(MMDB_s* mmdb) {
  for (bool mapped : {false, true}) {
    std::uint64_t node = 0;
    bool ended = false;
    for (int bit = 0; bit < 96 && !ended; ++bit) {
      MMDB_search_node_s search{};
      if (MMDB_read_node(mmdb, static_cast<std::uint32_t>(node), &search) != MMDB_SUCCESS) {
        return false;
      }
      const bool one = mapped && bit >= 80;
      const auto type = one ? search.right_record_type : search.left_record_type;
      if (type == MMDB_RECORD_TYPE_DATA) return true;
      if (type != MMDB_RECORD_TYPE_SEARCH_NODE) ended = true;
      node = one ? search.right_record : search.left_record;
    }
    if (!ended) return true;
  }
  return false;
}

}  // namespace

MmdbFacts CheckCityMmdb(const std::string& path, const std::string& name) {
  Mmdb mmdb(path, name);
  MmdbFacts facts;
  facts.buildEpoch = mmdb->metadata.build_epoch;
  facts.databaseType = mmdb->metadata.database_type != nullptr ? mmdb->metadata.database_type : "";
  if (!ContainsCity(facts.databaseType)) {
    throw CheckError(name + " is a \"" + facts.databaseType + "\" database, not a city database");
  }
  if (mmdb->metadata.ip_version != 6) {
    throw CheckError(name + " is an IPv" + std::to_string(mmdb->metadata.ip_version) +
                     " database: the IPv6 city database needs one with IPv6 and IPv4 networks");
  }
  if (!HasIpv4Subtree(mmdb.get())) {
    throw CheckError(name + " holds no IPv4 networks (nothing under ::/96)");
  }

  // Addresses spread evenly over the IPv4 space, each /8 once, and over the IPv6 unicast blocks
  // the registries hand out; the low bits vary so that the sample does not hit only ".0".
  int found = 0, ipv4Found = 0, complete = 0;
  auto look = [&](const sockaddr* address, bool ipv4, const std::string& text) {
    int error = MMDB_SUCCESS;
    MMDB_lookup_result_s result = MMDB_lookup_sockaddr(mmdb.get(), address, &error);
    if (error != MMDB_SUCCESS) {
      throw CheckError(name + " fails a lookup of " + text + ": " + MMDB_strerror(error));
    }
    if (!result.found_entry) return;
    MMDB_entry_data_list_s* list = nullptr;
    const int status = MMDB_get_entry_data_list(&result.entry, &list);
    MMDB_free_entry_data_list(list);
    if (status != MMDB_SUCCESS) {
      throw CheckError(name + ": the record of " + text +
                       " does not decode: " + MMDB_strerror(status));
    }
    const Decoded decoded = DecodeRecord(result.entry);
    if ((decoded.latitude || decoded.longitude) && !OnTheGlobe(decoded)) {
      throw CheckError(name + ": the record of " + text + " has coordinates off the globe");
    }
    if (!decoded.country.empty() && !CountryCode(decoded.country)) {
      throw CheckError(name + ": the record of " + text + " has the country code \"" +
                       decoded.country + "\"");
    }
    ++found;
    if (ipv4) ++ipv4Found;
    if (OnTheGlobe(decoded) && CountryCode(decoded.country)) ++complete;
  };
  for (std::uint32_t i = 0; i < kIpv4Samples; ++i) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    const std::uint32_t value = (i << 24) | ((i * 0x9E3779B1u) >> 8);
    address.sin_addr.s_addr = htonl(value);
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    look(reinterpret_cast<const sockaddr*>(&address), true, text);
  }
  static const std::uint16_t kBlocks[] = {0x2001, 0x2400, 0x2600, 0x2800, 0x2a00, 0x2c00};
  for (std::uint32_t i = 0; i < kIpv6Samples; ++i) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    const std::uint16_t block = kBlocks[i % std::size(kBlocks)];
    const std::uint32_t spread = i * 0x9E3779B1u;
    const std::uint8_t bytes[16] = {static_cast<std::uint8_t>(block >> 8),
                                    static_cast<std::uint8_t>(block & 0xFF),
                                    static_cast<std::uint8_t>(spread >> 28),
                                    static_cast<std::uint8_t>(spread >> 20),
                                    static_cast<std::uint8_t>(spread >> 12),
                                    static_cast<std::uint8_t>(spread >> 4),
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    1};
    std::memcpy(&address.sin6_addr, bytes, sizeof bytes);
    char text[INET6_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text);
    look(reinterpret_cast<const sockaddr*>(&address), false, text);
  }
  if (ipv4Found == 0) {
    throw CheckError(name + " answers none of " + std::to_string(kIpv4Samples) +
                     " IPv4 addresses spread over the address space");
  }
  // A few records of a real city database lack a country or coordinates (networks known only
  // by their continent); most must have both.
  if (complete * 2 < found) {
    throw CheckError(name + ": only " + std::to_string(complete) + " of " + std::to_string(found) +
                     " records found for a sample of addresses have a country and coordinates");
  }
  return facts;
}

}  // namespace velmara::update
