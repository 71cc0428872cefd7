// The pieces of the locate command that need no window: the address check, the place text from
// the city database, and the reverse lookup of the host name. They never touch a widget and
// never keep the database open between two lookups.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/file_names.h"

namespace velmara {

// The database file the locate command reads, relative to the current directory.
inline constexpr const char* kCityDatabaseFile = kDatabaseFileName;

inline constexpr const char* kCityNotPresent = "ERROR City not present";
inline constexpr const char* kUnresolvedHost = "Unresolved Host";

// True unless the text is a dotted IPv4 address: digits and exactly three dots, parts of 1 to 3
// characters (the fourth part of any length), each at most 255, no leading zero in the first part
// and none in a non-zero later part. A fourth part beyond 2147483647 does not convert: that raises
// "'%s' is not a valid integer value" (ConvertError) instead of answering.
bool IsMalformedAddress(std::string_view text);

// city + ", " + region + ", " + countryName for the address, or "ERROR City not present" when the
// database has no city record for it. Opens the database file for this one call (and closes it
// again, also on error); raises the reader's file-open error when the file cannot be opened.
std::string CityTextForAddress(const std::string& address);

// The resolver's answer for an IPv4 address (4 bytes in network byte order): the official host
// name, or nothing when it finds none.
using ReverseLookup = std::function<std::optional<std::string>(std::uint32_t networkOrderAddress)>;

// The system resolver (getnameinfo, a name required). Blocks until it answers.
std::optional<std::string> SystemReverseLookup(std::uint32_t networkOrderAddress);

// The official host name that the resolver gives for the address, or "Unresolved Host". Blocks
// until the resolver answers; never raises. The address goes to the resolver as inet_addr reads
// it, unchecked: a text it cannot read is asked about as 255.255.255.255.
std::string ResolveHostName(const std::string& address,
                            const ReverseLookup& lookup = SystemReverseLookup);

}  // namespace velmara
