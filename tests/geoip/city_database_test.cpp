#include "geoip/city_database.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/exception.h"
#include "tests/support/city_db_writer.h"
#include "tests/support/expect_error.h"
#include "tests/support/temp_folder.h"

namespace velmara {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::CityDbOptions;
using test::CityEntry;

// Each test gets a fresh folder of its own for its fixture files, never shared with the same
// test running at the same time from another build.
class FixtureFolder {
 protected:
  std::string Path(const std::string& name = "GeoLiteCity.dat") const { return dir_ / name; }
  std::string Write(const Bytes& bytes, const std::string& name = "GeoLiteCity.dat") const {
    test::WriteFileBytes(Path(name), bytes);
    return Path(name);
  }

  test::TempFolder folder_;
  fs::path dir_ = fs::path(folder_.path()).parent_path();
};

// Every test runs on both readers: the one that reads the file at each lookup and the mapped
// one, which must answer alike.
class CityDatabaseTest : public FixtureFolder, public testing::TestWithParam<ReadMode> {
 protected:
  static ReadMode Mode() { return GetParam(); }
};

// A record that every lookup which does not succeed must leave exactly as it was.
CityRecord Sentinel() {
  CityRecord city;
  city.countryCode = "ZZ";
  city.countryName = "before";
  city.region = "r";
  city.city = "c";
  city.postalCode = "p";
  city.latitude = 1.5;
  city.longitude = -2.5;
  city.dmaCode = 7;
  city.areaCode = 8;
  return city;
}

void ExpectSentinel(const CityRecord& city) {
  const CityRecord s = Sentinel();
  EXPECT_EQ(city.countryCode, s.countryCode);
  EXPECT_EQ(city.countryName, s.countryName);
  EXPECT_EQ(city.region, s.region);
  EXPECT_EQ(city.city, s.city);
  EXPECT_EQ(city.postalCode, s.postalCode);
  EXPECT_EQ(city.latitude, s.latitude);
  EXPECT_EQ(city.longitude, s.longitude);
  EXPECT_EQ(city.dmaCode, s.dmaCode);
  EXPECT_EQ(city.areaCode, s.areaCode);
}

// A lookup and what it must give: the result and, for kSuccess, every field.
struct LookupCase {
  std::string address;
  LookupResult result;
  std::string code = {}, name = {}, region = {}, city = {}, postal = {};
  double lat = 0, lng = 0;
  int dma = 0, area = 0;
};

// Every field of a found record against a table row with the same field names.
template <class Row>
void ExpectFields(const CityRecord& city, const Row& c) {
  EXPECT_EQ(city.countryCode, c.code);
  EXPECT_EQ(city.countryName, c.name);
  EXPECT_EQ(city.region, c.region);
  EXPECT_EQ(city.city, c.city);
  EXPECT_EQ(city.postalCode, c.postal);
  EXPECT_NEAR(city.latitude, c.lat, 1e-9);
  EXPECT_NEAR(city.longitude, c.lng, 1e-9);
  EXPECT_EQ(city.dmaCode, c.dma);
  EXPECT_EQ(city.areaCode, c.area);
}

// Record bytes as the file stores them: country index, three zero-ended texts, then `tail`.
Bytes RawRecord(std::uint8_t country, const std::string& region, const std::string& city,
                const std::string& postal, const Bytes& tail) {
  Bytes record{country};
  for (const std::string* text : {&region, &city, &postal}) {
    record.insert(record.end(), text->begin(), text->end());
    record.push_back(0);
  }
  record.insert(record.end(), tail.begin(), tail.end());
  return record;
}

Bytes Le3(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  Bytes out;
  test::AppendLittleEndian(out, a, 3);
  test::AppendLittleEndian(out, b, 3);
  test::AppendLittleEndian(out, c, 3);
  return out;
}

// The records area of a hand-made file: the padding byte (no record pointer may equal S), then
// `record` at byte 1.
Bytes AfterPadding(const Bytes& record) {
  Bytes records;
  records.reserve(record.size() + 1);
  records.push_back(0);
  records.insert(records.end(), record.begin(), record.end());
  return records;
}

TEST(ParseAddress, UsesTheSystemParserWithAllOnesAsNoAddress) {
  struct Case {
    std::string text;
    std::uint32_t number;
  };
  const Case cases[] = {
      {"8.8.8.8", 0x08080808},
      {"192.168.1.20", 0xC0A80114},
      {"1.2.3.4", 0x01020304},
      {"255.255.255.254", 0xFFFFFFFE},
      {"0.0.0.1", 1},
      {"0.0.0.0", 0},
      {"255.255.255.255", 0},  // the parser's own failure value
      {"", 0},
      {"256.1.1.1", 0},
      {"1.2.3.4.5", 0},
      {"host.example", 0},
      {"1.2.3", 0x01020003},  // fewer parts: what the system parser makes of them
      {"0x7f.1", 0x7F000001},
      {std::string("1.2.3.4\0junk", 12), 0},  // a zero byte inside: no address
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CityDatabase::ParseAddress(c.text), c.number);
  }
}

// How velmara-lookup tells the address kinds apart: a colon makes an IPv6 text, IPv4-mapped ones
// go to the IPv4 file, and the IPv4 texts are read by ParseAddress as before.
TEST(ParseAnyAddress, ChoosesTheFamilyByTheText) {
  using Family = ParsedAddress::Family;
  struct Case {
    std::string text;
    Family family;
    std::uint32_t v4 = 0;
  };
  const Case cases[] = {
      {"8.8.8.8", Family::kV4, 0x08080808},
      {"1.2.3", Family::kV4, 0x01020003},
      {"0.0.0.0", Family::kBad},
      {"255.255.255.255", Family::kBad},
      {"host.example", Family::kBad},
      {"::ffff:8.8.4.4", Family::kV4, 0x08080404},
      {"::FFFF:0808:0404", Family::kV4, 0x08080404},
      {"::ffff:0.0.0.0", Family::kBad},
      {"::ffff:255.255.255.255", Family::kBad},
      {"2001:db8::1", Family::kV6},
      {"::8.8.8.8", Family::kV6},  // IPv4-compatible, not mapped
      {"::ffff:1:8.8.8.8", Family::kV6},
      {"::", Family::kV6},
      {"8.8.8.8:53", Family::kBad},
      {"2001:db8::g", Family::kBad},
      {std::string("::1\0", 4), Family::kBad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ParsedAddress parsed = ParseAnyAddress(c.text);
    EXPECT_EQ(parsed.family, c.family);
    if (c.family == Family::kV4) {
      EXPECT_EQ(parsed.v4, c.v4);
    }
  }
  const ParsedAddress v6 = ParseAnyAddress("2001:db8::ff01");
  const Address6 expected = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0x01};
  EXPECT_EQ(v6.v6, expected);
}

TEST_P(CityDatabaseTest, LooksUpTheSampleDatabase) {
  const LookupCase cases[] = {
      {"8.8.8.8", LookupResult::kSuccess, "US", "United States", "CA", "Mountain View", "94043",
       37.386, -122.0838, 807, 650},
      {"8.8.8.0", LookupResult::kSuccess, "US", "United States", "CA", "Mountain View", "94043",
       37.386, -122.0838, 807, 650},
      {"8.8.8.255", LookupResult::kSuccess, "US", "United States", "CA", "Mountain View", "94043",
       37.386, -122.0838, 807, 650},
      {"81.2.69.160", LookupResult::kSuccess, "GB", "United Kingdom", "H9", "London", "", 51.5142,
       -0.0931, 0, 0},
      {"1.0.0.1", LookupResult::kSuccess, "AU", "Australia", "07", "Brisbane", "", -27.4679,
       153.0281, 0, 0},
      // Three empty texts: the coordinates follow the three zero bytes directly.
      {"200.99.1.2", LookupResult::kSuccess, "BR", "Brazil", "", "", "", -10, -55, 0, 0},
      {"8.8.9.0", LookupResult::kNoRecord},
      {"8.8.7.255", LookupResult::kNoRecord},
      {"9.9.9.9", LookupResult::kNoRecord},
      {"201.0.0.1", LookupResult::kNoRecord},
      {"0.0.0.0", LookupResult::kBadAddress},
      {"255.255.255.255", LookupResult::kBadAddress},
      {"not an address", LookupResult::kBadAddress},
  };
  CityDatabase reader(Write(test::BuildCityDatabase(test::SampleCityEntries())), Mode());
  EXPECT_EQ(reader.Edition(), 2);
  EXPECT_EQ(reader.PointerWidth(), 3);
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.address);
    CityRecord city = Sentinel();
    ASSERT_EQ(reader.FindCity(c.address, city), c.result);
    if (c.result != LookupResult::kSuccess) {
      ExpectSentinel(city);
      continue;
    }
    ExpectFields(city, c);
  }
}

TEST_P(CityDatabaseTest, NarrowerNetworksWinWhateverTheOrder) {
  const std::vector<CityEntry> entries = {
      {"10.1.2.3/32", "FR", "", "Host", "", 0, 0},
      {"10.0.0.0/8", "DE", "", "Wide", "", 0, 0},
      {"10.1.0.0/16", "NL", "", "Narrow", "", 0, 0},
      {"128.0.0.0/1", "JP", "", "Upper half", "", 0, 0},
      {"255.255.255.254/32", "NZ", "", "Last", "", 0, 0},
  };
  const std::pair<std::string, std::string> cases[] = {
      {"10.1.2.3", "Host"},        {"10.1.2.2", "Narrow"},      {"10.1.255.255", "Narrow"},
      {"10.2.0.0", "Wide"},        {"10.255.0.1", "Wide"},      {"11.0.0.0", ""},
      {"128.0.0.0", "Upper half"}, {"223.1.1.1", "Upper half"}, {"255.255.255.254", "Last"},
      {"127.255.255.255", ""},
  };
  CityDatabase reader(Write(test::BuildCityDatabase(entries, {.editionByte = 6})), Mode());
  for (const auto& [address, name] : cases) {
    SCOPED_TRACE(address);
    CityRecord city;
    const LookupResult result = reader.FindCity(address, city);
    if (name.empty()) {
      EXPECT_EQ(result, LookupResult::kNoRecord);
    } else {
      ASSERT_EQ(result, LookupResult::kSuccess);
      EXPECT_EQ(city.city, name);
    }
  }
  CityRecord city;
  EXPECT_EQ(reader.FindCityByNumber(0x0A010203, city), LookupResult::kSuccess);
  EXPECT_EQ(city.city, "Host");
}

// Editions, their folding and what each one fixes.
TEST_P(CityDatabaseTest, StructureBlockGivesEditionSegmentsAndWidth) {
  struct Case {
    std::uint8_t editionByte;
    int width;  // written with this pointer width
    std::uint8_t edition;
    std::uint32_t segments;  // 0: the real node count of the written tree
    std::uint8_t pointerWidth;
    LookupResult result;  // for 8.8.8.8
  };
  const Case cases[] = {
      {2, 3, 2, 0, 3, LookupResult::kSuccess},
      {6, 3, 6, 0, 3, LookupResult::kSuccess},
      {111, 3, 6, 0, 3, LookupResult::kSuccess},
      {107, 3, 2, 0, 3, LookupResult::kSuccess},
      {106, 3, 1, 16776960, 3, LookupResult::kWrongEdition},
      {105, 3, 105, 0xFFFFFFFF, 3, LookupResult::kWrongEdition},  // nothing sets the segment count
      {1, 3, 1, 16776960, 3, LookupResult::kWrongEdition},
      {3, 3, 3, 16000000, 3, LookupResult::kWrongEdition},
      {7, 3, 7, 16700000, 3, LookupResult::kWrongEdition},
      {8, 3, 8, 16776960, 3, LookupResult::kWrongEdition},
      {9, 3, 9, 0, 3, LookupResult::kWrongEdition},
      {4, 4, 4, 0, 4, LookupResult::kWrongEdition},
      {5, 4, 5, 0, 4, LookupResult::kWrongEdition},
      {110, 4, 5, 0, 4, LookupResult::kWrongEdition},
      {0, 3, 0, 0xFFFFFFFF, 3, LookupResult::kWrongEdition},
      {254, 3, 149, 0xFFFFFFFF, 3, LookupResult::kWrongEdition},
      // FF FF FF FF at the very end: the last three bytes are the marker, with no edition
      // byte after it.
      {255, 3, 1, 16776960, 3, LookupResult::kWrongEdition},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.editionByte));
    const Bytes bytes = test::BuildCityDatabase(
        test::SampleCityEntries(), {.editionByte = c.editionByte, .pointerWidth = c.width});
    CityDatabase reader(Write(bytes), Mode());
    EXPECT_EQ(reader.Edition(), c.edition);
    EXPECT_EQ(reader.PointerWidth(), c.pointerWidth);
    if (c.segments == 0) {
      EXPECT_GT(reader.SegmentCount(), 20u);  // the writer's node count
      EXPECT_LT(reader.SegmentCount(), 200u);
      // The walk reads nodes of the file's own width: 8.8.8.8 leads to the first record, right
      // after the padding byte that follows the tree.
      EXPECT_EQ(reader.FindRecordOffset(0x08080808), reader.SegmentCount() + 1);
    } else if (c.segments != 0xFFFFFFFF) {
      EXPECT_EQ(reader.SegmentCount(), c.segments);
    }
    CityRecord city = Sentinel();
    EXPECT_EQ(reader.FindCity("8.8.8.8", city), c.result);
    if (c.result != LookupResult::kSuccess) ExpectSentinel(city);
    // A text that is no address is refused before the edition is looked at.
    EXPECT_EQ(reader.FindCity("0.0.0.0", city), LookupResult::kBadAddress);
  }
}

// The windows start 3 to 22 bytes before the end, nearest the end first.
TEST_P(CityDatabaseTest, StructureBlockFoundOnlyWithinTheLastBytes) {
  struct Case {
    const char* what;
    std::uint8_t editionByte;
    std::size_t after;  // zero bytes after the block
    std::uint8_t edition;
  };
  const Case cases[] = {
      {"at the end", 2, 0, 2},
      {"window 22 bytes before the end", 2, 15, 2},
      {"window 23 bytes before the end", 2, 16, 1},
      {"edition 1 block, window 22 before the end", 1, 18, 1},
      {"edition 8 block, window 22 before the end", 8, 18, 8},
      {"edition 8 block, window 23 before the end", 8, 19, 1},
      {"edition 3 block, 3 bytes after", 3, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CityDatabase reader(
        Write(test::BuildCityDatabase(test::SampleCityEntries(), {.editionByte = c.editionByte,
                                                                  .bytesAfterStructure = c.after})),
        Mode());
    EXPECT_EQ(reader.Edition(), c.edition);
    if (c.edition == 2) {
      CityRecord city;
      EXPECT_EQ(reader.FindCity("81.2.69.1", city), LookupResult::kSuccess);
      EXPECT_EQ(city.city, "London");
    }
  }
}

TEST_P(CityDatabaseTest, OddTailsOfTheFile) {
  const Bytes valid = test::BuildCityDatabase(test::SampleCityEntries(), {.editionByte = 6});
  const Bytes noBlock =
      test::BuildCityDatabase(test::SampleCityEntries(), {.structureBlock = false});
  // The sample's real node count, so that records sit where the tree says.
  const std::uint8_t nodes = valid[valid.size() - 3];
  auto withTail = [&](const Bytes& tail) {
    Bytes bytes = noBlock;
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    std::uint8_t edition;
    LookupResult result;  // for 8.8.8.8
  };
  const Case cases[] = {
      {"valid edition 6", valid, 6, LookupResult::kSuccess},
      {"no block", noBlock, 1, LookupResult::kWrongEdition},
      {"empty file", {}, 1, LookupResult::kWrongEdition},
      {"two bytes", {0xFF, 0xFF}, 1, LookupResult::kWrongEdition},
      {"three 0xFF bytes only", {0xFF, 0xFF, 0xFF}, 1, LookupResult::kWrongEdition},
      {"block cut before its edition byte", withTail({0xFF, 0xFF, 0xFF}), 1,
       LookupResult::kWrongEdition},
      // The nearest run of three 0xFF from the end is the marker.
      {"four 0xFF bytes before the edition", withTail({0xFF, 0xFF, 0xFF, 0xFF, 6, nodes, 0, 0}), 6,
       LookupResult::kSuccess},
      {"two blocks: the one nearer the end wins",
       withTail({0xFF, 0xFF, 0xFF, 6, nodes, 0, 0, 0xFF, 0xFF, 0xFF, 1}), 1,
       LookupResult::kWrongEdition},
      // A segment count cut off by the end of the file: no tree to walk.
      {"segment count cut short", withTail({0xFF, 0xFF, 0xFF, 2, 60}), 2, LookupResult::kNoRecord},
      {"segment count 0", withTail({0xFF, 0xFF, 0xFF, 2, 0, 0, 0}), 2, LookupResult::kNoRecord},
      // Nodes far beyond the file: every read comes back short.
      {"segment count beyond the file", withTail({0xFF, 0xFF, 0xFF, 2, 0xFE, 0xFF, 0xFF}), 2,
       LookupResult::kNoRecord},
      {"only a structure block", {0xFF, 0xFF, 0xFF, 2, 60, 0, 0}, 2, LookupResult::kNoRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CityDatabase reader(Write(c.bytes), Mode());
    EXPECT_EQ(reader.Edition(), c.edition);
    CityRecord city = Sentinel();
    EXPECT_EQ(reader.FindCity("8.8.8.8", city), c.result);
    if (c.result != LookupResult::kSuccess) ExpectSentinel(city);
  }
}

// One record decoded from hand-made bytes, in edition 2 (metro and area for "US") or 6.
struct RecordCase {
  const char* what;
  std::uint8_t editionByte;
  Bytes record;
  LookupResult result;
  std::string code = {}, name = {}, region = {}, city = {}, postal = {};
  double lat = 0, lng = 0;
  int dma = 0, area = 0;
};

TEST_P(CityDatabaseTest, DecodesRecords) {
  const Bytes origin = Le3(1800000, 1800000, 0);  // 0, 0, then three spare bytes
  const RecordCase cases[] = {
      {"US in edition 2: metro and area", 2,
       RawRecord(225, "CA", "Mountain View", "94043", Le3(2173860, 579162, 807 * 1000 + 415)),
       LookupResult::kSuccess, "US", "United States", "CA", "Mountain View", "94043", 37.386,
       -122.0838, 807, 415},
      {"US in edition 6: the bytes after the longitude are not read", 6,
       RawRecord(225, "CA", "X", "", Le3(1800000, 1800000, 123456)), LookupResult::kSuccess, "US",
       "United States", "CA", "X", "", 0, 0, 0, 0},
      {"GB in edition 2: no metro and area", 2, RawRecord(77, "", "London", "", origin),
       LookupResult::kSuccess, "GB", "United Kingdom", "", "London", "", 0, 0, 0, 0},
      {"latitude 270 x 10000 and longitude 0: 90 and -180, the edges", 6,
       RawRecord(0, "", "", "", Le3(2700000, 0, 0)), LookupResult::kSuccess, "--", "N/A", "", "",
       "", 90, -180, 0, 0},
      {"latitude -90 and longitude 180, the other edges", 6,
       RawRecord(1, "", "", "", Le3(900000, 3600000, 0)), LookupResult::kSuccess, "AP",
       "Asia/Pacific Region", "", "", "", -90, 180, 0, 0},
      // Coordinates no place has are damage, however cheap to store.
      {"latitude 0 stored: -180 degrees", 6, RawRecord(0, "", "", "", Le3(0, 2700000, 0)),
       LookupResult::kNoRecord},
      {"latitude just beyond 90", 6, RawRecord(0, "", "", "", Le3(2700001, 1800000, 0)),
       LookupResult::kNoRecord},
      {"latitude just below -90", 6, RawRecord(0, "", "", "", Le3(899999, 1800000, 0)),
       LookupResult::kNoRecord},
      {"longitude just beyond 180", 6, RawRecord(0, "", "", "", Le3(1800000, 3600001, 0)),
       LookupResult::kNoRecord},
      {"largest 3-byte coordinates", 6, RawRecord(1, "", "", "", Le3(0xFFFFFF, 0xFFFFFF, 0)),
       LookupResult::kNoRecord},
      {"country 252", 2, RawRecord(252, "", "", "", origin), LookupResult::kSuccess, "MF",
       "Saint Martin", "", "", "", 0, 0, 0, 0},
      {"country 253 beyond the table", 2, RawRecord(253, "a", "b", "c", origin),
       LookupResult::kSuccess, "--", "N/A", "a", "b", "c", 0, 0, 0, 0},
      {"country 255 beyond the table", 6, RawRecord(255, "", "", "", origin),
       LookupResult::kSuccess, "--", "N/A", "", "", "", 0, 0, 0, 0},
      {"texts are bytes, unconverted", 6,
       RawRecord(74, "B8", "Saint-\xC3\x89tienne", "Z\xE9ro\x01\x7F", origin),
       LookupResult::kSuccess, "FR", "France", "B8", "Saint-\xC3\x89tienne", "Z\xE9ro\x01\x7F", 0,
       0, 0, 0},
      {"texts filling the window", 6,
       RawRecord(56, std::string(20, 'r'), std::string(15, 'c'), std::string(5, 'p'),
                 Le3(1800000, 1800000, 0)),
       LookupResult::kSuccess, "DE", "Germany", std::string(20, 'r'), std::string(15, 'c'),
       std::string(5, 'p'), 0, 0, 0, 0},
      // Damaged records: never decode bytes beyond the 50 read.
      {"region without its zero byte in the window", 6,
       RawRecord(56, std::string(60, 'r'), "", "", origin), LookupResult::kNoRecord},
      {"coordinates beyond the window", 6,
       RawRecord(56, std::string(20, 'r'), std::string(15, 'c'), std::string(9, 'p'), origin),
       LookupResult::kNoRecord},
      {"US metro and area beyond the window", 2,
       RawRecord(225, std::string(20, 'r'), std::string(15, 'c'), std::string(5, 'p'),
                 Le3(1800000, 1800000, 0)),
       LookupResult::kNoRecord},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Spare bytes after the record so that only the 50-byte window limits it.
    const Bytes bytes = test::BuildCityDatabase(
        {{"8.8.8.0/24", "", "", "", "", 0, 0, 0, 0, c.record}, {"9.0.0.0/8", "AU", "", "Next"}},
        {.editionByte = c.editionByte});
    CityDatabase reader(Write(bytes), Mode());
    CityRecord city = Sentinel();
    ASSERT_EQ(reader.FindCity("8.8.8.8", city), c.result);
    if (c.result != LookupResult::kSuccess) {
      ExpectSentinel(city);
      continue;
    }
    ExpectFields(city, c);
  }
}

// A record may end closer than 50 bytes to the end of the file: it is decoded when it is whole
// and refused when the file cuts it short. Layout: one node leading every address to the
// record, the structure block, then the record as the last bytes of the file.
TEST_P(CityDatabaseTest, LastRecordAtTheEndOfTheFile) {
  struct Case {
    const char* what;
    std::uint8_t edition;
    std::uint8_t country;
    std::size_t cut;  // bytes taken off the end
    LookupResult result;
  };
  const Case cases[] = {
      {"whole GB record", 2, 77, 0, LookupResult::kSuccess},
      {"GB record without its last byte", 2, 77, 1, LookupResult::kNoRecord},
      {"GB record without its coordinates", 2, 77, 6, LookupResult::kNoRecord},
      {"GB record cut inside its city", 2, 77, 9, LookupResult::kNoRecord},
      {"whole US record with metro and area", 2, 225, 0, LookupResult::kSuccess},
      {"US record without its metro and area", 2, 225, 3, LookupResult::kNoRecord},
      // Edition 6 records carry no metro and area value, and none is read.
      {"edition 6 US record ending after its longitude", 6, 225, 0, LookupResult::kSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes records = {0, 0xFF, 0xFF, 0xFF, c.edition, 1, 0, 0};  // padding, block with S = 1
    const std::uint32_t recordPointer = 1 + static_cast<std::uint32_t>(records.size());
    const Bytes record = test::EncodeCityRecord(
        {"", std::string(kCountryCodes[c.country]), "", "C", "", 10, 20, 5, 6},
        c.edition == 2 && c.country == 225);
    records.insert(records.end(), record.begin(), record.end());
    Bytes bytes = test::BuildRawCityDatabase({{recordPointer, recordPointer}}, records,
                                             {.structureBlock = false});
    bytes.resize(bytes.size() - c.cut);

    CityDatabase reader(Write(bytes), Mode());
    ASSERT_EQ(reader.Edition(), c.edition);
    ASSERT_EQ(reader.SegmentCount(), 1u);
    CityRecord city = Sentinel();
    ASSERT_EQ(reader.FindCity("8.8.8.8", city), c.result);
    if (c.result != LookupResult::kSuccess) {
      ExpectSentinel(city);
      continue;
    }
    EXPECT_EQ(city.city, "C");
    EXPECT_NEAR(city.latitude, 10, 1e-9);
    EXPECT_NEAR(city.longitude, 20, 1e-9);
    const bool metroArea = c.edition == 2 && c.country == 225;
    EXPECT_EQ(city.dmaCode, metroArea ? 5 : 0);
    EXPECT_EQ(city.areaCode, metroArea ? 6 : 0);
  }
}

// Hand-made trees that a damaged or hostile file could hold.
TEST_P(CityDatabaseTest, DamagedTreesGiveNoRecord) {
  const Bytes records = AfterPadding(RawRecord(77, "", "London", "", Le3(1800000, 1800000, 0)));
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> nodes;
    std::uint32_t walkEnd;  // what FindRecordOffset gives for 8.8.8.8
    LookupResult result;
  };
  const Case cases[] = {
      {"sound: 8.8.8.8 starts with bit 0", {{2 + 1, 2}, {2, 2}}, 3, LookupResult::kSuccess},
      {"walk ends on S", {{2, 2}, {2, 2}}, 2, LookupResult::kNoRecord},
      {"a node pointing to itself uses all 32 bits", {{0, 0}, {2, 2}}, 0, LookupResult::kNoRecord},
      {"two nodes pointing at each other", {{1, 1}, {0, 0}}, 0, LookupResult::kNoRecord},
      {"record pointer beyond the file",
       {{0xFFFFFE, 2}, {2, 2}},
       0xFFFFFE,
       LookupResult::kNoRecord},
      {"record pointer into the structure block",
       {{2 + static_cast<std::uint32_t>(records.size()), 2}, {2, 2}},
       2 + static_cast<std::uint32_t>(records.size()),
       LookupResult::kNoRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CityDatabase reader(Write(test::BuildRawCityDatabase(c.nodes, records, {.editionByte = 6})),
                        Mode());
    EXPECT_EQ(reader.FindRecordOffset(0x08080808), c.walkEnd);
    CityRecord city = Sentinel();
    ASSERT_EQ(reader.FindCity("8.8.8.8", city), c.result);
    if (c.result == LookupResult::kSuccess) {
      EXPECT_EQ(city.city, "London");
    } else {
      ExpectSentinel(city);
    }
  }
}

// Walks side by side (the lookup tool's groups of lines) end where each walk alone ends, and the
// records read there are FindCityByNumber's answers: on a sound tree, on damaged and cut trees,
// with no tree and in an edition that is no city edition, for groups of any length.
TEST_P(CityDatabaseTest, WalksSideBySideAnswerAsWalksAlone) {
  const Bytes sample = test::BuildCityDatabase(test::SampleCityEntries(), {.editionByte = 2});
  const Bytes london = AfterPadding(RawRecord(77, "", "London", "", Le3(1800000, 1800000, 0)));
  const std::pair<const char*, Bytes> databases[] = {
      {"sound", sample},
      {"networks of one address",
       test::BuildCityDatabase({{"10.1.2.3/32", "FR", "", "Host", "", 0, 0},
                                {"255.255.255.254/32", "NZ", "", "Last", "", 0, 0}})},
      {"a node pointing to itself", test::BuildRawCityDatabase({{0, 0}, {2, 2}}, london)},
      {"two nodes pointing at each other", test::BuildRawCityDatabase({{1, 1}, {0, 0}}, london)},
      {"a record pointer beyond the file",
       test::BuildRawCityDatabase({{0xFFFFFE, 2}, {3, 2}}, london)},
      {"the tree cut short",
       [&] {
         Bytes cut(sample.begin(), sample.begin() + 40);
         cut.insert(cut.end(), sample.end() - 7, sample.end());
         return cut;
       }()},
      {"no tree",
       test::BuildRawCityDatabase({{6, 6}}, london, {.storedSegmentCount = std::uint32_t{0}})},
      {"a country edition",
       test::BuildRawCityDatabase({{2, 2}, {2, 2}}, london, {.editionByte = 1})},
  };
  std::vector<std::uint32_t> addresses;
  for (const char* text :
       {"8.8.8.8", "8.8.9.0", "81.2.69.160", "1.0.0.1", "200.99.1.2", "9.9.9.9", "128.0.0.1",
        "255.255.255.254", "0.0.0.1", "8.8.8.255", "201.0.0.1", "10.1.2.3", "10.1.2.2"})
    addresses.push_back(CityDatabase::ParseAddress(text));
  addresses.insert(addresses.end(), addresses.begin(), addresses.end());  // 26: not a multiple of 8
  for (const auto& [what, bytes] : databases) {
    SCOPED_TRACE(what);
    CityDatabase reader(Write(bytes), Mode());
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{8}, addresses.size()}) {
      std::vector<std::uint32_t> ends(count, 12345);
      reader.WalkTogether(std::span(addresses).first(count), ends);
      for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(addresses[i]);
        CityRecord alone = Sentinel(), together = Sentinel();
        const LookupResult expected = reader.FindCityByNumber(addresses[i], alone);
        if (reader.Edition() == 2 && reader.SegmentCount() != 0) {
          EXPECT_EQ(ends[i], reader.FindRecordOffset(addresses[i]));
        }
        ASSERT_EQ(reader.FindCityAtEnd(ends[i], together), expected);
        EXPECT_EQ(together.city, alone.city);
        EXPECT_EQ(together.latitude, alone.latitude);
      }
    }
  }
}

// A segment count of 0 makes every pointer of node 0 the end of the walk, and the record offset
// L + (2w - 1) * S is then L itself: a pointer that holds a record's file offset would decode a
// sound place. The file's stored count is 0, so it holds no tree and no address has a record.
TEST_P(CityDatabaseTest, SegmentCountZeroGivesNoRecordWhereAPlaceWouldDecode) {
  constexpr std::uint32_t kRecordAt = 6;  // right after node 0's two 3-byte pointers
  const Bytes berlin = RawRecord(56, "16", "Berlin", "10115", Le3(2325200, 1934050, 0));
  struct Case {
    const char* what;
    std::uint8_t editionByte;
    const char* address;  // looked up as IPv6 when it holds a colon
  };
  const Case cases[] = {
      {"IPv4 edition 2", 2, "8.8.8.8"},
      {"IPv4 edition 6", 6, "200.1.1.1"},
      {"IPv6 edition 30", 30, "2001:db8::1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = test::BuildRawCityDatabase(
        {{kRecordAt, kRecordAt}}, berlin,
        {.editionByte = c.editionByte, .storedSegmentCount = std::uint32_t{0}});
    // The fixture's point: the pointer's target is a whole record with Berlin's coordinates.
    ASSERT_TRUE(std::equal(berlin.begin(), berlin.end(), bytes.begin() + kRecordAt));
    CityDatabase reader(Write(bytes), Mode());
    ASSERT_EQ(reader.SegmentCount(), 0u);
    CityRecord city = Sentinel();
    const bool v6 = std::string_view(c.address).find(':') != std::string_view::npos;
    EXPECT_EQ(v6 ? reader.FindCityV6(c.address, city) : reader.FindCity(c.address, city),
              LookupResult::kNoRecord);
    ExpectSentinel(city);
  }
}

// A segment count larger than the tree makes the walk read record bytes and then the end of
// the file as nodes; the walk stops at the first short read.
TEST_P(CityDatabaseTest, TreeCutShortGivesNoRecord) {
  Bytes bytes = test::BuildCityDatabase(test::SampleCityEntries(), {.editionByte = 2});
  CityDatabase whole(Write(bytes, "whole.dat"), Mode());
  const std::size_t treeBytes = std::size_t{whole.SegmentCount()} * 6;
  for (std::size_t keep :
       {std::size_t{0}, std::size_t{5}, std::size_t{6}, treeBytes / 2, treeBytes - 1}) {
    SCOPED_TRACE(keep);
    Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
    cut.insert(cut.end(), bytes.end() - 7, bytes.end());  // the block, same segment count
    CityDatabase reader(Write(cut), Mode());
    EXPECT_EQ(reader.SegmentCount(), whole.SegmentCount());
    for (const char* address : {"8.8.8.8", "81.2.69.1", "200.1.1.1", "9.9.9.9"}) {
      CityRecord city = Sentinel();
      const LookupResult result = reader.FindCity(address, city);
      EXPECT_TRUE(result == LookupResult::kNoRecord || result == LookupResult::kSuccess) << address;
      if (result != LookupResult::kSuccess) ExpectSentinel(city);
    }
  }
}

TEST_P(CityDatabaseTest, OpenErrorNamesTheAbsolutePathAndTheReason) {
  fs::create_directories(dir_ / "sub");
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {Path("missing.dat"),
       "Cannot open file \"" + Path("missing.dat") + "\". No such file or directory"},
      {Path("sub/../sub/./missing.dat"),
       "Cannot open file \"" + Path("sub/missing.dat") + "\". No such file or directory"},
      {Path("sub"), "Cannot open file \"" + Path("sub") + "\". Is a directory"},
      {Path("nofolder/GeoLiteCity.dat"),
       "Cannot open file \"" + Path("nofolder/GeoLiteCity.dat") + "\". No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_ERROR(CityDatabase reader(c.name, Mode()), FileError, c.expected);
  }
}

// The locate flow passes the bare name "GeoLiteCity.dat": it is found in, and reported
// against, the current folder.
TEST_P(CityDatabaseTest, RelativeNameIsLookedForInTheCurrentFolder) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir_);
  EXPECT_ERROR(CityDatabase reader("GeoLiteCity.dat", Mode()), FileError,
               "Cannot open file \"" + Path() + "\". No such file or directory");
  test::WriteCityDatabase("GeoLiteCity.dat", test::SampleCityEntries());
  CityRecord city;
  const LookupResult result = CityDatabase("GeoLiteCity.dat", Mode()).FindCity("8.8.8.8", city);
  fs::current_path(previous);

  EXPECT_EQ(result, LookupResult::kSuccess);
  EXPECT_EQ(city.city, "Mountain View");
}

// A named pipe in place of the database neither blocks the open nor the lookups.
TEST_P(CityDatabaseTest, NamedPipeIsNoDatabase) {
  ASSERT_EQ(::mkfifo(Path().c_str(), 0600), 0);
  CityDatabase reader(Path(), Mode());
  EXPECT_EQ(reader.Edition(), 1);
  CityRecord city = Sentinel();
  EXPECT_EQ(reader.FindCity("8.8.8.8", city), LookupResult::kWrongEdition);
  ExpectSentinel(city);
}

// A record that starts before the structure block ends before it: bytes of the block are never
// decoded as the end of a record.
TEST_P(CityDatabaseTest, RecordRunningIntoTheStructureBlockGivesNoRecord) {
  struct Case {
    const char* what;
    Bytes spare;  // bytes between the record and the block
    LookupResult result;
  };
  const Case cases[] = {
      {"metro and area before the block", Le3(807 * 1000 + 650, 0, 0), LookupResult::kSuccess},
      // The block's FF FF FF would read as metro 16777 and area 215.
      {"metro and area missing: the block follows", {}, LookupResult::kNoRecord},
      {"one byte of them", {0x01}, LookupResult::kNoRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes records = {0};
    const Bytes record = RawRecord(225, "CA", "X", "", Le3(2173860, 579162, 0));
    records.insert(records.end(), record.begin(), record.end() - 3);  // no metro and area
    records.insert(records.end(), c.spare.begin(), c.spare.end());
    // Node 0 leads 0.x.x.x through node 1 and every other address to the record at byte 1.
    Bytes bytes = test::BuildRawCityDatabase({{1, 3}, {2, 2}}, records, {.editionByte = 2});
    CityDatabase damaged(Write(bytes), Mode());
    EXPECT_EQ(damaged.StructureOffset(), bytes.size() - 7);
    CityRecord city = Sentinel();
    ASSERT_EQ(damaged.FindCity("200.1.1.1", city), c.result);
    if (c.result == LookupResult::kSuccess) {
      EXPECT_EQ(city.dmaCode, 807);
      EXPECT_EQ(city.areaCode, 650);
    } else {
      ExpectSentinel(city);
    }
  }
}

// The IPv6 editions: the same records behind a tree over 128 bits.
TEST_P(CityDatabaseTest, LooksUpIpv6Editions) {
  for (const std::uint8_t edition : {std::uint8_t{30}, std::uint8_t{31}}) {
    SCOPED_TRACE(static_cast<int>(edition));
    const int dma = edition == 30 ? 807 : 0, area = edition == 30 ? 650 : 0;
    const LookupCase cases[] = {
        {"2001:4860:4860::8888", LookupResult::kSuccess, "US", "United States", "CA",
         "Mountain View", "94043", 37.386, -122.0838, dma, area},
        {"2001:4860:ffff:ffff:ffff:ffff:ffff:ffff", LookupResult::kSuccess, "US", "United States",
         "CA", "Mountain View", "94043", 37.386, -122.0838, dma, area},
        {"2A02:C7F:0:1::42", LookupResult::kSuccess, "GB", "United Kingdom", "H9", "London", "",
         51.5142, -0.0931},
        {"2804:14c::1", LookupResult::kSuccess, "BR", "Brazil", "", "", "", -10, -55},
        // A single address: the walk goes down all 128 bits.
        {"2001:db8::1", LookupResult::kSuccess, "DE", "Germany", "16", "Berlin", "10115", 52.52,
         13.405},
        {"2001:db8::", LookupResult::kNoRecord},
        {"2001:db8::3", LookupResult::kNoRecord},
        {"2001:4861::", LookupResult::kNoRecord},
        {"::", LookupResult::kNoRecord},
        // IPv4-mapped addresses walk the IPv6 tree as written; the caller sends them to the
        // IPv4 file (ParseAnyAddress).
        {"::ffff:8.8.8.8", LookupResult::kNoRecord},
        {"8.8.8.8", LookupResult::kBadAddress},
        {"2001:db8::1%eth0", LookupResult::kBadAddress},
        {"2001:db8:::1", LookupResult::kBadAddress},
        {"", LookupResult::kBadAddress},
    };
    CityDatabase reader(
        Write(test::BuildCityDatabase(test::SampleCityEntriesV6(), {.editionByte = edition})),
        Mode());
    EXPECT_EQ(reader.Edition(), edition);
    for (const LookupCase& c : cases) {
      SCOPED_TRACE(c.address);
      CityRecord city = Sentinel();
      ASSERT_EQ(reader.FindCityV6(c.address, city), c.result);
      if (c.result == LookupResult::kSuccess) {
        ExpectFields(city, c);
      } else {
        ExpectSentinel(city);
      }
    }
    // IPv4 lookups belong to the IPv4 editions.
    CityRecord city = Sentinel();
    EXPECT_EQ(reader.FindCity("8.8.8.8", city), LookupResult::kWrongEdition);
    ExpectSentinel(city);
  }
  // And IPv6 lookups to the IPv6 editions.
  for (const std::uint8_t edition : std::vector<std::uint8_t>{2, 6, 1, 29, 32}) {
    SCOPED_TRACE(static_cast<int>(edition));
    CityDatabase reader(
        Write(test::BuildCityDatabase(test::SampleCityEntries(), {.editionByte = edition})),
        Mode());
    CityRecord city = Sentinel();
    EXPECT_EQ(reader.FindCityV6("2001:4860::1", city), LookupResult::kWrongEdition);
    ExpectSentinel(city);
  }
}

TEST_P(CityDatabaseTest, DamagedIpv6TreesGiveNoRecord) {
  const Bytes records = AfterPadding(RawRecord(77, "", "London", "", Le3(1800000, 1800000, 0)));
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> nodes;
    std::uint32_t walkEnd;
    LookupResult result;
  };
  const Case cases[] = {
      {"sound", {{1, 2}, {2 + 1, 2}}, 3, LookupResult::kSuccess},
      {"a node pointing to itself uses all 128 bits", {{0, 0}, {2, 2}}, 0, LookupResult::kNoRecord},
      {"record pointer beyond the file",
       {{1, 2}, {0xFFFFF0, 2}},
       0xFFFFF0,
       LookupResult::kNoRecord},
  };
  Address6 address{};
  address[1] = 0x80;  // bit 0 is 0, bit 8 is 1
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CityDatabase reader(Write(test::BuildRawCityDatabase(c.nodes, records, {.editionByte = 31})),
                        Mode());
    EXPECT_EQ(reader.FindRecordOffset6(address), c.walkEnd);
    CityRecord city = Sentinel();
    ASSERT_EQ(reader.FindCityByAddress6(address, city), c.result);
    if (c.result == LookupResult::kSuccess) {
      EXPECT_EQ(city.city, "London");
    } else {
      ExpectSentinel(city);
    }
  }
}

// What only the reader of ReadMode::kFile does: hold the file open and read it at every lookup.
class FileReaderTest : public FixtureFolder, public testing::Test {};

INSTANTIATE_TEST_SUITE_P(BothReaders, CityDatabaseTest,
                         testing::Values(ReadMode::kFile, ReadMode::kMapped),
                         [](const testing::TestParamInfo<ReadMode>& mode) {
                           return mode.param == ReadMode::kFile ? "File" : "Mapped";
                         });

// The descriptors this process holds on `path`, with their access modes.
std::vector<int> AccessModesOfDescriptorsOn(const std::string& path) {
  std::vector<int> modes;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (error || target != path) continue;
    const int fd = std::stoi(entry.path().filename().string());
    modes.push_back(fcntl(fd, F_GETFL) & O_ACCMODE);
  }
  return modes;
}

TEST_F(FileReaderTest, HoldsTheFileReadOnlyWhileItLivesAndClosesIt) {
  const std::string path = Write(test::BuildCityDatabase(test::SampleCityEntries()));
  {
    CityDatabase reader(path);
    EXPECT_EQ(AccessModesOfDescriptorsOn(path), std::vector<int>{O_RDONLY});
  }
  EXPECT_TRUE(AccessModesOfDescriptorsOn(path).empty());
}

// Nothing is cached: every lookup reads the file again (the structure block excepted), and a
// file replaced between two readers is seen by the second.
TEST_F(FileReaderTest, ReadsTheFileAtEveryLookup) {
  auto database = [](const std::string& city) {
    return test::BuildCityDatabase({{"8.8.8.0/24", "US", "CA", city, "", 1, 2, 3, 4}});
  };
  const std::string path = Write(database("Before"));
  CityDatabase reader(path);
  CityRecord city;
  ASSERT_EQ(reader.FindCity("8.8.8.8", city), LookupResult::kSuccess);
  EXPECT_EQ(city.city, "Before");

  // Rewritten in place (same file, same size): the open reader sees the new bytes.
  {
    const Bytes after = database("Behind");
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, after.data(), after.size(), 0), static_cast<ssize_t>(after.size()));
    ::close(fd);
  }
  ASSERT_EQ(reader.FindCity("8.8.8.8", city), LookupResult::kSuccess);
  EXPECT_EQ(city.city, "Behind");

  // Replaced by a new file under the same name: the next reader sees it.
  Write(database("Replaced"), "new.dat");
  fs::rename(Path("new.dat"), path);
  ASSERT_EQ(CityDatabase(path).FindCity("8.8.8.8", city), LookupResult::kSuccess);
  EXPECT_EQ(city.city, "Replaced");
}

// The mapped reader keeps no descriptor: the mapping alone holds the bytes, and it goes with the
// reader.
TEST_F(FileReaderTest, MappedReaderHoldsOnlyItsMappingWhileItLives) {
  const std::string path = Write(test::BuildCityDatabase(test::SampleCityEntries()));
  auto mappings = [&] {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int count = 0;
    while (std::getline(maps, line))
      if (line.size() >= path.size() &&
          line.compare(line.size() - path.size(), path.size(), path) == 0)
        ++count;
    return count;
  };
  {
    CityDatabase reader(path, ReadMode::kMapped);
    EXPECT_TRUE(AccessModesOfDescriptorsOn(path).empty());
    EXPECT_EQ(mappings(), 1);
    CityRecord city;
    EXPECT_EQ(reader.FindCity("8.8.8.8", city), LookupResult::kSuccess);
  }
  EXPECT_EQ(mappings(), 0);
}

}  // namespace
}  // namespace velmara
