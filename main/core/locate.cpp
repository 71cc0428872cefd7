#include "main/core/locate.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>

#include "common/exception.h"
#include "geoip/city_database.h"

namespace velmara {

namespace {

// A run of decimal digits as a 32-bit signed number. A value beyond 2147483647 is not a number
// but the conversion error "'DIGITS' is not a valid integer value", which the locate command
// shows instead of an answer.
std::int32_t DigitsToInt(std::string_view digits) {
  std::int64_t value = 0;
  for (const char c : digits) {
    value = value * 10 + (c - '0');
    if (value > 2147483647) {
      throw ConvertError("'" + std::string(digits) + "' is not a valid integer value");
    }
  }
  return static_cast<std::int32_t>(value);
}

std::string NotIpv6DatabaseText() {
  return "\"" + std::filesystem::absolute(kCityDatabaseV6File).lexically_normal().string() +
         "\" is no IPv6 city database.";
}

}  // namespace

bool IsMalformedAddress(std::string_view text) {
  // Zero-based dot positions; the scan stops at the first stranger or at a fourth dot.
  std::size_t dots[3] = {};
  int dotCount = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      if (dotCount == 3) return true;
      dots[dotCount++] = i;
    } else if (c < '0' || c > '9') {
      return true;
    }
  }
  if (dotCount != 3) return true;

  // Parts of 1 to 3 characters, the last one of any length but not empty.
  const std::size_t starts[4] = {0, dots[0] + 1, dots[1] + 1, dots[2] + 1};
  const std::size_t ends[4] = {dots[0], dots[1], dots[2], text.size()};
  for (int part = 0; part < 4; ++part) {
    const std::size_t length = ends[part] - starts[part];
    if (length < 1 || (part < 3 && length > 3)) return true;
  }

  for (int part = 0; part < 4; ++part) {
    const std::string_view digits = text.substr(starts[part], ends[part] - starts[part]);
    const std::int32_t value = DigitsToInt(digits);
    if (value > 255) return true;
    if (digits.front() == '0' && (part == 0 || value != 0)) return true;
  }
  return false;
}

std::optional<CityRecord> CityRecordForAddress(const std::string& address) {
  // A fresh reader per call: the file may have been replaced since the last locate.
  CityDatabase reader(kCityDatabaseFile);
  CityRecord city;
  if (reader.FindCity(address, city) != LookupResult::kSuccess) return std::nullopt;
  return city;
}

std::optional<CityRecord> CityRecordForAddress6(const Address6& address, std::string* problem) {
  // A fresh reader per call, as for IPv4: the file may have been replaced since the last locate.
  std::optional<CityDatabase> reader;
  try {
    reader.emplace(kCityDatabaseV6File);
  } catch (const Exception& error) {
    if (problem != nullptr) *problem = error.message();
    return std::nullopt;
  }
  CityRecord city;
  const LookupResult result = reader->FindCityByAddress6(address, city);
  if (result == LookupResult::kWrongEdition && problem != nullptr) *problem = NotIpv6DatabaseText();
  if (result != LookupResult::kSuccess) return std::nullopt;
  return city;
}

std::string PlaceTextOf(const std::optional<CityRecord>& record) {
  if (!record) return kCityNotPresent;
  return record->city + ", " + record->region + ", " + record->countryName;
}

std::string CityTextForAddress(const std::string& address) {
  return PlaceTextOf(CityRecordForAddress(address));
}

std::string CityTextForAddress6(const Address6& address, std::string* problem) {
  return PlaceTextOf(CityRecordForAddress6(address, problem));
}

std::string Ipv6DatabaseProblem() {
  std::string problem;
  CityTextForAddress6(Address6{}, &problem);
  return problem;
}

std::optional<std::string> SystemReverseLookup(const IpAddress& address) {
  sockaddr_storage socketAddress{};
  socklen_t length = 0;
  if (address.IsV6()) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(socketAddress);
    v6.sin6_family = AF_INET6;
    std::memcpy(&v6.sin6_addr, address.bytes.data(), 16);
    length = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(socketAddress);
    v4.sin_family = AF_INET;
    std::memcpy(&v4.sin_addr, address.bytes.data(), 4);
    length = sizeof v4;
  }
  char host[NI_MAXHOST] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), length, host, sizeof host,
                  nullptr, 0, NI_NAMEREQD) != 0) {
    return std::nullopt;
  }
  return std::string(host);
}

IpAddress ResolverAddress(const std::string& address) {
  if (address.find(':') != std::string::npos) {
    if (const std::optional<Address6> v6 = CityDatabase::ParseAddress6(address))
      return IpAddress::V6(*v6);
  }
  // inet_addr unchecked: a text it cannot read becomes 255.255.255.255, which is looked up like
  // any other address.
  return IpAddress::V4(ntohl(inet_addr(address.c_str())));
}

std::string ResolveHostName(const std::string& address, const ReverseLookup& lookup) {
  std::string result = kUnresolvedHost;
  if (const std::optional<std::string> name = lookup(ResolverAddress(address))) result = *name;
  return result;
}

}  // namespace velmara
