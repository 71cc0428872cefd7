/*
 * Checks `AsnDatabase`, which opens an MMDB network database and answers an address with its AS
 * number and organisation. Lookups must agree whether IPv4 networks were written under
 * `::ffff:0:0/96` or under `::/96`. Addresses outside every network, and text that is no address,
 * give no answer. Opening refuses a missing file, a file that is no MMDB, and a database of a type
 * not in the known list, naming the file each time. Records with a missing or mistyped number are
 * skipped rather than read as 0.
 */
#include "geoip/asn_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/exception.h"
#include "tests/support/expect_error.h"
#include "tests/support/mmdb_writer.h"
#include "tests/support/temp_folder.h"

namespace velmara {
namespace {

// Expected records for the sample networks written by `WriteAsnDatabase`.
const AsnRecord kGoogle{15169, "Google LLC"};
const AsnRecord kCloudflare{13335, "Cloudflare, Inc."};

class AsnDatabaseTest : public testing::Test {
 protected:
  // Declared before `path_`, so the folder exists when the path is built from it.
  test::TempFolder folder_;
  std::string path_ = folder_ / "asn.mmdb";
};

TEST_F(AsnDatabaseTest, AnswersIpv4AndIpv6AddressesByTheirNetwork) {
  // The same sample is written both ways, and each case must answer alike.
  for (const bool mapped : {false, true}) {
    SCOPED_TRACE(mapped ? "IPv4 networks under ::ffff:0:0/96" : "IPv4 networks under ::/96");
    test::WriteAsnDatabase(path_, test::SampleAsnNetworks(), {.mapped = mapped});
    const AsnDatabase database(path_);
    struct Case {
      const char* address;
      std::optional<AsnRecord> expected;
    };
    const Case cases[] = {
        {"8.8.8.8", kGoogle},
        {"8.8.8.255", kGoogle},
        {"1.1.1.1", kCloudflare},
        {"::ffff:8.8.8.8", kGoogle},        // an IPv4-mapped address is its IPv4 address
        {"9.9.9.9", AsnRecord{19281, ""}},  // a network without an organisation
        {"2001:4860:4860::8888", kGoogle},
        {"2001:4860:4860:0:0:0:0:8888", kGoogle},
        {"2606:4700:4700::1111", kCloudflare},
        {"8.8.9.1", std::nullopt},  // no network holds it
        {"2001:4861::1", std::nullopt},
        {"2001:db8::1", std::nullopt},
        {"0.0.0.0", std::nullopt},  // no address, as the city lookups see it
        {"8.8.8", std::nullopt},
        {"localhost", std::nullopt},
        {"", std::nullopt},
        {"2001:4860::8888::1", std::nullopt},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.address);
      EXPECT_EQ(database.Lookup(c.address), c.expected);
    }
  }
}

// The build epoch is read back as written.
TEST_F(AsnDatabaseTest, ReadsItsDate) {
  test::WriteAsnDatabase(path_, test::SampleAsnNetworks(), {.buildEpoch = 1781222400});
  const AsnDatabase database(path_);
  EXPECT_EQ(database.BuildEpoch(), 1781222400u);
  // This is the type the writer stores when no `databaseType` is given.
  EXPECT_EQ(database.DatabaseType(), "DBIP-ASN-Lite (compat=GeoLite2-ASN)");
}

// Expected in the message for a wrong database type: the accepted types as listed.
TEST_F(AsnDatabaseTest, UnusableFilesAreRefusedNamingTheFile) {
  const std::string known =
      "(\"DBIP-ASN-Lite (compat=GeoLite2-ASN)\", \"DBIP-ASN-Lite\", \"GeoLite2-ASN\", "
      "\"Velmara-ASN\")";
  EXPECT_ERROR(AsnDatabase(folder_ / "missing.mmdb"), FileError,
               "Cannot open file \"" + folder_ / "missing.mmdb" + "\". No such file or directory");

  // Text in CSV form, which must be refused as no MMDB database.
  std::ofstream(path_) << "8.8.8.8,8.8.8.255,15169,Google LLC\n";
  EXPECT_ERROR(AsnDatabase{path_}, FileError,
               testing::StartsWith("Cannot open file \"" + path_ + "\". It is no MMDB database: "));

  // A city database of the DB-IP layout opens as MMDB but is refused by its type.
  test::MmdbWriter city(test::MmdbLayout::kDbIp, 6);
  city.Add("8.8.8.0/24", {.country = "US", .city = "Mountain View"});
  city.Write(path_);
  EXPECT_ERROR(AsnDatabase{path_}, FileError,
               "Cannot open file \"" + path_ +
                   "\". It is a \"dbip-city-lite\" database, not a network database " + known);

  // A type that merely contains "ASN" is not one of them.
  test::WriteAsnDatabase(path_, test::SampleAsnNetworks(), {.databaseType = "ASN-Prices"});
  // Only whole matches of the type are accepted, so `ASN-Prices` is refused.
  EXPECT_ERROR(AsnDatabase{path_}, FileError, testing::HasSubstr("\"ASN-Prices\" database"));
}

// A record whose AS number is missing or of another kind gives no answer, not a number 0.
TEST_F(AsnDatabaseTest, RecordsWithoutANumberGiveNoAnswer) {
  // Four records cover a missing number, a number stored as text, one needing 33 bits, and one
  // stored as a 16-bit integer.
  test::MmdbWriter writer(test::MmdbLayout::kDbIp, 6);
  writer.SetDatabaseType("GeoLite2-ASN");
  writer.AddValue("10.0.0.0/8", test::MmdbValue::Map{{"autonomous_system_organization", "x"}});
  writer.AddValue("11.0.0.0/8", test::MmdbValue::Map{{"autonomous_system_number", "15169"}});
  writer.AddValue("12.0.0.0/8",
                  test::MmdbValue::Map{{"autonomous_system_number", std::uint64_t{1} << 32}});
  writer.AddValue("13.0.0.0/8", test::MmdbValue::Map{
                                    {"autonomous_system_number", test::MmdbValue::Uint16{64512}}});
  writer.Write(path_);
  const AsnDatabase database(path_);
  EXPECT_EQ(database.Lookup("10.1.1.1"), std::nullopt);
  EXPECT_EQ(database.Lookup("11.1.1.1"), std::nullopt);
  EXPECT_EQ(database.Lookup("12.1.1.1"), std::nullopt);
  // A 16-bit integer is still read as a number, with an empty organisation when none is stored.
  EXPECT_EQ(database.Lookup("13.1.1.1"), (AsnRecord{64512, ""}));
}

}  // namespace
}  // namespace velmara
