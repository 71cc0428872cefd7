/*
 * Checks that IPv6 addresses come out in RFC 5952's canonical text, and that an IPv4 address built
 * from a host-order integer stores its bytes in network order. Each IPv6 input is first parsed
 * with CityDatabase::ParseAddress6. Its bytes are then rendered twice, by Ipv6Text and by
 * IpAddress::V6(...).Text(), and both must match the expected text.
 */
#include "main/core/ip_address.h"

#include <gtest/gtest.h>

#include <string>

namespace velmara {
namespace {

// RFC 5952's rules, section by section, with the examples it gives.
TEST(Ipv6Text, WrittenAsRfc5952Asks) {
  const struct {
    const char* name;
    const char* address;  // any text form inet_pton reads
    const char* text;
  } cases[] = {
      {"4.1 leading zeros dropped", "2001:0db8:0000:0000:0000:0000:0002:0001", "2001:db8::2:1"},
      {"4.2.1 the longest run of zeros", "2001:db8:0:0:0:0:2:1", "2001:db8::2:1"},
      {"4.2.2 one zero group stays", "2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"4.2.3 the longer run of two", "2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
      {"4.2.3 the first of two equal runs", "2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"4.3 lower case", "2001:DB8::AB:CD", "2001:db8::ab:cd"},
      {"zeros at the start", "0:0:0:0:0:0:0:1", "::1"},
      {"zeros at the end", "fe80:0:0:0:0:0:0:0", "fe80::"},
      {"all zeros", "::", "::"},
      {"no zeros", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"5 IPv4-mapped", "::ffff:c000:280", "::ffff:192.0.2.128"},
      {"5 IPv4-translated", "::ffff:0:c000:280", "::ffff:0:192.0.2.128"},
      {"5 the NAT64 prefix", "64:ff9b::c000:221", "64:ff9b::192.0.2.33"},
      {"an IPv4 tail elsewhere is hex", "2001:db8::192.0.2.1", "2001:db8::c000:201"},
      {"IPv4-compatible (deprecated) is hex", "::192.0.2.1", "::c000:201"},
  };
  for (const auto& c : cases) {
    const auto bytes = CityDatabase::ParseAddress6(c.address);
    // ASSERT stops the loop at the first input the parser rejects, before the empty optional would
    // be dereferenced below.
    ASSERT_TRUE(bytes) << c.name;
    EXPECT_EQ(Ipv6Text(*bytes), c.text) << c.name;
    EXPECT_EQ(IpAddress::V6(*bytes).Text(), c.text) << c.name;
  }
}

TEST(IpAddress, Ipv4BytesInNetworkOrder) {
  const IpAddress address = IpAddress::V4(0x51024590);
  EXPECT_EQ(address.Text(), "81.2.69.144");
  EXPECT_EQ(address.V4HostOrder(), 0x51024590u);
  EXPECT_EQ(address.bytes[0], 81);
  EXPECT_FALSE(address.IsV6());
  // The same four bytes as IPv6 compare unequal, so equality takes the address family into account
  // as well as the bytes.
  EXPECT_NE(address, IpAddress::V6(address.bytes));
}

}  // namespace
}  // namespace velmara
