/*
 * Converts addresses between their byte form and the row text. IPv4 values go between host-order
 * numbers and network-order bytes. IPv6 text is built by splitting the 16 bytes into eight 16-bit
 * groups and compressing the longest zero run; for prefixes that embed IPv4, the last four bytes
 * are printed in dotted form through DottedText.
 */
#include "main/core/ip_address.h"

#include <algorithm>
#include <cstdio>

namespace velmara {

namespace {

std::string DottedText(std::uint32_t hostOrder) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", hostOrder >> 24, (hostOrder >> 16) & 0xFF,
                (hostOrder >> 8) & 0xFF, hostOrder & 0xFF);
  return text;
}

// The prefixes whose addresses carry an IPv4 address in their last 32 bits, written in dotted
// form there: IPv4-translated (::ffff:0:a.b.c.d) and the NAT64 well-known prefix (64:ff9b::).
bool CarriesDottedTail(const Address6& address) {
  static constexpr std::uint8_t kTranslated[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0};
  static constexpr std::uint8_t kWellKnown[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  // Only the first 12 bytes are compared. The mapped prefix is accepted too, through IsIpv4Mapped.
  return std::equal(std::begin(kTranslated), std::end(kTranslated), address.begin()) ||
         std::equal(std::begin(kWellKnown), std::end(kWellKnown), address.begin()) ||
         IsIpv4Mapped(address);
}

}  // namespace

IpAddress IpAddress::V4(std::uint32_t hostOrder) {
  IpAddress address;
  address.family = Family::kV4;
  // 0x01020304 gives bytes 1, 2, 3, 4, with the top byte first.
  for (int i = 0; i < 4; ++i)
    address.bytes[static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(hostOrder >> (24 - 8 * i));
  return address;
}

IpAddress IpAddress::V6(const Address6& bytes) {
  IpAddress address;
  address.family = Family::kV6;
  address.bytes = bytes;
  return address;
}

std::uint32_t IpAddress::V4HostOrder() const {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

std::string IpAddress::Text() const { return IsV6() ? Ipv6Text(bytes) : DottedText(V4HostOrder()); }

bool IsIpv4Mapped(const Address6& address) {
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::equal(std::begin(kMapped), std::end(kMapped), address.begin());
}

std::string Ipv6Text(const Address6& address) {
  const bool dottedTail = CarriesDottedTail(address);
  // With a dotted tail, only the first six groups are written in hex, and only they take part in
  // the zero-run search.
  const int groups = dottedTail ? 6 : 8;
  unsigned group[8];
  for (int i = 0; i < 8; ++i)
    group[i] = (unsigned{address[static_cast<std::size_t>(2 * i)]} << 8) |
               address[static_cast<std::size_t>(2 * i + 1)];
  // The longest run of zero groups, two at least; the first of equally long runs.
  int bestStart = -1;
  // Starting at 1 with a strict ">" means single zero groups are never compressed and a later run
  // of equal length never replaces an earlier one, so 2001:db8:0:0:1:0:0:1 gives
  // "2001:db8::1:0:0:1".
  int bestLength = 1;
  for (int i = 0; i < groups;) {
    if (group[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < groups && group[end] == 0) ++end;
    if (end - i > bestLength) {
      bestStart = i;
      bestLength = end - i;
    }
    i = end;
  }
  std::string text;
  char piece[8];
  for (int i = 0; i < groups; ++i) {
    if (i == bestStart) {
      text += "::";
      // Skips the rest of the run, since "::" already supplies both separators.
      i += bestLength - 1;
      continue;
    }
    // A colon goes between groups but not after "::", so an address with only its last group set
    // comes out as "::1".
    if (!text.empty() && text.back() != ':') text += ':';
    std::snprintf(piece, sizeof piece, "%x", group[i]);
    text += piece;
  }
  if (dottedTail) {
    if (text.back() != ':') text += ':';
    text += DottedText((std::uint32_t{address[12]} << 24) | (std::uint32_t{address[13]} << 16) |
                       (std::uint32_t{address[14]} << 8) | address[15]);
  }
  return text;
}

}  // namespace velmara
