#include "main/core/address_finder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmara {
namespace {

using Addresses = std::vector<std::string>;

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
    {"IPv4 inside IPv6", "client ::ffff:1.2.3.4 and 64:ff9b::5.6.7.8", {"1.2.3.4", "5.6.7.8"}},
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
  for (const FinderCase& c : kFinderCases)
    EXPECT_EQ(FindAddresses(c.text), c.found) << c.name << ": " << c.text;
}

// The text may come in pieces cut anywhere: in an address, between a dot and a digit, inside a
// multi-byte character next to an address. Every cut gives what the whole text gives.
TEST(AddressFinder, PiecesCutAnywhereFindTheSame) {
  for (const FinderCase& c : kFinderCases) {
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      Addresses found;
      AddressFinder finder([&](std::string_view address) { found.emplace_back(address); });
      finder.Feed(std::string_view(c.text).substr(0, cut));
      finder.Feed(std::string_view(c.text).substr(cut));
      finder.Finish();
      EXPECT_EQ(found, c.found) << c.name << ", cut at " << cut;
    }
  }
}

// One text after another: an address at the end of one text does not run into the next.
TEST(AddressFinder, FinishEndsTheTextBeforeTheNext) {
  Addresses found;
  AddressFinder finder([&](std::string_view address) { found.emplace_back(address); });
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
  AddressFinder finder([&](std::string_view address) { found.emplace_back(address); });
  const std::string piece(1 << 16, '1');
  for (int i = 0; i < 64; ++i) finder.Feed(i % 2 ? piece : std::string(".1.2.3."));
  finder.Feed(" 9.9.9.9");
  finder.Finish();
  EXPECT_EQ(found, (Addresses{"9.9.9.9"}));
}

TEST(DistinctAddresses, FirstOccurrenceKeptSameValueIsARepeatAndTheLimitHolds) {
  DistinctAddresses list(3);
  for (const char* address : {"5.6.7.8", "1.2.3.4", "5.6.7.8", "1.0.0.0", "1.00.000.0", "9.9.9.9"})
    list.Add(address);
  EXPECT_EQ(list.addresses(), (Addresses{"5.6.7.8", "1.2.3.4", "1.0.0.0"}));
  EXPECT_TRUE(list.Full());
  EXPECT_TRUE(list.Add("1.2.3.4"));   // a repeat is no news, even to a full list
  EXPECT_FALSE(list.Add("9.9.9.9"));  // a new one does not fit
  EXPECT_EQ(list.addresses().size(), 3u);
}

}  // namespace
}  // namespace velmara
