/*
 * Tests address finding in text: the one-call FindAddresses, the streaming AddressFinder that
 * reports each address to a callback as Feed hands it pieces and Finish ends the text, and
 * DistinctAddresses, which keeps each address once with a hit count up to a limit. A single table
 * of cases drives both the whole-text test and the test that cuts each text in two at every
 * position, so both paths must agree on every case. The two endless-run tests check that very long
 * runs of digits, dots, hex digits or colons give no address and do not hide a later one.
 */
#include "main/core/address_finder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmara {
namespace {

using Addresses = std::vector<std::string>;

// One table row: the name labels failure messages, and found lists the expected address texts in
// the order they appear, with repeats kept.
struct FinderCase {
  const char* name;
  std::string text;
  Addresses found;
};

const FinderCase kFinderCases[] = {
    {"apache log line",
     "81.2.69.142 - - [10/Oct/2025:13:55:36 +0000] \"GET / HTTP/1.1\" 200 2326 \"-\" \"curl\"\n",
     {"81.2.69.142"}},
    {"nginx line with a forwarded address",
     "10.0.0.5 - - [10/Oct/2025] \"GET /x\" 404 0 \"-\" \"Mozilla/5.0\" \"203.0.113.7\"",
     {"10.0.0.5", "203.0.113.7"}},
    {"syslog firewall line",
     "Oct 10 13:55:36 gw kernel: DROP IN=eth0 SRC=198.51.100.23 DST=192.0.2.1 LEN=60",
     {"198.51.100.23", "192.0.2.1"}},
    {"CSV fields, quoted and bare",
     "ip,count\n\"8.8.8.8\",3\n1.1.1.1,2\r\n9.9.9.9;4",
     {"8.8.8.8", "1.1.1.1", "9.9.9.9"}},
    {"HTML table",
     "<tr><td>81.2.69.160</td><td class=\"ip\">216.160.83.56</td></tr>",
     {"81.2.69.160", "216.160.83.56"}},
    {"HTML table with no-break spaces (UTF-8)",
     "<td>\xC2\xA0"
     "81.2.69.160\xC2\xA0</td>",
     {"81.2.69.160"}},
    {"typographic quotes and an ellipsis",
     "\xE2\x80\x9C"
     "1.2.3.4\xE2\x80\x9D and 5.6.7.8\xE2\x80\xA6",
     {"1.2.3.4", "5.6.7.8"}},
    {"IPv4-mapped IPv6 is the IPv4 address, dotted or not",
     "client ::ffff:1.2.3.4 and ::FFFF:102:305 and ::ffff:0.1.2.3",
     {"1.2.3.4", "1.2.3.5"}},
    {"an IPv4 tail makes an IPv6 address",
     "2001:db8::1.2.3.4 64:ff9b::5.6.7.8 ::ffff:0:9.9.9.9",
     {"2001:db8::102:304", "64:ff9b::5.6.7.8", "::ffff:0:9.9.9.9"}},
    {"IPv6 full, compressed, in upper case, written as RFC 5952 asks",
     "2001:0db8:0000:0000:0000:ff00:0042:8329 2001:DB8::FF00:42:8329 "
     "2001:db8:0:0:1:0:0:1 2001:db8:0:1:1:1:1:1 ::1 fe80::",
     {"2001:db8::ff00:42:8329", "2001:db8::ff00:42:8329", "2001:db8::1:0:0:1",
      "2001:db8:0:1:1:1:1:1", "::1", "fe80::"}},
    {"IPv6 in brackets with a port, with a zone, in a URL",
     "[2001:db8::1]:443 fe80::1%eth0 [fe80::2%en0.100]:22 fe80::3%25wlp2s0 "
     "http://[2001:db8::4]:8080/x",
     {"2001:db8::1", "fe80::1", "fe80::2", "fe80::3", "2001:db8::4"}},
    {"IPv6 in log lines, CSV and HTML",
     "sshd: Accepted from 2001:db8::5 port 22\npostfix: connect from unknown[2001:db8::6]\n"
     "2001:db8::7,2001:db8::8;<td>2001:db8::9</td>",
     {"2001:db8::5", "2001:db8::6", "2001:db8::7", "2001:db8::8", "2001:db8::9"}},
    {"IPv6 after a label's colon, before a colon or a full stop",
     "client:2001:db8::a says 2001:db8::b: refused by 2001:db8::c.",
     {"2001:db8::a", "2001:db8::b", "2001:db8::c"}},
    {"IPv4 and IPv6 mixed",
     "81.2.69.142 2a02:c7f::9 81.2.69.142",
     {"81.2.69.142", "2a02:c7f::9", "81.2.69.142"}},
    {"times are no IPv6", "10:01:01 at 23:59:59.999 on 2025-10-10T13:55:36Z", {}},
    {"MAC addresses are no IPv6", "00:1a:2b:3c:4d:5e 00-1A-2B-3C-4D-5E 001a.2b3c.4d5e", {}},
    {"C++ names are no IPv6",
     "std::vector<int> boost::asio::ip::address Foo::bar dead::beef add::cafe ::",
     {}},
    {"IPv6 glued to a letter or to a longer run",
     "x2001:db8::1 2001:db8::1x 2001:db8::1_ v::1 1:2:3:4:5:6:7:8:9 2001:db8::1::2 12345::1 "
     "2001:db8::1.2.3.4.5 2001:db8::1.2.3.4x",
     {}},
    {"an IPv4 address with a port beside IPv6",
     "::ffff:1.2.3.4:80 1.2.3.4::1",
     {"1.2.3.4", "1.2.3.4"}},
    {"ports", "1.2.3.4:443 -> 5.6.7.8:51234", {"1.2.3.4", "5.6.7.8"}},
    {"brackets and parentheses",
     "[1.2.3.4] (5.6.7.8) <9.9.9.9> {4.4.4.4}",
     {"1.2.3.4", "5.6.7.8", "9.9.9.9", "4.4.4.4"}},
    {"URL, mail address, CIDR and a range",
     "http://1.2.3.4/x user@5.6.7.8 10.1.0.0/16 7.7.7.1-7.7.7.9",
     {"1.2.3.4", "5.6.7.8", "10.1.0.0", "7.7.7.1", "7.7.7.9"}},
    {"full stop ends a sentence", "Blocked 1.2.3.4. Then 5.6.7.8...", {"1.2.3.4", "5.6.7.8"}},
    {"ellipsis before an address", "see ...1.2.3.4", {"1.2.3.4"}},
    {"a fifth part", "1.2.3.4.5 and 1.2.3.4.5.6.7.8", {}},
    {"a dotted name around it", "4.3.2.1.in-addr.arpa x.1.2.3.4 host.1.2.3.4", {}},
    {"glued to letters", "v1.2.3.4 1.2.3.4abc ip1.2.3.4 _1.2.3.4 1.2.3.4_", {}},
    {"glued to letters outside ASCII",
     "\xC3\xA9"
     "1.2.3.4 1.2.3.4\xD0\xB6",
     {}},
    {"Latin-1 text: a no-break space separates, a letter glues",
     "\xA0"
     "1.2.3.4\xA0 \xE9"
     "5.6.7.8",
     {"1.2.3.4"}},
    {"leading zeros are not what the locate command takes",
     "01.2.3.4 1.02.3.4 10.0.0.01 010.001.002.003 0.1.2.3",
     {}},
    {"zero parts", "1.0.0.0 10.00.000.1", {"1.0.0.0", "10.00.000.1"}},
    {"above 255", "256.1.1.1 1.256.1.1 1.1.1.256 999.999.999.999", {}},
    {"255 and the edges", "255.255.255.255 1.0.0.1", {"255.255.255.255", "1.0.0.1"}},
    {"parts too long or missing", "1234.1.1.1 1.2.3.4567 1.2.3 1..2.3.4 1.2.3.", {}},
    {"versions with a v, and dates", "Qt v6.4.2.1 on 2025.10.10", {}},
    {"repeats are all reported", "1.2.3.4 1.2.3.4", {"1.2.3.4", "1.2.3.4"}},
    {"a run of digits without dots", "1234567890 12", {}},
    {"text ends on an address", "last 1.2.3.4", {"1.2.3.4"}},
    {"text is an address", "1.2.3.4", {"1.2.3.4"}},
    {"empty text", "", {}},
};

TEST(AddressFinder, FindsAddressesStandingAsWords) {
  // The case name and text go into the failure message, so a failing row can be found without
  // counting rows.
  for (const FinderCase& c : kFinderCases)
    EXPECT_EQ(FindAddresses(c.text), c.found) << c.name << ": " << c.text;
}

// The text may come in pieces cut anywhere: in an address, between a dot and a digit, inside a
// multi-byte character next to an address. Every cut gives what the whole text gives.
TEST(AddressFinder, PiecesCutAnywhereFindTheSame) {
  for (const FinderCase& c : kFinderCases) {
    // The cut runs up to and including the text's size, so an empty first piece and an empty
    // second piece are both tried.
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      Addresses found;
      // The callback copies the reported text into found as each address is reported.
      AddressFinder finder([&](const FoundAddress& address) { found.emplace_back(address.text); });
      finder.Feed(std::string_view(c.text).substr(0, cut));
      finder.Feed(std::string_view(c.text).substr(cut));
      // Finish is the only sign that no more bytes follow, and the "text is an address" case needs
      // it: with the cut at the end, the second Feed is empty and the address still has to be
      // reported.
      finder.Finish();
      EXPECT_EQ(found, c.found) << c.name << ", cut at " << cut;
    }
  }
}

// One text after another: an address at the end of one text does not run into the next.
TEST(AddressFinder, FinishEndsTheTextBeforeTheNext) {
  Addresses found;
  AddressFinder finder([&](const FoundAddress& address) { found.emplace_back(address.text); });
  finder.Feed("1.2.3.4");
  finder.Finish();
  finder.Feed(".5 abc");
  finder.Finish();
  finder.Feed("x");
  finder.Finish();
  finder.Feed("5.6.7.8");
  finder.Finish();
  EXPECT_EQ(found, (Addresses{"1.2.3.4", "5.6.7.8"}));
}

// A line of megabytes of digits and dots holds no address and costs nothing but time.
TEST(AddressFinder, EndlessRunOfDigitsAndDotsIsNoAddress) {
  Addresses found;
  AddressFinder finder([&](const FoundAddress& address) { found.emplace_back(address.text); });
  const std::string piece(1 << 16, '1');
  // Even i feeds ".1.2.3." and odd i feeds 65536 ones, so 32 pieces give 2 MiB of ones in a single
  // run with dots between them.
  for (int i = 0; i < 64; ++i) finder.Feed(i % 2 ? piece : std::string(".1.2.3."));
  finder.Feed(" 9.9.9.9");
  finder.Finish();
  EXPECT_EQ(found, (Addresses{"9.9.9.9"}));
}

// A run of hex digits and colons of any length holds no address and costs nothing but time.
TEST(AddressFinder, EndlessRunOfHexDigitsAndColonsIsNoAddress) {
  Addresses found;
  AddressFinder finder([&](const FoundAddress& address) { found.emplace_back(address.text); });
  // 65536 pieces of 9 bytes make one colon-joined run of about 576 KiB.
  for (int i = 0; i < 1 << 16; ++i) finder.Feed("2001:db8:");
  // The ":1" closes the run as "...db8::1", which is still part of the overlong run and gives
  // nothing; only the address after the space counts.
  finder.Feed(":1 2001:db8::2");
  finder.Finish();
  EXPECT_EQ(found, (Addresses{"2001:db8::2"}));
}

using Counted = std::vector<std::pair<std::string, std::uint64_t>>;

// The list of a text: each address once, its first text kept, with how often it came.
Counted Distinct(std::string_view text, std::size_t limit) {
  // Each address reported by the finder goes straight into the list, which holds at most limit
  // addresses.
  DistinctAddresses list(limit);
  AddressFinder finder([&](const FoundAddress& found) { list.Add(found); });
  finder.Feed(text);
  finder.Finish();
  Counted counted;
  // Results come out in the order each address was first added.
  for (const ListAddress& address : list.addresses())
    counted.emplace_back(address.text, address.hits);
  return counted;
}

TEST(DistinctAddresses, EachAddressOnceWithItsHits) {
  // The same address in other texts (zeros written out, upper case, mapped) is a repeat.
  EXPECT_EQ(Distinct("5.6.7.8 1.2.3.4 5.6.7.8 1.0.0.0 1.00.000.0 2001:DB8::1 ::ffff:1.2.3.4 "
                     "2001:0db8:0:0::0001 [2001:db8::1]:443 ::ffff:102:304 5.6.7.8",
                     10),
            (Counted{{"5.6.7.8", 3}, {"1.2.3.4", 3}, {"1.0.0.0", 2}, {"2001:db8::1", 3}}));
}

TEST(DistinctAddresses, TheLimitHoldsAndRepeatsStillCount) {
  DistinctAddresses list(3);
  const auto add = [&](const char* text) {
    // added starts true, so a text where the finder reports nothing counts as added.
    bool added = true;
    AddressFinder finder([&](const FoundAddress& found) { added = list.Add(found); });
    finder.Feed(text);
    finder.Finish();
    return added;
  };
  for (const char* text : {"5.6.7.8", "2001:db8::1", "5.6.7.8", "1.0.0.0"}) add(text);
  EXPECT_TRUE(list.Full());
  EXPECT_TRUE(add("2001:db8::1"));  // a repeat is no news, even to a full list
  EXPECT_FALSE(add("9.9.9.9"));     // a new one does not fit
  EXPECT_FALSE(add("2001:db8::2"));
  ASSERT_EQ(list.addresses().size(), 3u);
  EXPECT_EQ(list.addresses()[0], (ListAddress{"5.6.7.8", IpAddress::V4(0x05060708), 2}));
  // 2001:db8::1 has 2 hits, its first feed and the repeat accepted by the full list; the rejected
  // new addresses left the list unchanged.
  EXPECT_EQ(list.addresses()[1].hits, 2u);
  EXPECT_TRUE(list.addresses()[1].address.IsV6());
}

}  // namespace
}  // namespace velmara
