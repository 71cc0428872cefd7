// The walk over every record of a city database: what it visits and with how many addresses,
// that it decodes as lookups do, and that damaged files stay harmless.
#include "geoip/record_walk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/exception.h"
#include "geoip/city_database.h"
#include "tests/support/city_db_writer.h"
#include "tests/support/expect_error.h"
#include "tests/support/temp_folder.h"

namespace velmara {
namespace {

using test::Bytes;
using test::CityEntry;

struct Visit {
  CityRecord city;
  std::uint64_t addresses;
};

class RecordWalkTest : public ::testing::Test {
 protected:
  std::vector<Visit> Walk(RecordWalkStats* stats = nullptr) {
    std::vector<Visit> visits;
    const RecordWalkStats s = WalkCityRecords(path_, [&](const CityRecord& city, std::uint64_t n) {
      visits.push_back({city, n});
    });
    if (stats) *stats = s;
    return visits;
  }
  std::map<std::string, std::uint64_t> AddressesByCity() {
    std::map<std::string, std::uint64_t> byCity;
    for (const Visit& v : Walk()) byCity[v.city.city] += v.addresses;
    return byCity;
  }

  test::TempFolder folder_;
  const std::string path_ = folder_ / "walk.dat";
};

TEST_F(RecordWalkTest, VisitsEveryRecordWithTheAddressesLeadingThere) {
  test::WriteCityDatabase(
      path_, {
                 {"8.8.8.0/24", "US", "CA", "Mountain View", "94043", 37.386, -122.0838, 807, 650},
                 {"10.0.0.0/8", "GB", "H9", "London", "", 51.5142, -0.0931},
                 {"10.1.0.0/16", "IT", "07", "Rome", "", 41.9, 12.4833},
                 {"1.2.3.4", "AU", "07", "Brisbane", "", -27.4679, 153.0281},
             });
  RecordWalkStats stats;
  const auto visits = Walk(&stats);
  EXPECT_TRUE(stats.cityEdition);
  EXPECT_EQ(stats.records, 4u);
  ASSERT_EQ(visits.size(), 4u);
  const std::map<std::string, std::uint64_t> expected = {{"Mountain View", 256},
                                                         {"London", (1u << 24) - (1u << 16)},
                                                         {"Rome", 1u << 16},
                                                         {"Brisbane", 1}};
  EXPECT_EQ(AddressesByCity(), expected);
}

TEST_F(RecordWalkTest, DecodesEachRecordAsTheReaderDoes) {
  const std::vector<CityEntry> entries = {
      {"8.8.8.0/24", "US", "CA", "Mountain View", "94043", 37.386, -122.0838, 807, 650},
      {"81.2.69.0/24", "GB", "H9", "London", "EC1", 51.5142, -0.0931},
      {"200.0.0.0/8", "BR", "", "", "", -10, -55},
      {"1.0.0.0/24", "--", "", "Z\xC3\xBCrich", "", 0, 0},
  };
  for (const std::uint8_t edition : {std::uint8_t{2}, std::uint8_t{6}, std::uint8_t{111}}) {
    test::WriteCityDatabase(path_, entries, {.editionByte = edition});
    const auto visits = Walk();
    ASSERT_EQ(visits.size(), entries.size()) << int(edition);
    CityDatabase reader(path_);
    for (const CityEntry& entry : entries) {
      CityRecord looked;
      const std::string address = entry.network.substr(0, entry.network.find('/'));
      ASSERT_EQ(reader.FindCity(address, looked), LookupResult::kSuccess) << address;
      bool found = false;
      for (const Visit& v : visits) {
        if (v.city.city != looked.city) continue;
        found = true;
        EXPECT_EQ(v.city.countryCode, looked.countryCode);
        EXPECT_EQ(v.city.countryName, looked.countryName);
        EXPECT_EQ(v.city.region, looked.region);
        EXPECT_EQ(v.city.postalCode, looked.postalCode);
        EXPECT_EQ(v.city.latitude, looked.latitude);
        EXPECT_EQ(v.city.longitude, looked.longitude);
        EXPECT_EQ(v.city.dmaCode, looked.dmaCode);
        EXPECT_EQ(v.city.areaCode, looked.areaCode);
      }
      EXPECT_TRUE(found) << entry.city;
    }
  }
}

TEST_F(RecordWalkTest, OtherEditionsAndMissingFilesGiveNothing) {
  test::WriteCityDatabase(path_, test::SampleCityEntries(), {.editionByte = 1});
  RecordWalkStats stats;
  EXPECT_TRUE(Walk(&stats).empty());
  EXPECT_FALSE(stats.cityEdition);
  test::WriteCityDatabase(path_, test::SampleCityEntries(), {.structureBlock = false});
  EXPECT_TRUE(Walk().empty());
  std::filesystem::remove(path_);
  EXPECT_ERROR(Walk(), FileError, "Cannot open file \"" + path_ + "\". No such file or directory");
}

// A record: country index, region, city, postal code (each ended by a zero byte), lat, lng.
Bytes Record(std::string_view city) {
  Bytes bytes;
  bytes.reserve(64);
  bytes.push_back(test::CountryIndex("IT"));
  for (const char c : std::string_view("07\0", 3)) bytes.push_back(static_cast<std::uint8_t>(c));
  for (const char c : city) bytes.push_back(static_cast<std::uint8_t>(c));
  bytes.push_back(0);
  bytes.push_back(0);
  test::AppendLittleEndian(bytes, 2219000, 3);  // 41.9
  test::AppendLittleEndian(bytes, 1924833, 3);  // 12.4833
  return bytes;
}

TEST_F(RecordWalkTest, DamagedTreesEndWithoutLoopsOrReadsOutsideTheFile) {
  // Records after the tree: byte 0 is padding, "Rome" at 1, a cut-off text at the very end.
  Bytes records = {0};
  const Bytes rome = Record("Rome");
  records.insert(records.end(), rome.begin(), rome.end());
  const std::uint32_t S = 4;
  const std::uint32_t romePointer = S + 1;
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> nodes;
    std::uint64_t romeAddresses;
  };
  const Case cases[] = {
      // Node 0 leads back to itself on one side and to Rome on the other.
      {"loop to the root", {{0, romePointer}, {S, S}, {S, S}, {S, S}}, 1ull << 31},
      // Nodes 1 and 2 point at each other: every node is entered once.
      {"cycle", {{1, romePointer}, {2, S}, {1, romePointer}, {S, S}}, (1ull << 31) + (1ull << 29)},
      // Both sides of every node lead to node 1 again: linear, not 2^32 paths.
      {"shared subtree", {{1, 1}, {2, 2}, {3, 3}, {romePointer, 2}}, 1ull << 28},
      // A record pointer far past the end of the file.
      {"record outside the file", {{3, 1000000}, {S, S}, {S, S}, {S, S}}, 0},
  };
  for (const Case& c : cases) {
    test::WriteFileBytes(path_, test::BuildRawCityDatabase(c.nodes, records));
    std::uint64_t reached = 0;
    RecordWalkStats stats;
    for (const Visit& v : Walk(&stats)) {
      if (v.city.city == "Rome") reached += v.addresses;
    }
    EXPECT_EQ(reached, c.romeAddresses) << c.what;
    EXPECT_LE(stats.nodesVisited, c.nodes.size()) << c.what;
  }
}

TEST_F(RecordWalkTest, NodesBeyondTheEndOfTheFileAreNotRead) {
  // The structure block claims 1000 nodes; the file holds one node, a record and the block.
  test::WriteFileBytes(path_, test::BuildRawCityDatabase({{900, 999}}, Record("Rome"),
                                                         {.storedSegmentCount = 1000}));
  RecordWalkStats stats;
  EXPECT_TRUE(Walk(&stats).empty());
  EXPECT_LE(stats.nodesVisited, 5u);
}

TEST_F(RecordWalkTest, RecordsCutShortAreSkipped) {
  const std::uint32_t S = 1;
  // Record 1: a text that never ends before the end of the file.
  Bytes records = {0, static_cast<std::uint8_t>(test::CountryIndex("IT")), 'R', 'o', 'm', 'e'};
  test::WriteFileBytes(path_, test::BuildRawCityDatabase({{S + 1, S + 1}}, records));
  RecordWalkStats stats;
  EXPECT_TRUE(Walk(&stats).empty());
  EXPECT_EQ(stats.records, 0u);
}

}  // namespace
}  // namespace velmara
