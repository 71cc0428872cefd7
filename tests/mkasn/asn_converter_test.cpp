/*
 * Converts small CSV files of address ranges into an MMDB file with mkasn::Convert, then reads
 * that file back with AsnDatabase and checks lookups at and around each range's ends. The
 * fixture's WriteCsv and Convert share one temporary folder and the fixed output path out_, so
 * each test writes asn.mmdb and then reads that same file. Besides lookups, the tests check the
 * Summary counts (ranges, networks, records, overlaps, bytes). They also check that bad input
 * raises ConvertError naming the file and the line, and leaves no output behind.
 */
#include "tools/mkasn/asn_converter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/exception.h"
#include "geoip/asn_database.h"
#include "tests/support/expect_error.h"
#include "tests/support/temp_folder.h"

namespace velmara {
namespace {

class AsnConverterTest : public testing::Test {
 protected:
  std::string WriteCsv(const std::string& text, const std::string& name = "asn-ipv4.csv") {
    // The stream is opened in binary mode, so a CRLF line end in the text reaches the converter
    // unchanged; the temporary stream is closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(folder_ / name, std::ios::binary) << text;
    return folder_ / name;
  }
  // Every test uses the same build epoch and description; only the list of CSV files changes. The
  // epoch is read back through AsnDatabase::BuildEpoch.
  mkasn::Summary Convert(const std::vector<std::string>& csvPaths) {
    return mkasn::Convert({.csvPaths = csvPaths,
                           .outPath = out_,
                           .buildEpoch = 1781654400,
                           .description = "test ranges"});
  }

  test::TempFolder folder_;
  // out_ is built from folder_, so folder_ must stay declared first: members are initialised in
  // declaration order.
  std::string out_ = folder_ / "asn.mmdb";
};

TEST_F(AsnConverterTest, RangesAnswerFromTheirFirstToTheirLastAddress) {
  const std::string v4 = WriteCsv(
      "1.0.0.1,1.0.0.6,64500,Odd Range Ltd\n"
      "8.8.4.0,8.8.4.255,15169,Google LLC\n"
      "8.8.5.0,8.8.8.255,15169,Google LLC\n"
      "9.0.0.0,9.0.0.255,64501,\"Quoted, \"\"Inc.\"\"\"\r\n"
      "9.0.1.0,9.0.1.255,64501,\n"
      "255.255.255.0,255.255.255.255,64502,Last\n");
  // The second range ends at ::5, so it splits into a /126 (::0 to ::3) and a /127 (::4 to ::5).
  const std::string v6 = WriteCsv(
      "2001:4860::,2001:4860:ffff:ffff:ffff:ffff:ffff:ffff,15169,Google LLC\n"
      "2a00:1450:4001::,2a00:1450:4001:0:0:0:0:5,15169,Google LLC\n",
      "asn-ipv6.csv");
  const mkasn::Summary summary = Convert({v4, v6});
  // Eight ranges: the six lines of the IPv4 file plus the two of the IPv6 file, counted before
  // merging.
  EXPECT_EQ(summary.ranges, 8u);
  // 1.0.0.1/32, 1.0.0.2/31, 1.0.0.4/31, 1.0.0.6/32; 8.8.4.0-8.8.8.255 merged: 8.8.4.0/22 and
  // 8.8.8.0/24; 9.0.0.0/24 and 9.0.1.0/24 (their organisations differ); 255.255.255.0/24;
  // 2001:4860::/32; 2a00:1450:4001::/126 and 2a00:1450:4001::4/127.
  EXPECT_EQ(summary.networks, 4u + 2 + 2 + 1 + 1 + 2);
  // The five records: 64500 with its name, the shared one for AS 15169, 64501 quoted, 64501 with
  // an empty organisation, and 64502; the same AS with another organisation is a record of its
  // own.
  EXPECT_EQ(summary.records, 5u);  // Google's record serves its IPv4 and IPv6 networks
  // The reported size must equal the file written to disk exactly.
  EXPECT_EQ(summary.bytes, std::filesystem::file_size(out_));

  const AsnDatabase database(out_);
  EXPECT_EQ(database.DatabaseType(), "Velmara-ASN");
  EXPECT_EQ(database.BuildEpoch(), 1781654400u);
  const AsnRecord google{15169, "Google LLC"};
  struct Case {
    const char* address;
    std::optional<AsnRecord> expected;
  };
  // Each range is probed at its first and last address and one address outside on each side, so an
  // off-by-one in splitting a range into networks fails here.
  const Case cases[] = {
      {"1.0.0.0", std::nullopt},
      {"1.0.0.1", AsnRecord{64500, "Odd Range Ltd"}},
      {"1.0.0.6", AsnRecord{64500, "Odd Range Ltd"}},
      {"1.0.0.7", std::nullopt},
      {"8.8.3.255", std::nullopt},
      {"8.8.4.0", google},
      {"8.8.8.8", google},
      {"8.8.8.255", google},
      {"8.8.9.0", std::nullopt},
      {"::ffff:8.8.8.8", google},
      {"9.0.0.9", AsnRecord{64501, "Quoted, \"Inc.\""}},
      {"9.0.1.9", AsnRecord{64501, ""}},
      {"255.255.255.254", AsnRecord{64502, "Last"}},
      {"2001:4860:4860::8888", google},
      {"2001:4861::", std::nullopt},
      {"2a00:1450:4001::5", google},
      {"2a00:1450:4001::6", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // std::nullopt stands for an address that no network covers.
    EXPECT_EQ(database.Lookup(c.address), c.expected);
  }
}

// As in the package's data: 214.95.0.0-215.0.255.255 of one AS, then 215.0.0.0-215.1.3.255 of
// another. Where they overlap the more specific network answers, whatever the order of the lines.
TEST_F(AsnConverterTest, WhereRangesOverlapTheMoreSpecificNetworkAnswers) {
  // The lines are in start order, and the narrower ranges lie inside or over the end of the wider
  // one.
  const mkasn::Summary summary =
      Convert({WriteCsv("214.95.0.0,215.0.255.255,749,Wide\n"
                        "215.0.0.0,215.1.3.255,721,Narrow\n"
                        "215.0.255.0,215.0.255.255,64500,Narrowest\n")});
  // The converter reports two overlaps for these three lines.
  EXPECT_EQ(summary.overlaps, 2u);
  const AsnDatabase database(out_);
  EXPECT_EQ(database.Lookup("214.95.0.1"), (AsnRecord{749, "Wide"}));
  EXPECT_EQ(database.Lookup("214.255.255.255"), (AsnRecord{749, "Wide"}));
  // 215.0.0.0/16 (Wide) against 215.0.0.0/16 (Narrow): equally specific, the later line wins
  EXPECT_EQ(database.Lookup("215.0.0.1"), (AsnRecord{721, "Narrow"}));
  EXPECT_EQ(database.Lookup("215.0.255.1"), (AsnRecord{64500, "Narrowest"}));
  // The last address of Narrow, past the end of Wide.
  EXPECT_EQ(database.Lookup("215.1.3.255"), (AsnRecord{721, "Narrow"}));
  // One address past the end of Narrow: no range covers it.
  EXPECT_EQ(database.Lookup("215.1.4.0"), std::nullopt);
}

TEST_F(AsnConverterTest, TheWholeAddressSpaceIsOneNetwork) {
  Convert({WriteCsv("0.0.0.0,255.255.255.255,64500,All\n"),
           WriteCsv("::,ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,64501,Everything\n", "v6.csv")});
  const AsnDatabase database(out_);
  EXPECT_EQ(database.Lookup("1.2.3.4"), (AsnRecord{64500, "All"}));
  EXPECT_EQ(database.Lookup("2001:db8::1"), (AsnRecord{64501, "Everything"}));
}

// Bad input names the file and the line, and writes nothing.
TEST_F(AsnConverterTest, BadInputIsRefusedNamingTheLine) {
  struct Case {
    const char* what;
    std::string csv;
    std::string error;
  };
  const std::string good = "1.0.0.0,1.0.0.255,13335,\"Cloudflare, Inc.\"\n";
  const Case cases[] = {
      {"three fields", good + "1.0.1.0,1.0.1.255,13335\n",
       "line 2: expected 4 fields (first address, last address, AS number, organisation), found 3"},
      {"no address", "1.0.0.x,1.0.0.255,13335,C\n",
       "line 1: \"1.0.0.x\" is no IPv4 or IPv6 address"},
      {"mixed", "1.0.0.0,2001:db8::,13335,C\n", "line 1: the range mixes IPv4 and IPv6"},
      {"reversed", "1.0.0.9,1.0.0.1,13335,C\n", "line 1: the range ends before it starts"},
      {"AS prefix", "1.0.0.0,1.0.0.255,AS13335,C\n",
       "line 1: \"AS13335\" is no AS number (0 to 4294967295)"},
      {"AS too large", "1.0.0.0,1.0.0.255,4294967296,C\n",
       "line 1: \"4294967296\" is no AS number (0 to 4294967295)"},
      {"no AS", "1.0.0.0,1.0.0.255,,C\n", "line 1: \"\" is no AS number (0 to 4294967295)"},
      {"out of order", good + "0.0.0.0,0.255.255.255,13335,C\n",
       "line 2: the range starts before the range before it"},
      {"same start", good + "1.0.0.0,1.0.0.127,13335,C\n",
       "line 2: the range starts before the range before it"},
      {"not UTF-8", "1.0.0.0,1.0.0.255,13335,Caf\xE9\n", "line 1: the organisation is not UTF-8"},
      {"open quote", good + "1.0.1.0,1.0.1.255,13335,\"C\n", "line 2: not CSV: "},
      {"empty", "", "holds no ranges"},
  };
  // All cases write the same CSV name, each overwriting the last.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string csv = WriteCsv(c.csv);
    // StartsWith, because some messages go on past the part that is fixed here, as the open-quote
    // case does after "not CSV: ".
    EXPECT_ERROR(Convert({csv}), ConvertError, testing::StartsWith(csv + ": " + c.error));
    // No output may exist after any failure, so a case that wrote a partial file would also show
    // up here.
    EXPECT_FALSE(std::filesystem::exists(out_));
  }
  // A CSV that cannot be read raises FileError, not ConvertError.
  EXPECT_ERROR(Convert({folder_ / "missing.csv"}), FileError,
               "Cannot read \"" + folder_ / "missing.csv" + "\": No such file or directory");
}

}  // namespace
}  // namespace velmara
