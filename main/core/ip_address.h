// An address of a list as orvane keeps it: IPv4 or IPv6, its bytes in network order, and its text
// as the row shows it. IPv6 is written as RFC 5952 asks: lower case, no leading zeros in a group,
// the longest run of two or more zero groups (the first of equal runs) as "::", and the last 32
// bits in dotted form where the prefix says they hold an IPv4 address (::ffff:0:0:0/96 and
// 64:ff9b::/96). No Qt, no system resolver: only the bytes and the texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "geoip/city_database.h"

namespace velmara {

struct IpAddress {
  enum class Family : std::uint8_t { kV4, kV6 };

  Family family = Family::kV4;
  // Network byte order; an IPv4 address in the first four bytes, the rest zero.
  Address6 bytes{};

  static IpAddress V4(std::uint32_t hostOrder);
  static IpAddress V6(const Address6& bytes);

  bool IsV6() const { return family == Family::kV6; }
  // kV4 only: the address as a number, its first dotted part in the top byte.
  std::uint32_t V4HostOrder() const;
  // The IPv4 address in dotted form, or the IPv6 address as RFC 5952 writes it.
  std::string Text() const;

  bool operator==(const IpAddress&) const = default;
};

// An IPv6 address as RFC 5952 writes it.
std::string Ipv6Text(const Address6& address);

// Whether an IPv6 address is an IPv4-mapped one (::ffff:a.b.c.d): such an address stands for
// the IPv4 address in its last four bytes.
bool IsIpv4Mapped(const Address6& address);

}  // namespace velmara
