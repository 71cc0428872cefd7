#include "tools/update/mmdb_check.h"

#include <arpa/inet.h>
#include <maxminddb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>

#include "common/exception.h"
#include "geoip/asn_database.h"

namespace velmara::update {
namespace {

// How many addresses of each family the sample looks up.
constexpr std::uint32_t kIpv4Samples = 256;
constexpr std::uint32_t kIpv6Samples = 64;

// The city databases whose layout the converter reads: DB-IP's (the free one velmara-update
// fetches, and the one sold) and MaxMind's.
constexpr const char* kCityDatabaseTypes[] = {"DBIP-City-Lite", "DBIP-City", "GeoLite2-City",
                                              "GeoIP2-City"};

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
      throw UpdateError(name + " is no MMDB database: " + MMDB_strerror(status));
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

// The type list one kind of release must be in, and the words its errors use.
struct Kind {
  const char* const* types;
  std::size_t typeCount;
  const char* what;     // "a city database"
  const char* purpose;  // what needs the IPv4 networks beside the IPv6 ones
};
constexpr Kind kCityKind{kCityDatabaseTypes, std::size(kCityDatabaseTypes), "a city database",
                         "the IPv6 city database needs one with IPv6 and IPv4 networks"};
constexpr Kind kAsnKind{kAsnDatabaseTypes, std::size(kAsnDatabaseTypes), "a network (ASN) database",
                        "the network data needs one with IPv6 and IPv4 networks"};

// The metadata's promises: a database of the kind, of IP version 6, that holds the IPv4 networks
// too.
MmdbFacts CheckMetadata(Mmdb& mmdb, const std::string& name, const Kind& kind) {
  MmdbFacts facts;
  facts.buildEpoch = mmdb->metadata.build_epoch;
  facts.databaseType = mmdb->metadata.database_type != nullptr ? mmdb->metadata.database_type : "";
  if (std::find(kind.types, kind.types + kind.typeCount, facts.databaseType) ==
      kind.types + kind.typeCount) {
    std::string known;
    for (std::size_t i = 0; i < kind.typeCount; ++i)
      known += std::string(known.empty() ? "" : ", ") + kind.types[i];
    throw UpdateError(name + " is a \"" + facts.databaseType + "\" database, not " + kind.what +
                      " (" + known + ")");
  }
  if (mmdb->metadata.ip_version != 6) {
    throw UpdateError(name + " is an IPv" + std::to_string(mmdb->metadata.ip_version) +
                      " database: " + kind.purpose);
  }
  if (!HasIpv4Subtree(mmdb.get())) {
    throw UpdateError(name + " holds no IPv4 networks (nothing under ::/96)");
  }
  return facts;
}

// Judges one record found for the sample address `text`: raises UpdateError (naming the release
// by `name`) when it holds a value no record of its kind may hold, and says whether it is
// complete.
using RecordJudge = bool (*)(MMDB_entry_s& entry, const std::string& name, const std::string& text);

// A city record: a country code of two letters and coordinates on the globe where it has them;
// complete with both.
bool JudgeCityRecord(MMDB_entry_s& entry, const std::string& name, const std::string& text) {
  const Decoded decoded = DecodeRecord(entry);
  if ((decoded.latitude || decoded.longitude) && !OnTheGlobe(decoded)) {
    throw UpdateError(name + ": the record of " + text + " has coordinates off the globe");
  }
  if (!decoded.country.empty() && !CountryCode(decoded.country)) {
    throw UpdateError(name + ": the record of " + text + " has the country code \"" +
                      decoded.country + "\"");
  }
  return OnTheGlobe(decoded) && CountryCode(decoded.country);
}

// A network record: an AS number of 32 bits at most and an organisation's name as text where it
// has them; complete with the number.
bool JudgeAsnRecord(MMDB_entry_s& entry, const std::string& name, const std::string& text) {
  static const char* const kNumber[] = {"autonomous_system_number", nullptr};
  static const char* const kOrganization[] = {"autonomous_system_organization", nullptr};
  const std::optional<MMDB_entry_data_s> number = Value(entry, kNumber);
  if (number) {
    const bool fits = number->type == MMDB_DATA_TYPE_UINT16 ||
                      number->type == MMDB_DATA_TYPE_UINT32 ||
                      (number->type == MMDB_DATA_TYPE_UINT64 && number->uint64 <= 0xFFFFFFFFu);
    if (!fits) throw UpdateError(name + ": the record of " + text + " has no AS number of 32 bits");
  }
  const std::optional<MMDB_entry_data_s> organization = Value(entry, kOrganization);
  if (organization && organization->type != MMDB_DATA_TYPE_UTF8_STRING) {
    throw UpdateError(name + ": the record of " + text + " has an organisation that is no text");
  }
  return number.has_value();
}

// Lookups of a sample of addresses: every record found decodes, and its judge takes it.
class Sample {
 public:
  Sample(Mmdb& mmdb, const std::string& name, RecordJudge judge, const char* complete)
      : mmdb_(mmdb), name_(name), judge_(judge), complete_(complete) {}

  // Addresses spread evenly over the IPv4 space, each /8 once, and over the IPv6 unicast blocks
  // the registries hand out; the low bits vary so that the sample does not hit only ".0".
  void LookUpIpv4() {
    for (std::uint32_t i = 0; i < kIpv4Samples; ++i) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      const std::uint32_t value = (i << 24) | ((i * 0x9E3779B1u) >> 8);
      address.sin_addr.s_addr = htonl(value);
      char text[INET_ADDRSTRLEN] = "";
      ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
      Look(reinterpret_cast<const sockaddr*>(&address), true, text);
    }
  }
  void LookUpIpv6() {
    static const std::uint16_t kBlocks[] = {0x2001, 0x2400, 0x2600, 0x2800, 0x2a00, 0x2c00};
    for (std::uint32_t i = 0; i < kIpv6Samples; ++i) {
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      const std::uint16_t block = kBlocks[i % std::size(kBlocks)];
      const std::uint32_t spread = i * 0x9E3779B1u;
      std::uint8_t bytes[16] = {};
      bytes[0] = static_cast<std::uint8_t>(block >> 8);
      bytes[1] = static_cast<std::uint8_t>(block & 0xFF);
      bytes[2] = static_cast<std::uint8_t>(spread >> 28);
      bytes[3] = static_cast<std::uint8_t>(spread >> 20);
      bytes[4] = static_cast<std::uint8_t>(spread >> 12);
      bytes[5] = static_cast<std::uint8_t>(spread >> 4);
      bytes[15] = 1;
      std::memcpy(&address.sin6_addr, bytes, sizeof bytes);
      char text[INET6_ADDRSTRLEN] = "";
      ::inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text);
      Look(reinterpret_cast<const sockaddr*>(&address), false, text);
    }
  }

  // Enough of the sample answered: at least one IPv4 address, and most records complete (a few
  // records of a real city database lack a country or coordinates: networks known only by
  // their continent).
  void ExpectEnoughAnswered() const {
    if (ipv4Found_ == 0) {
      throw UpdateError(name_ + " answers none of " + std::to_string(kIpv4Samples) +
                        " IPv4 addresses spread over the address space");
    }
    if (completeFound_ * 2 < found_) {
      throw UpdateError(name_ + ": only " + std::to_string(completeFound_) + " of " +
                        std::to_string(found_) + " records found for a sample of addresses have " +
                        complete_);
    }
  }
  int found() const { return found_; }

 private:
  void Look(const sockaddr* address, bool ipv4, const std::string& text) {
    int error = MMDB_SUCCESS;
    MMDB_lookup_result_s result = MMDB_lookup_sockaddr(mmdb_.get(), address, &error);
    if (error != MMDB_SUCCESS) {
      throw UpdateError(name_ + " fails a lookup of " + text + ": " + MMDB_strerror(error));
    }
    if (!result.found_entry) return;
    MMDB_entry_data_list_s* list = nullptr;
    const int status = MMDB_get_entry_data_list(&result.entry, &list);
    MMDB_free_entry_data_list(list);
    if (status != MMDB_SUCCESS) {
      throw UpdateError(name_ + ": the record of " + text +
                        " does not decode: " + MMDB_strerror(status));
    }
    const bool complete = judge_(result.entry, name_, text);
    ++found_;
    if (ipv4) ++ipv4Found_;
    if (complete) ++completeFound_;
  }

  Mmdb& mmdb_;
  const std::string& name_;
  RecordJudge judge_;
  const char* complete_;  // what a complete record has, in words
  int found_ = 0, ipv4Found_ = 0, completeFound_ = 0;
};

MmdbFacts CheckMmdb(const std::string& path, const std::string& name, const Kind& kind,
                    RecordJudge judge, const char* complete) {
  Mmdb mmdb(path, name);
  MmdbFacts facts = CheckMetadata(mmdb, name, kind);
  Sample sample(mmdb, name, judge, complete);
  sample.LookUpIpv4();
  sample.LookUpIpv6();
  sample.ExpectEnoughAnswered();
  facts.recordsSampled = sample.found();
  return facts;
}

}  // namespace

MmdbFacts CheckCityMmdb(const std::string& path, const std::string& name) {
  return CheckMmdb(path, name, kCityKind, &JudgeCityRecord, "a country and coordinates");
}

MmdbFacts CheckAsnMmdb(const std::string& path, const std::string& name) {
  return CheckMmdb(path, name, kAsnKind, &JudgeAsnRecord, "an AS number");
}

}  // namespace velmara::update
