// The pieces of the locate command that need no window: the address check, the place text from
// the city database (the IPv6 one for an IPv6 address of a list), and the reverse lookup of the
// host name. They never touch a widget and never keep a database open between two lookups.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/file_names.h"
#include "geoip/city_database.h"
#include "main/core/ip_address.h"

namespace velmara {

// The database file the locate command reads, relative to the current directory.
inline constexpr const char* kCityDatabaseFile = kDatabaseFileName;
// The IPv6 city database, beside it.
inline constexpr const char* kCityDatabaseV6File = kDatabaseV6FileName;

inline constexpr const char* kCityNotPresent = "ERROR City not present";
inline constexpr const char* kUnresolvedHost = "Unresolved Host";

// True unless the text is a dotted IPv4 address: digits and exactly three dots, parts of 1 to 3
// characters (the fourth part of any length), each at most 255, no leading zero in the first part
// and none in a non-zero later part. A fourth part beyond 2147483647 does not convert: that raises
// "'%s' is not a valid integer value" (ConvertError) instead of answering.
bool IsMalformedAddress(std::string_view text);

// The city database's record for the address, or nothing when it has none. Opens the database
// file for this one call (and closes it again, also on error); raises the reader's file-open error
// when the file cannot be opened.
std::optional<CityRecord> CityRecordForAddress(const std::string& address);

// The record for an IPv6 address from the IPv6 city database, or nothing when it has none. A file
// that cannot be opened, or is no IPv6 city database, gives nothing as well, and `problem` (when
// given) says why, naming the file; a sound file leaves `problem` as it was.
std::optional<CityRecord> CityRecordForAddress6(const Address6& address,
                                                std::string* problem = nullptr);

// The place text of a record: city + ", " + region + ", " + countryName, or "ERROR City not
// present" for none.
std::string PlaceTextOf(const std::optional<CityRecord>& record);

// city + ", " + region + ", " + countryName for the address, or "ERROR City not present" when the
// database has no city record for it. Opens the database file for this one call (and closes it
// again, also on error); raises the reader's file-open error when the file cannot be opened.
std::string CityTextForAddress(const std::string& address);

// The place text for an IPv6 address from the IPv6 city database, as CityTextForAddress makes it
// for IPv4: "ERROR City not present" when the database has no city record for it. A file that
// cannot be opened, or is no IPv6 city database, gives "ERROR City not present" as well, and
// `problem` (when given) says why, naming the file, so that a list can say it once; a sound file
// leaves `problem` as it was.
std::string CityTextForAddress6(const Address6& address, std::string* problem = nullptr);

// Why the IPv6 city database cannot serve: the file-open error, or that the file is no IPv6 city
// database; empty when it can.
std::string Ipv6DatabaseProblem();

// The resolver's answer for an address: the official host name, or nothing when it finds none.
using ReverseLookup = std::function<std::optional<std::string>(const IpAddress& address)>;

// The system resolver (getnameinfo, a name required). Blocks until it answers.
std::optional<std::string> SystemReverseLookup(const IpAddress& address);

// The address a text is to the resolver: IPv6 where it holds a colon and reads as one, else the
// IPv4 address inet_addr makes of it, unchecked (a text it cannot read is 255.255.255.255).
IpAddress ResolverAddress(const std::string& address);

// The official host name that the resolver gives for the address, or "Unresolved Host". Blocks
// until the resolver answers; never raises. The address goes to the resolver as ResolverAddress
// reads it.
std::string ResolveHostName(const std::string& address,
                            const ReverseLookup& lookup = SystemReverseLookup);

}  // namespace velmara
