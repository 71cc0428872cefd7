// The converter on small MMDB files from the test writer, read back with the city database reader.
#include "tools/mkdb/city_db_converter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <maxminddb.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/exception.h"
#include "geoip/city_database.h"
#include "tests/mkdb/ipv6_city_walk.h"
#include "tests/support/expect_error.h"
#include "tests/support/mmdb_writer.h"
#include "tests/support/temp_folder.h"
#include "tools/stamp/source_stamp.h"
#include "velmara/version.h"

namespace velmara::mkdb {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::MmdbCity;
using test::MmdbLayout;
using test::MmdbWriter;

using test::TempFolder;

using test::ReadFile;

// Pairs the reader's LookupResult with the record that FindCity was given to fill.
struct Found {
  LookupResult result;
  CityRecord city;
};

// Opens a new reader for each call, so every lookup sees the file as it is on disk at that moment,
// for example after a staged commit.
Found Lookup(const std::string& database, const std::string& address) {
  CityDatabase reader(database);
  Found found{LookupResult::kSuccess, {}};
  found.result = reader.FindCity(address, found.city);
  return found;
}

// Converts the writer's database in a fresh folder; the folder lives as long as the fixture.
struct Converted {
  // The source, the output and the zip of a conversion all live in this folder.
  TempFolder dir;
  Options options;
  Summary summary;
};

// limit caps the converter's pointers; tests pass one less than a full conversion's highestPointer
// to force the one-coordinate-per-place fallback, while kMaxPointer leaves the format's own limit
// in place.
std::unique_ptr<Converted> ConvertWith(const MmdbWriter& writer,
                                       std::uint32_t limit = kMaxPointer) {
  auto converted = std::make_unique<Converted>();
  // The source is written beside the output, and options keeps both paths so tests can open
  // outPath afterwards.
  writer.Write(converted->dir / "source.mmdb");
  converted->options.mmdbPath = converted->dir / "source.mmdb";
  converted->options.outPath = converted->dir / "GeoLiteCity.dat";
  converted->options.pointerLimit = limit;
  // Convert's result is kept in the returned object so tests can compare nodes, records and
  // highestPointer between runs.
  converted->summary = Convert(converted->options);
  return converted;
}

// The address of the n-th case in a table: 10.0.0.n.
std::string Host(int n) {
  char text[32];
  // Every table here has fewer than 256 cases, so n is always a valid last octet and a 32-byte
  // buffer is plenty.
  std::snprintf(text, sizeof text, "10.0.0.%d", n);
  return text;
}

// The only sample with a metro value; whether it survives conversion depends on the layout, as the
// layout test's expectations show.
MmdbCity MountainView() {
  return {.country = "US",
          .region = "California",
          .city = "Mountain View",
          .latitude = 37.386,
          .longitude = -122.0838,
          .metro = 807};
}

// Both layouts, as IPv4 databases and as the IPv4 subtree of IPv6 databases, in every record size.
struct LayoutCase {
  MmdbLayout layout;
  // 4 or 6: whether the source tree is an IPv4 or an IPv6 tree.
  int ipVersion;
  // Bits per record in the source's search tree: 24, 28 or 32 in the instantiations below.
  int recordSize;
  bool mapped = false;  // IPv6: IPv4 networks under ::ffff:0:0/96
};

// Builds the parameter's test name; for example {kDbIp, 6, 28, true} gives "DbIpV6MappedBits28",
// so every instantiation has a readable, unique name.
std::string LayoutName(const LayoutCase& c) {
  return std::string(c.layout == MmdbLayout::kDbIp ? "DbIp" : "GeoLite2") + "V" +
         std::to_string(c.ipVersion) + (c.mapped ? "Mapped" : "") + "Bits" +
         std::to_string(c.recordSize);
}
// gtest calls PrintTo to show a parameter in failure messages; without it the struct is printed as
// raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* out) { *out << LayoutName(c); }

class MkdbLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(MkdbLayoutTest, ReaderFindsWhatTheSourceHolds) {
  const LayoutCase& param = GetParam();
  // With mapped set, the IPv4 networks go under ::ffff:0:0/96 of the IPv6 tree rather than under
  // ::/96.
  MmdbWriter writer(param.layout, param.ipVersion, param.recordSize, param.mapped);
  writer.Add("8.8.8.0/24", MountainView());
  writer.Add("81.2.69.0/24", {.country = "GB",
                              .region = "England",
                              .city = "London",
                              .postal = "EC2V",
                              .latitude = 51.5142,
                              .longitude = -0.0931});
  // The lower-case country "de" reads back as "DE", and the UTF-8 region and city pass through
  // byte for byte.
  writer.Add("5.5.5.5/32", {.country = "de",
                            .region = "Baden-Württemberg",
                            .city = "Tübingen",
                            .latitude = 48.52,
                            .longitude = 9.05});
  // XK has no entry in the converter's country table: it reads back as "--" and its 65536
  // addresses are listed in unknownCountries.
  writer.Add("2.0.0.0/16", {.country = "XK",
                            .region = "Pristina",
                            .city = "Pristina",
                            .latitude = 42.6629,
                            .longitude = 21.1655});
  writer.Add("9.0.0.0/8", {.country = "", .region = "", .city = ""});
  if (param.ipVersion == 6) {
    // Only the IPv4 subtree counts: a network elsewhere in the IPv6 space is left out.
    writer.AddV6({0x20, 0x01, 0x0d, 0xb8}, 32, test::CityRecord(param.layout, MountainView()));
  }
  auto converted = ConvertWith(writer);
  const std::string db = converted->options.outPath;

  CityDatabase reader(db);
  // Edition 2 with 3-byte pointers is what the converter writes for an IPv4 city file, whatever
  // the source layout or record size.
  EXPECT_EQ(reader.Edition(), 2);
  EXPECT_EQ(reader.PointerWidth(), 3);

  // Only the kGeoLite2 layout's records carry a metro code into the output; kDbIp records read
  // back with 0.
  const bool geoLite2 = param.layout == MmdbLayout::kGeoLite2;
  struct Expect {
    const char* address;
    LookupResult result;
    const char* code = "";
    const char* region = "";
    const char* city = "";
    const char* postal = "";
    double latitude = 0, longitude = 0;
    int metro = 0;
  };
  // Addresses one past each network's ends give kNoRecord, so every boundary is checked from both
  // sides.
  const Expect cases[] = {
      {"8.8.8.8", LookupResult::kSuccess, "US", "California", "Mountain View", "", 37.386,
       -122.0838, geoLite2 ? 807 : 0},
      {"8.8.8.255", LookupResult::kSuccess, "US", "California", "Mountain View", "", 37.386,
       -122.0838, geoLite2 ? 807 : 0},
      {"8.8.9.0", LookupResult::kNoRecord},
      {"8.8.7.255", LookupResult::kNoRecord},
      {"81.2.69.160", LookupResult::kSuccess, "GB", "England", "London", "EC2V", 51.5142, -0.0931,
       0},
      {"5.5.5.5", LookupResult::kSuccess, "DE", "Baden-Württemberg", "Tübingen", "", 48.52, 9.05,
       0},
      {"5.5.5.4", LookupResult::kNoRecord},
      {"2.0.255.255", LookupResult::kSuccess, "--", "Pristina", "Pristina", "", 42.6629, 21.1655,
       0},
      {"9.200.1.1", LookupResult::kSuccess, "--", "", "", "", 0, 0, 0},
      {"1.1.1.1", LookupResult::kNoRecord},
  };
  for (const Expect& want : cases) {
    SCOPED_TRACE(want.address);
    CityRecord city;
    // ASSERT ends the case on a wrong result, since the field checks below would only add noise.
    ASSERT_EQ(reader.FindCity(want.address, city), want.result);
    if (want.result != LookupResult::kSuccess) continue;
    EXPECT_EQ(city.countryCode, want.code);
    EXPECT_EQ(city.region, want.region);
    EXPECT_EQ(city.city, want.city);
    EXPECT_EQ(city.postalCode, want.postal);
    // A tolerance of 1e-9 is enough because every source coordinate here has at most four
    // decimals, so rounding to ten-thousandths keeps it.
    EXPECT_NEAR(city.latitude, want.latitude, 1e-9);
    EXPECT_NEAR(city.longitude, want.longitude, 1e-9);
    EXPECT_EQ(city.dmaCode, want.metro);
    // The sources carry no area code, so every converted record reads 0.
    EXPECT_EQ(city.areaCode, 0);
  }

  const Summary& summary = converted->summary;
  EXPECT_EQ(summary.unknownCountries, (std::map<std::string, std::uint64_t>{{"XK", 65536}}));
  EXPECT_EQ(summary.addresses, 256u + 256 + 1 + 65536 + (1u << 24));
  // Five networks, each with its own record and its own place, so records and places are both 5.
  EXPECT_EQ(summary.records, 5u);
  EXPECT_EQ(summary.places, 5u);
  // No pointer limit was reached, so every coordinate of every place is kept.
  EXPECT_FALSE(summary.onePerPlace);
  EXPECT_EQ(summary.bytes, fs::file_size(db));
}

// Six cases: both layouts, IPv4 and IPv6 trees, record sizes 24, 28 and 32, and one IPv6 tree with
// its IPv4 networks under ::ffff:0:0/96.
INSTANTIATE_TEST_SUITE_P(Layouts, MkdbLayoutTest,
                         ::testing::Values(LayoutCase{MmdbLayout::kDbIp, 4, 28},
                                           LayoutCase{MmdbLayout::kDbIp, 6, 28},
                                           LayoutCase{MmdbLayout::kGeoLite2, 4, 24},
                                           LayoutCase{MmdbLayout::kGeoLite2, 6, 32},
                                           LayoutCase{MmdbLayout::kDbIp, 4, 32},
                                           LayoutCase{MmdbLayout::kDbIp, 6, 28, true}),
                         [](const auto& test) { return LayoutName(test.param); });

TEST(MkdbCoordinates, RoundToTenThousandthsOfADegree) {
  struct Case {
    std::optional<double> latitude, longitude;
    double wantLatitude, wantLongitude;
  };
  // Values round to the nearest ten-thousandth: 12.00004 gives 12.0 and 12.00006 gives 12.0001,
  // negative values mirror that (-0.00006 gives -0.0001), the range ends pass unchanged, and a
  // record with no location reads as 0,0.
  const Case cases[] = {
      {0.0, 0.0, 0, 0},
      {90.0, 180.0, 90, 180},
      {-90.0, -180.0, -90, -180},
      {12.00004, -12.00004, 12.0, -12.0},
      {12.00006, -12.00006, 12.0001, -12.0001},
      {-0.00006, 0.00006, -0.0001, 0.0001},
      {37.38605001, -122.08375001, 37.3861, -122.0838},
      {std::nullopt, std::nullopt, 0, 0},  // no location at all
  };
  MmdbWriter writer(MmdbLayout::kGeoLite2);
  int n = 0;
  for (const Case& c : cases) {
    // Each case is its own /32 whose city text is its address, so a lookup of Host(n) finds case
    // n.
    writer.Add(
        Host(n) + "/32",
        {.country = "FR", .city = Host(n), .latitude = c.latitude, .longitude = c.longitude});
    ++n;
  }
  auto converted = ConvertWith(writer);
  CityDatabase reader(converted->options.outPath);
  n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    CityRecord city;
    // The n++ in the call keeps the index in step with the order in which the cases were written.
    ASSERT_EQ(reader.FindCity(Host(n++), city), LookupResult::kSuccess);
    EXPECT_NEAR(city.latitude, c.wantLatitude, 1e-9);
    EXPECT_NEAR(city.longitude, c.wantLongitude, 1e-9);
  }
}

// A made-up place is worse than none: a coordinate that is no place on the globe, or no number at
// all, refuses the conversion, naming the network, and leaves the old file.
TEST(MkdbCoordinates, PlacesOffTheGlobeAreRefused) {
  struct Case {
    const char* name;
    MmdbLayout layout;
    int ipVersion;
    const char* network;
    std::optional<double> latitude, longitude;
    std::string error;  // after "The record of "
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"a latitude of 1e9", MmdbLayout::kGeoLite2, 4, "10.0.7.0/24", 1e9, -10.0,
       "10.0.7.0/24 in \"SOURCE\" has the latitude 1e+09, which is no place on the globe"},
      {"a longitude of -777", MmdbLayout::kGeoLite2, 6, "10.0.7.128/25", 10.0, -777.0,
       "10.0.7.128/25 in \"SOURCE\" has the longitude -777, which is no place on the globe"},
      {"just beyond the pole", MmdbLayout::kDbIp, 4, "10.0.7.7/32", 90.0001, 0.0,
       "10.0.7.7/32 in \"SOURCE\" has the latitude 90.0001, which is no place on the globe"},
      {"not a number", MmdbLayout::kGeoLite2, 4, "10.0.7.0/24", nan, 0.0,
       "10.0.7.0/24 in \"SOURCE\" has the latitude nan, which is no place on the globe"},
      {"an infinite longitude", MmdbLayout::kGeoLite2, 4, "10.0.7.0/24", 0.0, -inf,
       "10.0.7.0/24 in \"SOURCE\" has the longitude -inf, which is no place on the globe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MmdbWriter writer(c.layout, c.ipVersion);
    writer.Add("10.0.0.0/8",
               {.country = "FR", .city = "Paris", .latitude = 48.85, .longitude = 2.35});
    writer.Add(
        c.network,
        {.country = "FR", .city = "Nowhere", .latitude = c.latitude, .longitude = c.longitude});
    TempFolder dir;
    writer.Write(dir / "source.mmdb");
    // An old output file is put in place so the case can show that a refused conversion keeps it.
    std::ofstream(dir / "GeoLiteCity.dat") << "old database";
    std::string error = c.error;
    error.replace(error.find("SOURCE"), 6, dir / "source.mmdb");
    EXPECT_ERROR(Convert({.mmdbPath = dir / "source.mmdb", .outPath = dir / "GeoLiteCity.dat"}),
                 ConvertError, "The record of " + error);
    // The old content is still there and no temporary file remains beside it.
    EXPECT_EQ(ReadFile(dir / "GeoLiteCity.dat"), "old database");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"GeoLiteCity.dat", "source.mmdb"}));
  }
  // A source read under another name (velmara-update's release) is named by it.
  MmdbWriter writer(MmdbLayout::kGeoLite2);
  writer.Add("10.0.0.0/8",
             {.country = "FR", .city = "Nowhere", .latitude = 100.0, .longitude = 0.0});
  TempFolder dir;
  writer.Write(dir / "source.mmdb");
  EXPECT_ERROR(
      Convert({.mmdbPath = dir / "source.mmdb",
               .outPath = dir / "GeoLiteCity.dat",
               .sourceName = "https://mirror.example/dbip-city-lite-2026-12.mmdb.gz"}),
      ConvertError,
      "The record of 10.0.0.0/8 in \"https://mirror.example/dbip-city-lite-2026-12.mmdb.gz\" "
      "has the latitude 100, which is no place on the globe");
}

// Texts that would run past the reader's 50-byte window are shortened: the postal code first,
// then a qualifier in parentheses, then the longer of region and city, never inside a UTF-8
// sequence. 40 text bytes fit (37 for the US, whose records carry the metro value).
TEST(MkdbRecords, LongTextsAreShortenedToFitTheWindow) {
  struct Case {
    const char* country;
    std::string region, city, postal;
    std::string wantRegion, wantCity, wantPostal;
  };
  const std::string r20(20, 'r'), c20(20, 'c');
  // The window leaves 40 text bytes, 37 for the US. For example, in the US case both 20-byte texts
  // must share 37 bytes: region 18, city 19. With "Region" (6) and 45 c's the city keeps 34. r20
  // plus 12 c's is 32, so a postal code of 11 bytes keeps 8: "75001-12". In the é case, 19 c's
  // plus é's first byte would fill 20 bytes, so the cut falls before é and the city keeps 19.
  const Case cases[] = {
      {"FR", r20, c20, "", r20, c20, ""},                    // exactly 40: untouched
      {"FR", r20, c20, "75001", r20, c20, ""},               // the postal code goes first
      {"FR", r20, "Paris", "75001", r20, "Paris", "75001"},  // fits: untouched
      {"FR", r20, std::string(12, 'c'), "75001-12345", r20, std::string(12, 'c'), "75001-12"},
      {"FR", "Ile-de-France", "Paris (Quartier de la Gare de Lyon)", "", "Ile-de-France", "Paris",
       ""},
      {"FR", "Some Long Region Name (Something)", "Springfield Heights", "",
       "Some Long Region Name", "Springfield Heights", ""},
      {"FR", r20 + "xyz", c20, "", r20, c20, ""},  // the longer one gives way
      {"FR", "Region", std::string(45, 'c'), "", "Region", std::string(34, 'c'), ""},
      {"US", r20, c20, "", std::string(18, 'r'), std::string(19, 'c'), ""},  // both long: halves
      {"FR", r20, std::string(19, 'c') + "é" + "xyz", "", r20, std::string(19, 'c'), ""},
      {"FR", "Re\0gion"s, "Ci\0ty"s, "", "Region", "City", ""},  // no zero byte inside a text
      // Other control characters become spaces: a tab or a line end must not reach a line of
      // velmara-lookup's output.
      {"FR", "North\tRegion", "Line\nBreak\r",
       "\x01"
       "75\x7f",
       "North Region", "Line Break ", " 75 "},
  };
  MmdbWriter writer(MmdbLayout::kGeoLite2);
  int n = 0;
  for (const Case& c : cases) {
    // Every record gets the metro value 500, but only the US one keeps it after conversion, as the
    // check below shows.
    writer.Add(Host(n++) + "/32", {.country = c.country,
                                   .region = c.region,
                                   .city = c.city,
                                   .postal = c.postal,
                                   .latitude = 1,
                                   .longitude = 2,
                                   .metro = 500});
  }
  auto converted = ConvertWith(writer);
  CityDatabase reader(converted->options.outPath);
  n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    CityRecord city;
    ASSERT_EQ(reader.FindCity(Host(n++), city), LookupResult::kSuccess);
    EXPECT_EQ(city.region, c.wantRegion);
    EXPECT_EQ(city.city, c.wantCity);
    EXPECT_EQ(city.postalCode, c.wantPostal);
    EXPECT_DOUBLE_EQ(city.latitude, 1);
    EXPECT_DOUBLE_EQ(city.longitude, 2);
    // Only the US case's record carries the metro value; every other country reads 0.
    EXPECT_EQ(city.dmaCode, std::string(c.country) == "US" ? 500 : 0);
  }
  // The eight are the cases whose texts were cut; dropping zero bytes or turning control
  // characters into spaces is not counted as shortening.
  EXPECT_EQ(converted->summary.shortenedRecords, 8u);
}

// Neighbouring leaves with the same record become one: the tree shrinks by the nodes that only
// told them apart, and two source records that convert to the same bytes are one record.
TEST(MkdbMerging, NeighboursWithTheSameRecordShareOneLeaf) {
  MmdbCity paris{.country = "FR",
                 .region = "Ile-de-France",
                 .city = "Paris",
                 .latitude = 48.85,
                 .longitude = 2.35};
  MmdbCity parisOtherZone = paris;
  // The timezone is not among the converted fields, so this record converts to the same bytes as
  // paris.
  parisOtherZone.timezone = "Europe/Paris";  // not converted: the same record
  MmdbCity lyon{.country = "FR", .city = "Lyon", .latitude = 45.76, .longitude = 4.83};
  struct Case {
    const char* name;
    MmdbCity lower, upper;
    std::uint32_t nodes, records;
  };
  const Case cases[] = {
      {"same record", paris, paris, 24, 1},
      {"same after conversion", paris, parisOtherZone, 24, 1},
      {"different records", paris, lyon, 25, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MmdbWriter writer(MmdbLayout::kDbIp);
    writer.Add("10.0.0.0/25", c.lower);
    writer.Add("10.0.0.128/25", c.upper);
    auto converted = ConvertWith(writer);
    EXPECT_EQ(converted->summary.nodes, c.nodes);
    EXPECT_EQ(converted->summary.records, c.records);
    for (const char* address : {"10.0.0.0", "10.0.0.127"}) {
      // Both addresses lie in the lower /25, so Paris answers whichever record the upper half
      // holds.
      EXPECT_EQ(Lookup(converted->options.outPath, address).city.city, "Paris");
    }
    EXPECT_EQ(Lookup(converted->options.outPath, "10.0.1.0").result, LookupResult::kNoRecord);
  }
}

TEST(MkdbMerging, OneRecordForEveryAddressStillHasARootNode) {
  for (int ipVersion : {4, 6}) {
    SCOPED_TRACE(ipVersion);
    MmdbWriter writer(MmdbLayout::kDbIp, ipVersion);
    MmdbCity city{.country = "NL", .city = "Amsterdam", .latitude = 52.37, .longitude = 4.89};
    if (ipVersion == 4) {
      // Two /1 halves with the same record together cover all 2^32 IPv4 addresses.
      writer.Add("0.0.0.0/1", city);
      writer.Add("128.0.0.0/1", city);
    } else {
      writer.AddV6({}, 64, test::CityRecord(MmdbLayout::kDbIp, city));  // ::/64 holds all IPv4
    }
    auto converted = ConvertWith(writer);
    // Even with one record for every address, the file keeps a single root node for the reader to
    // start from.
    EXPECT_EQ(converted->summary.nodes, 1u);
    EXPECT_EQ(converted->summary.addresses, std::uint64_t{1} << 32);
    for (const char* address : {"0.0.0.1", "127.255.255.255", "200.1.2.3"}) {
      EXPECT_EQ(Lookup(converted->options.outPath, address).city.city, "Amsterdam");
    }
  }
}

// A place with three coordinates and one with a single coordinate, laid out so that the tree
// shrinks once the first place keeps one coordinate.
MmdbWriter TwoPlaces() {
  MmdbWriter writer(MmdbLayout::kDbIp);
  MmdbCity berlin{.country = "DE", .region = "Berlin", .city = "Berlin"};
  // Copies the given city and sets its coordinates, so the three Berlin entries differ only in
  // location.
  auto at = [](MmdbCity city, double latitude, double longitude) {
    city.latitude = latitude;
    city.longitude = longitude;
    return city;
  };
  writer.Add("20.0.0.0/25", at(berlin, 52.52, 13.40));    // 128 addresses
  writer.Add("20.0.0.128/25", at(berlin, 52.50, 13.30));  // 128 addresses, ties: the first wins
  writer.Add("20.0.1.0/24", at(berlin, 52.54, 13.42));    // 256 addresses: the most
  writer.Add(
      "30.0.0.0/24",
      {.country = "AT", .region = "Wien", .city = "Wien", .latitude = 48.21, .longitude = 16.37});
  return writer;
}

TEST(MkdbPointerSpace, RecordsThatDoNotFitKeepOneCoordinatePerPlace) {
  // The full conversion keeps all four coordinates: three for Berlin and one for Wien.
  const auto full = ConvertWith(TwoPlaces());
  ASSERT_FALSE(full->summary.onePerPlace);
  EXPECT_EQ(full->summary.records, 4u);
  EXPECT_EQ(full->summary.places, 2u);

  // One pointer short of what the full conversion needs.
  const auto fallback = ConvertWith(TwoPlaces(), full->summary.highestPointer - 1);
  const Summary& summary = fallback->summary;
  EXPECT_TRUE(summary.onePerPlace);
  EXPECT_EQ(summary.records, 2u);
  // sourceRecords still counts the four records of the source, while the output holds one per
  // place.
  EXPECT_EQ(summary.sourceRecords, 4u);
  EXPECT_LT(summary.nodes, full->summary.nodes);  // 20.0.0.0/23 is one leaf now
  EXPECT_LT(summary.highestPointer, full->summary.highestPointer);

  struct Case {
    const char* address;
    const char* city;
    double latitude, longitude;
  };
  // All three Berlin networks, including the /25 that had other coordinates, now answer
  // 52.54,13.42.
  const Case cases[] = {
      {"20.0.0.1", "Berlin", 52.54, 13.42},
      {"20.0.0.200", "Berlin", 52.54, 13.42},
      {"20.0.1.9", "Berlin", 52.54, 13.42},
      {"30.0.0.1", "Wien", 48.21, 16.37},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    Found found = Lookup(fallback->options.outPath, c.address);
    ASSERT_EQ(found.result, LookupResult::kSuccess);
    EXPECT_EQ(found.city.city, c.city);
    EXPECT_NEAR(found.city.latitude, c.latitude, 1e-4);
    EXPECT_NEAR(found.city.longitude, c.longitude, 1e-4);
  }
  EXPECT_EQ(Lookup(fallback->options.outPath, "20.0.2.0").result, LookupResult::kNoRecord);
}

TEST(MkdbPointerSpace, TieGoesToTheFirstCoordinateInAddressOrder) {
  MmdbWriter writer(MmdbLayout::kDbIp);
  writer.Add("40.0.0.0/24", {.country = "IT", .city = "Roma", .latitude = 41.9, .longitude = 12.5});
  writer.Add("40.0.2.0/24", {.country = "IT", .city = "Roma", .latitude = 41.8, .longitude = 12.4});
  const auto full = ConvertWith(writer);
  const auto fallback = ConvertWith(writer, full->summary.highestPointer - 1);
  ASSERT_TRUE(fallback->summary.onePerPlace);
  for (const char* address : {"40.0.0.1", "40.0.2.1"}) {
    EXPECT_NEAR(Lookup(fallback->options.outPath, address).city.latitude, 41.9, 1e-9);
  }
}

TEST(MkdbPointerSpace, DataThatCannotFitIsAnErrorAndLeavesTheOldFile) {
  const auto full = ConvertWith(TwoPlaces());
  const auto fallback = ConvertWith(TwoPlaces(), full->summary.highestPointer - 1);
  // One pointer below what even the one-coordinate-per-place fallback needs, so no layout fits.
  const std::uint32_t tooSmall = fallback->summary.highestPointer - 1;

  TempFolder dir;
  TwoPlaces().Write(dir / "source.mmdb");
  { std::ofstream(dir / "GeoLiteCity.dat") << "old"; }
  // A zip path is given too, and the names checked below show that no archive and no temporary
  // file were left.
  Options options{.mmdbPath = dir / "source.mmdb",
                  .outPath = dir / "GeoLiteCity.dat",
                  .zipPath = dir / "GeoLiteCity.zip",
                  .pointerLimit = tooSmall};
  // Matched as std::exception because only parts of the message are checked.
  EXPECT_ERROR(Convert(options), std::exception,
               testing::AllOf(testing::HasSubstr("does not fit the 3-byte pointers"),
                              testing::HasSubstr("even with one coordinate per place")));
  EXPECT_EQ(ReadFile(dir / "GeoLiteCity.dat"), "old");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"GeoLiteCity.dat", "source.mmdb"}));
}

TEST(MkdbOutput, ReplacesTheOldFileAndLeavesNoTemporaryFile) {
  TempFolder dir;
  TwoPlaces().Write(dir / "source.mmdb");
  { std::ofstream(dir / "GeoLiteCity.dat") << "old"; }
  // No zip path, so only the database is replaced.
  Options options{.mmdbPath = dir / "source.mmdb", .outPath = dir / "GeoLiteCity.dat"};
  Summary summary = Convert(options);
  // The new file is the converted one, of exactly the reported size.
  EXPECT_EQ(fs::file_size(dir / "GeoLiteCity.dat"), summary.bytes);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"GeoLiteCity.dat", "source.mmdb"}));
  EXPECT_EQ(Lookup(dir / "GeoLiteCity.dat", "30.0.0.1").city.city, "Wien");
}

// A caller that replaces several files at once takes the complete temporaries: nothing is in
// place, and nothing is named in the folder, until it commits them; dropped, they leave the old
// files as they were.
TEST(MkdbOutput, StagedFilesReplaceNothingUntilCommitted) {
  TempFolder dir;
  MmdbWriter writer = TwoPlaces();
  // A fixed build epoch, so the Summary's buildEpoch can be compared with it below.
  writer.SetBuildEpoch(1764547200);
  writer.Write(dir / "source.mmdb");
  const Options options{.mmdbPath = dir / "source.mmdb",
                        .outPath = dir / "GeoLiteCity.dat",
                        .zipPath = dir / "GeoLiteCity.zip"};
  const std::vector<std::string> names{"GeoLiteCity.dat", "GeoLiteCity.zip", "source.mmdb"};
  // The same folder serves both rounds; each round first puts the old files back.
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "dropped");
    { std::ofstream(dir / "GeoLiteCity.dat") << "old database"; }
    { std::ofstream(dir / "GeoLiteCity.zip") << "old archive"; }
    Summary summary;
    {
      // staged lives only in this block: leaving the block without Commit drops the staged
      // temporaries.
      StagedFiles staged;
      summary = Convert(options, &staged);
      EXPECT_EQ(summary.buildEpoch, 1764547200u);
      ASSERT_NE(staged.database, nullptr);
      ASSERT_NE(staged.archive, nullptr);
      // While staged, the old files keep their content and no new name appears in the folder, so
      // the temporaries have no name there.
      EXPECT_EQ(ReadFile(dir / "GeoLiteCity.dat"), "old database");
      EXPECT_EQ(ReadFile(dir / "GeoLiteCity.zip"), "old archive");
      EXPECT_EQ(dir.Names(), names);
      if (commit) staged.Commit();
    }
    // After the block the folder holds the same names in both rounds: a commit replaces files in
    // place and a drop adds nothing.
    EXPECT_EQ(dir.Names(), names);
    if (commit) {
      EXPECT_EQ(fs::file_size(dir / "GeoLiteCity.dat"), summary.bytes);
      EXPECT_EQ(Lookup(dir / "GeoLiteCity.dat", "30.0.0.1").city.city, "Wien");
    } else {
      EXPECT_EQ(ReadFile(dir / "GeoLiteCity.dat"), "old database");
      EXPECT_EQ(ReadFile(dir / "GeoLiteCity.zip"), "old archive");
    }
  }
}

// The reader takes 50 bytes from the start of every record: the last, short record's window must
// still lie inside the file.
TEST(MkdbOutput, EveryRecordWindowLiesInsideTheFile) {
  MmdbWriter writer(MmdbLayout::kDbIp);
  writer.Add("50.0.0.0/8", {.country = "FR", .city = "A", .latitude = 1, .longitude = 1});
  writer.Add("60.0.0.0/8", {.country = "FR", .city = "B", .latitude = 1, .longitude = 1});
  auto converted = ConvertWith(writer);
  const auto size = fs::file_size(converted->options.outPath);
  CityDatabase reader(converted->options.outPath);
  for (const char* address : {"50.1.1.1", "60.1.1.1"}) {
    SCOPED_TRACE(address);
    // FindRecordOffset follows the tree for the parsed address and gives the pointer stored in its
    // leaf.
    const std::uint32_t pointer = reader.FindRecordOffset(CityDatabase::ParseAddress(address));
    // A value above SegmentCount names a record, not another node.
    ASSERT_GT(pointer, reader.SegmentCount());
    // Nodes are two 3-byte pointers, 6 bytes each, and record pointers count from SegmentCount, so
    // a record starts at pointer - SegmentCount + 6 * SegmentCount = pointer + 5 * SegmentCount
    // bytes into the file.
    const std::uint64_t start = pointer + std::uint64_t{5} * reader.SegmentCount();
    // The reader takes kRecordWindow bytes from that start; the last record is short, so the file
    // must still reach that far.
    EXPECT_LE(start + kRecordWindow, size);
    EXPECT_EQ(Lookup(converted->options.outPath, address).result, LookupResult::kSuccess);
  }
}

TEST(MkdbOutput, UnreadableSourcesAreErrorsThatLeaveTheOldFile) {
  struct Case {
    const char* name;
    std::string bytes;  // empty: no file at all
    const char* message;
  };
  std::string truncated = TwoPlaces().Bytes();
  // Half of a valid file: the header starts right, but the data ends early.
  truncated.resize(truncated.size() / 2);
  const Case cases[] = {
      {"missing", "", "Cannot read the MMDB database"},
      {"not an MMDB file", "hello, world", "Cannot read the MMDB database"},
      {"cut in half", truncated, "Cannot read the MMDB database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    // An empty bytes field means that no source file is written at all.
    if (!c.bytes.empty()) std::ofstream(dir / "source.mmdb", std::ios::binary) << c.bytes;
    { std::ofstream(dir / "GeoLiteCity.dat") << "old"; }
    Options options{.mmdbPath = dir / "source.mmdb", .outPath = dir / "GeoLiteCity.dat"};
    // Every case gives the same message, whatever is wrong with the source.
    EXPECT_ERROR(Convert(options), std::exception, testing::HasSubstr(c.message));
    EXPECT_EQ(ReadFile(dir / "GeoLiteCity.dat"), "old");
  }
}

TEST(MkdbOutput, SourceWithoutIpv4DataIsAnError) {
  TempFolder dir;
  MmdbWriter writer(MmdbLayout::kDbIp, 6);
  // The only network is an IPv6 one outside any IPv4 subtree, so an IPv4 conversion finds nothing
  // to write.
  writer.AddV6({0x20, 0x01, 0x0d, 0xb8}, 32, test::CityRecord(MmdbLayout::kDbIp, MountainView()));
  writer.Write(dir / "v6only.mmdb");
  Options options{.mmdbPath = dir / "v6only.mmdb", .outPath = dir / "GeoLiteCity.dat"};
  EXPECT_ERROR(Convert(options), std::exception,
               testing::HasSubstr("holds no data for IPv4 addresses"));
  // The refused conversion leaves no output file behind.
  EXPECT_FALSE(fs::exists(dir / "GeoLiteCity.dat"));
}

// A search tree whose nodes are shared between branches (every node's two records lead to the
// same next node) would be walked 2^32 times: it is refused as damaged.
TEST(MkdbOutput, SharedSearchNodesAreAnError) {
  // A record size of 32 makes each node 8 bytes: its left record at node * 8 and its right at node
  // * 8 + 4.
  MmdbWriter writer(MmdbLayout::kDbIp, 4, 32);
  writer.Add("0.0.0.0/32", {.country = "FR", .city = "Paris", .latitude = 1, .longitude = 2});
  ASSERT_EQ(writer.nodeCount(), 32u);  // a chain: node n's left record leads to node n + 1
  std::string bytes = writer.Bytes();
  for (std::size_t node = 0; node < 32; ++node) {
    // Copying each left record over the right one makes both sides of node n lead to node n + 1,
    // so following both sides of all 32 nodes would take 2^32 paths.
    bytes.replace(node * 8 + 4, 4, bytes.substr(node * 8, 4));  // right record := left record
  }
  TempFolder dir;
  std::ofstream(dir / "shared.mmdb", std::ios::binary) << bytes;
  Options options{.mmdbPath = dir / "shared.mmdb", .outPath = dir / "GeoLiteCity.dat"};
  EXPECT_ERROR(Convert(options), std::exception, testing::HasSubstr("is damaged"));
}

TEST(MkdbOutput, UnwritableTargetIsAnError) {
  TempFolder dir;
  TwoPlaces().Write(dir / "source.mmdb");
  // The output's folder does not exist, and the message must name it.
  Options options{.mmdbPath = dir / "source.mmdb", .outPath = dir / "no-such-folder/x.dat"};
  EXPECT_ERROR(Convert(options), std::exception, testing::HasSubstr("no-such-folder"));
}

// Outputs that would lose or misplace a file are refused before the source is read: the source
// here is no MMDB at all, so any reading would fail with another message.
TEST(MkdbOutput, RefusedBeforeTheSourceIsRead) {
  struct Case {
    const char* what;
    std::function<void(const TempFolder&)> prepare;
    std::string out;
    std::string zip;
    std::string message;
    std::string source = "source.mmdb";
    // Empty means no --stamp is given.
    std::string stamp = "";
  };
  // root ignores folder permissions and may create device nodes, so the device case and the
  // locked-folder case depend on it.
  const bool root = ::geteuid() == 0;
  // Returns a prepare function that makes a named pipe of the given name inside the case's folder.
  auto fifo = [](const char* name) {
    return [name](const TempFolder& dir) { ASSERT_EQ(::mkfifo((dir / name).c_str(), 0644), 0); };
  };
  const Case cases[] = {
      {"--out is a named pipe", fifo("out.dat"), "out.dat", "",
       "The output \"@out.dat\" (--out) exists and is not a regular file"},
      {"--zip is a named pipe", fifo("out.zip"), "out.dat", "out.zip",
       "The output \"@out.zip\" (--zip) exists and is not a regular file"},
      {"--out is a folder", [](const TempFolder& dir) { fs::create_directory(dir / "out.dat"); },
       "out.dat", "", "The output \"@out.dat\" (--out) exists and is not a regular file"},
      {"--out is a device",
       [root](const TempFolder& dir) {
         if (root) {
           ASSERT_EQ(::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
         }
       },
       root ? "null" : "", "", "The output \"@null\" (--out) exists and is not a regular file"},
      {"--out and --zip written two ways",
       {},
       "x.dat",
       "./x.dat",
       "--out and --zip name the same file: \"@x.dat\" and \"@./x.dat\""},
      {"--out is the source",
       {},
       "source.mmdb",
       "",
       "--mmdb and --out name the same file: \"@source.mmdb\" and \"@source.mmdb\""},
      {"--out is a link to the source",
       [](const TempFolder& dir) { fs::create_symlink(dir / "source.mmdb", dir / "link.dat"); },
       "link.dat", "", "--mmdb and --out name the same file: \"@source.mmdb\" and \"@link.dat\""},
      {"--zip is the source through another folder name",
       {},
       "out.dat",
       "sub/../source.mmdb",
       "--mmdb and --zip name the same file: \"@source.mmdb\" and \"@sub/../source.mmdb\"",
       "source.mmdb"},
      {"the output folder does not exist",
       {},
       "missing/out.dat",
       "",
       "The folder \"@missing\" of the output \"@missing/out.dat\" does not exist"},
      // The stamp is an output like the others.
      {"--stamp is the source",
       {},
       "out.dat",
       "",
       "--mmdb and --stamp name the same file: \"@source.mmdb\" and \"@source.mmdb\"",
       "source.mmdb",
       "source.mmdb"},
      {"--stamp is --out",
       {},
       "out.dat",
       "",
       "--out and --stamp name the same file: \"@out.dat\" and \"@./out.dat\"",
       "source.mmdb",
       "./out.dat"},
      {"--stamp is a named pipe", fifo("stamp"), "out.dat", "",
       "The output \"@stamp\" (--stamp) exists and is not a regular file", "source.mmdb", "stamp"},
      {"the stamp's folder does not exist",
       {},
       "out.dat",
       "",
       "The folder \"@missing\" of the output \"@missing/stamp\" does not exist",
       "source.mmdb",
       "missing/stamp"},
      {"the output folder cannot be written",
       [](const TempFolder& dir) {
         fs::create_directory(dir / "locked");
         // Read and execute for the owner but no write, so nothing can be created inside the
         // folder.
         fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
       },
       root ? "" : "locked/out.dat", "",
       "The folder \"@locked\" of the output \"@locked/out.dat\" cannot be written: Permission "
       "denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.out.empty()) continue;  // a device needs root; a locked folder holds root back in vain
    TempFolder dir;
    { std::ofstream(dir / "source.mmdb") << "no MMDB at all"; }
    fs::create_directory(dir / "sub");
    if (c.prepare) c.prepare(dir);
    const std::vector<std::string> before = dir.Names();
    Options options{.mmdbPath = dir / c.source,
                    .outPath = dir / c.out,
                    .zipPath = c.zip.empty() ? "" : dir / c.zip,
                    .stampPath = c.stamp.empty() ? "" : dir / c.stamp};
    std::string message = c.message;
    // Each @ in the expected message is replaced by this case's folder path, which is new for
    // every case.
    for (std::size_t at; (at = message.find('@')) != std::string::npos;)
      message.replace(at, 1, dir.path());
    EXPECT_ERROR(Convert(options), ConvertError, message);
    // A refusal changes nothing in the folder and leaves the source's bytes as they were.
    EXPECT_EQ(dir.Names(), before);
    EXPECT_EQ(ReadFile(dir / "source.mmdb"), "no MMDB at all");
    struct stat info {};
    if (std::string(c.what).find("pipe") != std::string::npos) {
      // The pipe sits at whichever output the case names: the stamp if given, else the zip, else
      // --out.
      const std::string& pipe = !c.stamp.empty() ? c.stamp : !c.zip.empty() ? c.zip : c.out;
      // The pipe must still be a FIFO, not replaced by a regular file written in its place.
      ASSERT_EQ(::stat((dir / pipe).c_str(), &info), 0);
      EXPECT_TRUE(S_ISFIFO(info.st_mode));
    }
    if (std::string(c.what) == "--out is a device") {
      ASSERT_EQ(::stat((dir / "null").c_str(), &info), 0);
      EXPECT_TRUE(S_ISCHR(info.st_mode));
    }
  }
}

// The user's data folder may hold links to the packaged files: an output that is a link to a
// regular file is taken, and the link itself is replaced, never written through.
TEST(MkdbOutput, ALinkToARegularFileIsReplacedNotWrittenThrough) {
  TempFolder dir;
  TempFolder share;
  TwoPlaces().Write(dir / "source.mmdb");
  { std::ofstream(share / "GeoLiteCity.dat") << "packaged database"; }
  { std::ofstream(share / "GeoLiteCity.zip") << "packaged archive"; }
  // The outputs in dir are links to the files in share.
  fs::create_symlink(share / "GeoLiteCity.dat", dir / "GeoLiteCity.dat");
  fs::create_symlink(share / "GeoLiteCity.zip", dir / "GeoLiteCity.zip");
  Convert({.mmdbPath = dir / "source.mmdb",
           .outPath = dir / "GeoLiteCity.dat",
           .zipPath = dir / "GeoLiteCity.zip"});
  // After conversion both names are regular files: the links themselves were replaced.
  EXPECT_FALSE(fs::is_symlink(dir / "GeoLiteCity.dat"));
  EXPECT_FALSE(fs::is_symlink(dir / "GeoLiteCity.zip"));
  EXPECT_EQ(Lookup(dir / "GeoLiteCity.dat", "20.0.1.5").result, LookupResult::kSuccess);
  // The link targets keep their content, so nothing was written through the links.
  EXPECT_EQ(ReadFile(share / "GeoLiteCity.dat"), "packaged database");
  EXPECT_EQ(ReadFile(share / "GeoLiteCity.zip"), "packaged archive");
}

TEST(MkdbArchive, HoldsTheDatabaseAsItsOnlyMember) {
  TempFolder dir;
  TwoPlaces().Write(dir / "source.mmdb");
  { std::ofstream(dir / "GeoLiteCity.zip") << "an old archive"; }
  Options options{.mmdbPath = dir / "source.mmdb",
                  .outPath = dir / "GeoLiteCity.dat",
                  .zipPath = dir / "GeoLiteCity.zip"};
  Summary summary = Convert(options);
  // zipBytes matches the archive on disk, which replaced the old archive.
  EXPECT_EQ(summary.zipBytes, fs::file_size(dir / "GeoLiteCity.zip"));

  int error = 0;
  // ZIP_CHECKCONS makes libzip check the archive's consistency when it opens it, so a damaged
  // archive fails here.
  zip_t* archive = zip_open((dir / "GeoLiteCity.zip").c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(archive, nullptr) << error;
  ASSERT_EQ(zip_get_num_entries(archive, 0), 1);
  EXPECT_STREQ(zip_get_name(archive, 0, 0), "GeoLiteCity.dat");
  zip_stat_t stat;
  ASSERT_EQ(zip_stat_index(archive, 0, 0, &stat), 0);
  std::string member(stat.size, '\0');
  zip_file_t* file = zip_fopen_index(archive, 0, 0);
  ASSERT_NE(file, nullptr);
  // zip_fread returns the number of bytes read; all of the member must come out in one call.
  EXPECT_EQ(zip_fread(file, member.data(), member.size()), static_cast<zip_int64_t>(stat.size));
  zip_fclose(file);
  zip_close(archive);
  // The single member is byte for byte the database written beside it.
  EXPECT_EQ(member, ReadFile(dir / "GeoLiteCity.dat"));
  EXPECT_EQ(dir.Names(),
            (std::vector<std::string>{"GeoLiteCity.dat", "GeoLiteCity.zip", "source.mmdb"}));
}

// The program: its arguments, its summary and its exit status.
struct ToolRun {
  int status;
  std::string out;
};

ToolRun RunTool(const std::string& arguments, const std::string& outFile) {
  // VELMARA_MKDB is the path to the program; the shell sends its standard output and error into
  // outFile.
  std::string command = std::string(VELMARA_MKDB) + " " + arguments + " >" + outFile + " 2>&1";
  int status = std::system(command.c_str());
  // The status is -1 when the program did not exit on its own, for example when a signal ended it.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(outFile)};
}

TEST(MkdbProgram, ArgumentsSummaryAndExitStatus) {
  TempFolder dir;
  TwoPlaces().Write(dir / "in.mmdb");
  const std::string log = dir / "log";
  struct Case {
    std::string arguments;
    int status;
    std::vector<std::string> outputHas;
  };
  // The status codes these cases expect: 0 on success, 2 for a usage error, 1 when the conversion
  // itself fails.
  const Case cases[] = {
      {"--mmdb " + (dir / "in.mmdb") + " --out " + (dir / "a.dat") + " --zip " + (dir / "a.zip"),
       0,
       {"nodes", "records   4\n", "places    2\n", "bytes", "time", "pointers"}},
      {"--help", 0, {"usage: velmara-mkdb --mmdb FILE --out GeoLiteCity.dat"}},
      {"--mmdb " + (dir / "in.mmdb"), 2, {"usage:"}},
      {"--out " + (dir / "b.dat") + " --mmdb", 2, {"missing value after --mmdb"}},
      {"--frobnicate", 2, {"unknown argument --frobnicate", "Try 'velmara-mkdb --help'"}},
      {"--zip " + (dir / "z.zip"), 2, {"velmara-mkdb: no --mmdb FILE given\nusage:"}},
      {"--version", 0, {std::string("velmara-mkdb ") + kVersion + "\n"}},
      {"--help", 0, {"velmara-mkdb", "--ipv6", "--version", "Exit status"}},
      {"--mmdb " + (dir / "in.mmdb") + " --out " + (dir / "v6.dat") + " --ipv6",
       1,
       {"velmara-mkdb: \"" + (dir / "in.mmdb") + "\" is an IPv4 database"}},
      {"--mmdb " + (dir / "none.mmdb") + " --out " + (dir / "c.dat"),
       1,
       {"velmara-mkdb: Cannot read the MMDB database"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    ToolRun run = RunTool(c.arguments, log);
    EXPECT_EQ(run.status, c.status) << run.out;
    for (const std::string& part : c.outputHas) {
      EXPECT_NE(run.out.find(part), std::string::npos) << run.out;
    }
  }
  // Only the successful run wrote its files; the run on the missing source left no c.dat.
  EXPECT_TRUE(fs::exists(dir / "a.dat"));
  EXPECT_TRUE(fs::exists(dir / "a.zip"));
  EXPECT_FALSE(fs::exists(dir / "c.dat"));
}

// --stamp dates the database just written by its source's build time and size, replacing a
// link at the stamp's name rather than writing through it; a failed conversion writes none.
TEST(MkdbProgram, StampDatesTheDatabaseItWrote) {
  TempFolder dir, packaged;
  MmdbWriter writer = TwoPlaces();
  writer.SetBuildEpoch(1764547200);
  writer.Write(dir / "in.mmdb");
  { std::ofstream(packaged / "GeoLiteCity.source") << "build-epoch=1\ndatabase-size=2\n"; }
  // The stamp's name is a link into packaged, whose file must keep its content.
  fs::create_symlink(packaged / "GeoLiteCity.source", dir / ".GeoLiteCity.source");

  const ToolRun failed = RunTool("--mmdb " + (dir / "none.mmdb") + " --out " + (dir / "a.dat") +
                                     " --stamp " + (dir / ".GeoLiteCity.source"),
                                 dir / "log");
  EXPECT_EQ(failed.status, 1) << failed.out;
  // The failed conversion wrote no stamp: the link is still in place.
  EXPECT_TRUE(fs::is_symlink(dir / ".GeoLiteCity.source"));

  // --stamp is checked with the outputs, before anything is read or written: naming the source
  // or the database never replaces them with a stamp.
  { std::ofstream(dir / "old.dat") << "old database"; }
  const std::string source = ReadFile(dir / "in.mmdb");
  // The targets are the source, the --out file and a path whose folder does not exist.
  for (const std::string& target : {dir / "in.mmdb", dir / "old.dat", dir / "missing/stamp"}) {
    SCOPED_TRACE(target);
    const ToolRun refused = RunTool(
        "--mmdb " + (dir / "in.mmdb") + " --out " + (dir / "old.dat") + " --stamp " + target,
        dir / "log");
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_TRUE(ReadFile(dir / "in.mmdb") == source);
    EXPECT_EQ(ReadFile(dir / "old.dat"), "old database");
  }

  const ToolRun run = RunTool("--mmdb " + (dir / "in.mmdb") + " --out " + (dir / "a.dat") +
                                  " --stamp " + (dir / ".GeoLiteCity.source"),
                              dir / "log");
  ASSERT_EQ(run.status, 0) << run.out;
  // The link at the stamp's name has become a regular file, and its old target keeps its content.
  EXPECT_FALSE(fs::is_symlink(dir / ".GeoLiteCity.source"));
  EXPECT_EQ(ReadFile(packaged / "GeoLiteCity.source"), "build-epoch=1\ndatabase-size=2\n");
  const auto stamp = stamp::ReadStamp(dir / ".GeoLiteCity.source");
  ASSERT_TRUE(stamp.has_value()) << ReadFile(dir / ".GeoLiteCity.source");
  // The stamp holds the source's build epoch, the size of the database just written and the
  // source's file name without its folder.
  EXPECT_EQ(*stamp, (stamp::SourceStamp{.buildEpoch = 1764547200,
                                        .databaseSize = fs::file_size(dir / "a.dat"),
                                        .source = "in.mmdb"}));
}

// The percentage is for a person watching a terminal; a log file gets the summary alone.
TEST(MkdbProgram, ProgressOnlyOnATerminal) {
  TempFolder dir;
  TwoPlaces().Write(dir / "in.mmdb");
  const std::string arguments =
      "--mmdb " + (dir / "in.mmdb") + " --out " + (dir / "a.dat") + " --zip " + (dir / "a.zip");
  const ToolRun logged = RunTool(arguments, dir / "log");
  EXPECT_EQ(logged.status, 0);
  // With output going to a file, the program prints only its summary, with no percentages and no
  // carriage returns.
  EXPECT_TRUE(logged.out.starts_with("Wrote ")) << logged.out;
  EXPECT_EQ(logged.out.find('%'), std::string::npos) << logged.out;
  EXPECT_EQ(logged.out.find('\r'), std::string::npos) << logged.out;

  // script(1) gives the program a terminal.
  if (std::system("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1) here";
  // script's -q keeps it quiet, -e returns the child's exit status and -c runs the command; its
  // own record goes to /dev/null while the output shown on the terminal lands in tty.
  const std::string command = "script -qec '" + std::string(VELMARA_MKDB) + " " + arguments +
                              "' /dev/null >'" + (dir / "tty") + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string shown = ReadFile(dir / "tty");
  // Each update starts with a carriage return so it rewrites the same terminal line; the last
  // update shows 100%.
  EXPECT_NE(shown.find("\rvelmara-mkdb: converting 100%"), std::string::npos) << shown;
  EXPECT_NE(shown.find("nodes"), std::string::npos) << shown;
}

// --- The IPv6 city edition ---

// An IPv6 database as GeoLite2 City ships them: IPv6 networks, the IPv4 networks under ::/96,
// and 6to4 (2002::/16) and Teredo (2001::/32) pointed at those.
MmdbWriter Ipv6Networks(bool aliases) {
  MmdbWriter writer(MmdbLayout::kGeoLite2, 6, 28);
  writer.Add("8.8.8.0/24", MountainView());
  writer.Add("81.2.69.0/24", {.country = "GB",
                              .region = "England",
                              .city = "London",
                              .latitude = 51.5142,
                              .longitude = -0.0931});
  writer.AddV6("2001:db8::/32", {.country = "FR",
                                 .region = "Ile-de-France",
                                 .city = "Paris",
                                 .postal = "75001",
                                 .latitude = 48.8566,
                                 .longitude = 2.3522});
  // Lyon is the upper half of Paris's /32, so it is the more specific network for those addresses.
  writer.AddV6("2001:db8:8000::/33", {.country = "FR",
                                      .region = "Auvergne-Rhone-Alpes",
                                      .city = "Lyon",
                                      .latitude = 45.76,
                                      .longitude = 4.84});
  writer.AddV6("2a00:1450:4000::/37", {.country = "PL",
                                       .region = "Mazovia",
                                       .city = "Warsaw",
                                       .latitude = 52.2297,
                                       .longitude = 21.0122});
  writer.AddV6("2600:1f00::/24", {.country = "US",
                                  .region = "Virginia",
                                  .city = "Ashburn",
                                  .latitude = 39.0438,
                                  .longitude = -77.4874,
                                  .metro = 511});
  // XK is missing from the converter's country table.
  writer.AddV6("fd00::/8",
               {.country = "XK", .city = "Pristina", .latitude = 42.66, .longitude = 21.17});
  if (aliases) {
    writer.AliasV6("2002::/16");
    writer.AliasV6("2001::/32");
  }
  return writer;
}

// Looks an address up in the source with libmaxminddb: nullopt when no entry covers it, an empty
// string when the entry has no English city name.
std::optional<std::string> SourceCity(MMDB_s& mmdb, const std::string& address) {
  int gai = 0, error = 0;
  MMDB_lookup_result_s result = MMDB_lookup_string(&mmdb, address.c_str(), &gai, &error);
  // A nonzero gai means the address text did not parse, which would make every answer below
  // meaningless.
  EXPECT_EQ(gai, 0) << address;
  EXPECT_EQ(error, MMDB_SUCCESS) << address;
  if (!result.found_entry) return std::nullopt;
  MMDB_entry_data_s data{};
  if (MMDB_get_value(&result.entry, &data, "city", "names", "en", nullptr) != MMDB_SUCCESS ||
      !data.has_data) {
    return std::string();
  }
  // libmaxminddb's utf8_string is not zero-terminated, so its length is taken from data_size.
  return std::string(data.utf8_string, data.data_size);
}

TEST(MkdbIpv6, TreeOverAllAddressBitsAnswersWhatTheSourceHolds) {
  TempFolder dir;
  Ipv6Networks(true).Write(dir / "source.mmdb");
  Options options{.mmdbPath = dir / "source.mmdb",
                  .outPath = dir / kDatabaseV6FileName,
                  .zipPath = dir / "GeoLiteCityv6.zip",
                  .ipv6 = true};
  const Summary summary = Convert(options);
  // The test's own walk of the IPv6 file, independent of CityDatabase.
  const test::Ipv6CityFile file(options.outPath);
  EXPECT_EQ(file.edition(), kCityEditionV6);
  // The node count in the file's header equals the number of nodes the converter reports.
  EXPECT_EQ(file.segments(), summary.nodes);

  struct Case {
    const char* address;
    const char* city;  // nullptr: no record
    const char* country = "";
    int metro = 0;
  };
  const Case cases[] = {
      {"2001:db8::1", "Paris", "FR"},
      {"2001:db8:7fff:ffff:ffff:ffff:ffff:ffff", "Paris", "FR"},
      {"2001:db8:8000::", "Lyon", "FR"},  // the longer network wins
      {"2001:db9::", nullptr},
      {"2a00:1450:4001::5", "Warsaw", "PL"},
      {"2a00:1450:4800::", nullptr},
      {"2600:1f00::1", "Ashburn", "US", 511},           // metro and area codes, as in edition 2
      {"fdff:ffff::1", "Pristina", "--"},               // a country the table lacks
      {"2002:808:808::1", "Mountain View", "US", 807},  // 6to4: the IPv4 address inside
      {"2002:5102:4501::", "London", "GB"},
      {"2002:808:909::", nullptr},
      {"2001:0:808:808::", "Mountain View", "US", 807},  // Teredo: its server's address
      {"::8.8.8.8", "Mountain View", "US", 807},         // IPv4-compatible, as libmaxminddb
      {"::ffff:8.8.8.8", nullptr},                       // IPv4-mapped: the IPv4 file answers those
      {"::1", nullptr},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", nullptr},
  };
  MMDB_s mmdb;
  // The source is opened directly so each case's expected city can also be taken from the source
  // itself.
  ASSERT_EQ(MMDB_open(options.mmdbPath.c_str(), MMDB_MODE_MMAP, &mmdb), MMDB_SUCCESS);
  CityDatabase reader(options.outPath);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const auto found = file.Find(c.address);
    // The reader gives the same answer as the test's own walk.
    CityRecord read;
    const LookupResult result = reader.FindCityV6(c.address, read);
    EXPECT_EQ(result, c.city != nullptr ? LookupResult::kSuccess : LookupResult::kNoRecord);
    // Fields are compared only when the reader and the walk both found a record; the result check
    // above covers the other cases.
    if (result == LookupResult::kSuccess && found) {
      EXPECT_EQ(read.city, found->city);
      EXPECT_EQ(read.region, found->region);
      EXPECT_EQ(read.countryCode, found->countryCode);
      EXPECT_EQ(read.dmaCode, found->dmaCode);
      EXPECT_EQ(read.latitude, found->latitude);
      EXPECT_EQ(read.longitude, found->longitude);
    }
    // The table is the source's own answer, as libmaxminddb gives it.
    const auto source = SourceCity(mmdb, c.address);
    EXPECT_EQ(source.has_value(), c.city != nullptr);
    if (c.city == nullptr) {
      EXPECT_FALSE(found.has_value());
      continue;
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(source.value_or(""), c.city);
    EXPECT_EQ(found->city, c.city);
    EXPECT_EQ(found->countryCode, c.country);
    EXPECT_EQ(found->dmaCode, c.metro);
  }
  MMDB_close(&mmdb);
  const auto paris = file.Find("2001:db8::1");
  ASSERT_TRUE(paris.has_value());
  EXPECT_EQ(paris->region, "Ile-de-France");
  EXPECT_EQ(paris->postalCode, "75001");
  EXPECT_NEAR(paris->latitude, 48.8566, 1e-9);
  EXPECT_NEAR(paris->longitude, 2.3522, 1e-9);

  // The aliases share the IPv4 networks' nodes: they add only the nodes of their own paths.
  TempFolder plainDir;
  Ipv6Networks(false).Write(plainDir / "source.mmdb");
  const Summary plain = Convert({.mmdbPath = plainDir / "source.mmdb",
                                 .outPath = plainDir / kDatabaseV6FileName,
                                 .ipv6 = true});
  EXPECT_GT(summary.nodes, plain.nodes);
  // The alias paths add at most 16 nodes for 2002::/16 and 32 for 2001::/32, since below those
  // prefixes they reuse the IPv4 networks' nodes.
  EXPECT_LE(summary.nodes, plain.nodes + 16 + 32);
  // fd00::/8 is counted as 2^56, which is 2^(64 - 8): the /8 counted in /64 blocks.
  EXPECT_EQ(summary.unknownCountries, (std::map<std::string, std::uint64_t>{{"XK", 1ull << 56}}));

  // The archive holds the IPv6 edition under its own name.
  int error = 0;
  zip_t* archive = zip_open(options.zipPath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(archive, nullptr) << error;
  ASSERT_EQ(zip_get_num_entries(archive, 0), 1);
  EXPECT_STREQ(zip_get_name(archive, 0, 0), "GeoLiteCityv6.dat");
  zip_close(archive);

  // The IPv4 conversion of the same source is untouched by all this.
  const auto ipv4 = ConvertWith(Ipv6Networks(true));
  EXPECT_EQ(Lookup(ipv4->options.outPath, "8.8.8.8").city.city, "Mountain View");
  EXPECT_EQ(Lookup(ipv4->options.outPath, "81.2.69.1").city.city, "London");
}

// DB-IP's monthly release holds the IPv4 networks in its IPv6 tree: the IPv6 edition made from
// it leaves them to the IPv4 edition, under ::/96 and wherever else a branch leads into them, so
// that the IPv6 networks alone fill the pointers.
TEST(MkdbIpv6, LeavingOutIpv4KeepsTheIpv6NetworksAlone) {
  struct Case {
    const char* name;
    MmdbWriter withIpv4;
    std::vector<const char*> ipv4Paths;  // IPv6 addresses that lead into the IPv4 networks
  };
  // A kDbIp source with its IPv4 networks under ::ffff:0:0/96 and one IPv6 network.
  MmdbWriter mapped(MmdbLayout::kDbIp, 6, 28, true);
  mapped.Add("8.8.8.0/24", MountainView());
  mapped.AddV6("2001:db8::/32",
               {.country = "FR", .city = "Paris", .latitude = 48.86, .longitude = 2.35});
  const Case cases[] = {
      {"under ::/96 with 6to4 and Teredo",
       Ipv6Networks(true),
       {"::8.8.8.8", "::81.2.69.1", "2002:808:808::1", "2001:0:808:808::"}},
      {"under ::ffff:0:0/96", mapped, {"::ffff:8.8.8.8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    c.withIpv4.Write(dir / "source.mmdb");
    const Options options{.mmdbPath = dir / "source.mmdb",
                          .outPath = dir / kDatabaseV6FileName,
                          .ipv6 = true,
                          .leaveOutIpv4 = true};
    const Summary summary = Convert(options);
    CityDatabase reader(options.outPath);
    CityRecord city;
    // The IPv6 network is still found with IPv4 left out.
    EXPECT_EQ(reader.FindCityV6("2001:db8::1", city), LookupResult::kSuccess);
    EXPECT_EQ(city.city, "Paris");
    for (const char* address : c.ipv4Paths) {
      SCOPED_TRACE(address);
      // Every address that leads into the IPv4 networks now finds no record.
      EXPECT_EQ(reader.FindCityV6(address, city), LookupResult::kNoRecord);
    }
    // As small as the same networks without any IPv4 ones: the IPv4 tree adds not one node.
    const Summary kept =
        Convert({.mmdbPath = dir / "source.mmdb", .outPath = dir / "kept.dat", .ipv6 = true});
    // Keeping the IPv4 networks gives more nodes than leaving them out.
    EXPECT_LT(summary.nodes, kept.nodes);
  }
  // Node for node what a source without the IPv4 networks gives.
  MmdbWriter ipv6Alone(MmdbLayout::kGeoLite2, 6, 28);
  for (const auto& [network, city] : std::vector<std::pair<const char*, MmdbCity>>{
           {"2001:db8::/32",
            {.country = "FR",
            .region = "Ile-de-France",
            .city = "Paris",
            .postal = "75001",
            .latitude = 48.8566,
            .longitude = 2.3522}},
           {"2001:db8:8000::/33",
            {.country = "FR",
            .region = "Auvergne-Rhone-Alpes",
            .city = "Lyon",
            .latitude = 45.76,
            .longitude = 4.84}},
           {"2a00:1450:4000::/37",
            {.country = "PL",
            .region = "Mazovia",
            .city = "Warsaw",
            .latitude = 52.2297,
            .longitude = 21.0122}},
           {"2600:1f00::/24",
            {.country = "US",
            .region = "Virginia",
            .city = "Ashburn",
            .latitude = 39.0438,
            .longitude = -77.4874,
            .metro = 511}},
           {"fd00::/8",
            {.country = "XK", .city = "Pristina", .latitude = 42.66, .longitude = 21.17}}}) {
    ipv6Alone.AddV6(network, city);
  }
  TempFolder dir;
  Ipv6Networks(true).Write(dir / "both.mmdb");
  ipv6Alone.Write(dir / "alone.mmdb");
  const Summary both = Convert({.mmdbPath = dir / "both.mmdb",
                                .outPath = dir / "both.dat",
                                .ipv6 = true,
                                .leaveOutIpv4 = true});
  const Summary alone =
      Convert({.mmdbPath = dir / "alone.mmdb", .outPath = dir / "alone.dat", .ipv6 = true});
  // Leaving the IPv4 networks out of the full source gives the same tree as a source that never
  // had them.
  EXPECT_EQ(both.nodes, alone.nodes);
  EXPECT_EQ(both.addresses, alone.addresses);
  // The two files are byte-identical, not merely of the same size.
  EXPECT_EQ(ReadFile(dir / "both.dat"), ReadFile(dir / "alone.dat"));
}

TEST(MkdbIpv6, SourcesWithoutIpv6NetworksAreErrorsThatLeaveTheOldFile) {
  struct Case {
    const char* name;
    MmdbWriter writer;
    const char* message;
  };
  // An IPv6 tree with no networks at all.
  MmdbWriter empty(MmdbLayout::kDbIp, 6, 28);
  const Case cases[] = {
      {"an IPv4 database", TwoPlaces(), "is an IPv4 database: it holds no IPv6 networks"},
      {"no networks at all", empty, "holds no data for IPv6 addresses"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    c.writer.Write(dir / "source.mmdb");
    { std::ofstream(dir / kDatabaseV6FileName) << "old database"; }
    EXPECT_ERROR(
        Convert(
            {.mmdbPath = dir / "source.mmdb", .outPath = dir / kDatabaseV6FileName, .ipv6 = true}),
        ConvertError, testing::HasSubstr(c.message));
    EXPECT_EQ(ReadFile(dir / kDatabaseV6FileName), "old database");
    // The refusal leaves only the old file and the source in the folder.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"GeoLiteCityv6.dat", "source.mmdb"}));
  }
}

// --- Inputs, outputs and failures ---

// A named pipe would block the open for ever and a device would be read for ever: only regular
// files are read.
TEST(MkdbInput, OnlyRegularFilesAreRead) {
  TempFolder dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.mmdb").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.mmdb");
  // /dev/zero is a device that would give zero bytes for ever.
  for (const std::string& source : {dir / "pipe.mmdb", dir / "folder.mmdb", "/dev/zero"s}) {
    SCOPED_TRACE(source);
    EXPECT_ERROR(
        Convert({.mmdbPath = source, .outPath = dir / "GeoLiteCity.dat"}), ConvertError,
        testing::AllOf(testing::HasSubstr("not a regular file"), testing::HasSubstr(source)));
  }
  // No output file was created for any of the three sources.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"folder.mmdb", "pipe.mmdb"}));
}

// Enough places that the conversion writes some megabytes.
MmdbWriter ManyPlaces() {
  MmdbWriter writer(MmdbLayout::kDbIp);
  for (std::int64_t n = 0; n < 20000; ++n) {
    char network[32];
    // n % 200 and n / 200 together fix n, so all 20000 networks are distinct: first octet 1 to
    // 200, second 0 to 99, third n * 7 mod 256.
    std::snprintf(network, sizeof network, "%d.%d.%d.0/24", static_cast<int>(1 + n % 200),
                  static_cast<int>(n / 200), static_cast<int>(n * 7 % 256));
    // Latitudes cycle from -90 to 89.9 and longitudes from -180 to 179.9, all on the globe, and
    // the region and city numbers make most records differ.
    writer.Add(network, {.country = "DE",
                         .region = "Region " + std::to_string(n * 7919 % 100003),
                         .city = "City " + std::to_string(n * 104729 % 1000003),
                         .latitude = static_cast<double>(n % 1800) / 10.0 - 90,
                         .longitude = static_cast<double>(n % 3600) / 10.0 - 180});
  }
  return writer;
}

// The old outputs of the tests below, and how to check that they are still there.
void PutOldOutputs(const TempFolder& dir) {
  std::ofstream(dir / "GeoLiteCity.dat") << "old database";
  std::ofstream(dir / "GeoLiteCity.zip") << "old archive";
}

void ExpectOldOutputs(const TempFolder& dir) {
  EXPECT_EQ(ReadFile(dir / "GeoLiteCity.dat"), "old database");
  EXPECT_EQ(ReadFile(dir / "GeoLiteCity.zip"), "old archive");
}

// Whether process `pid` holds a file open in `folder` that has no name there: the unnamed
// temporary the converter writes.
bool HoldsTemporaryIn(pid_t pid, const std::string& folder) {
  std::error_code error;
  // The entries of /proc/PID/fd are links to the open files; the error_code form turns a process
  // that has already ended into an empty walk rather than an exception.
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code readError;
    const std::string target = fs::read_symlink(entry.path(), readError).string();
    // A file open in the folder but without a name there reads as its path followed by "
    // (deleted)".
    if (!readError && target.starts_with(folder) && target.ends_with(" (deleted)")) return true;
  }
  return false;
}

// Killed while it writes, the program leaves the old files and no temporary; the next run
// replaces both.
TEST(MkdbOutput, AKillWhileWritingLeavesTheOldFilesAndNoTemporary) {
  TempFolder dir;
  ManyPlaces().Write(dir / "source.mmdb");
  const std::vector<std::string> names = {"GeoLiteCity.dat", "GeoLiteCity.zip", "source.mmdb"};
  int caught = 0;
  // Up to 20 tries, stopping after two kills; a run may end before its temporary is ever seen
  // open.
  for (int attempt = 0; attempt < 20 && caught < 2; ++attempt) {
    PutOldOutputs(dir);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child sends its output to /dev/null and replaces itself with the program; _exit(127)
      // runs only if execl fails.
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execl(VELMARA_MKDB, VELMARA_MKDB, "--mmdb", (dir / "source.mmdb").c_str(), "--out",
              (dir / "GeoLiteCity.dat").c_str(), "--zip", (dir / "GeoLiteCity.zip").c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Waits for the moment the temporary is open (or for the end, when it was too quick).
    int status = 0;
    pid_t ended = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running, so the loop polls until it
    // ends or is caught.
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0) {
      if (HoldsTemporaryIn(child, dir.path())) {
        ::kill(child, SIGKILL);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ++caught;
        break;
      }
    }
    // Each run either was killed or finished with status 0.
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
    EXPECT_EQ(dir.Names(), names);
    // A killed run leaves both old files as they were.
    if (WIFSIGNALED(status)) ExpectOldOutputs(dir);
  }
  EXPECT_GT(caught, 0) << "the program was never caught with its temporary open";

  PutOldOutputs(dir);
  // A normal conversion after the kills replaces both files.
  const Summary summary = Convert({.mmdbPath = dir / "source.mmdb",
                                   .outPath = dir / "GeoLiteCity.dat",
                                   .zipPath = dir / "GeoLiteCity.zip"});
  EXPECT_EQ(dir.Names(), names);
  EXPECT_EQ(fs::file_size(dir / "GeoLiteCity.dat"), summary.bytes);
  EXPECT_EQ(fs::file_size(dir / "GeoLiteCity.zip"), summary.zipBytes);
  // The archive spans more than three 4096-byte pages.
  EXPECT_GT(summary.zipBytes, 3 * 4096u);
}

// The disk fills while the archive is written (a tmpfs of just the right size, in a mount
// namespace of its own): the database, already complete, replaces nothing either.
TEST(MkdbOutput, AFullDiskWhileWritingTheArchiveLeavesBothOldFiles) {
  TempFolder dir;
  ManyPlaces().Write(dir / "source.mmdb");
  const Summary sizes = Convert({.mmdbPath = dir / "source.mmdb",
                                 .outPath = dir / "GeoLiteCity.dat",
                                 .zipPath = dir / "GeoLiteCity.zip"});
  // Rounds bytes up to whole 4096-byte pages: for example 4097 bytes take 2 pages.
  auto pages = [](std::uint64_t bytes) { return (bytes + 4095) / 4096; };
  // The two old files take a page each; the new database fits, the new archive one page short.
  const std::uint64_t needed = 2 + pages(sizes.bytes) + pages(sizes.zipBytes);
  struct Case {
    const char* name;
    std::uint64_t pages;
    int status;
  };
  for (const Case& c : {Case{"one page short", needed - 1, 1}, Case{"just enough", needed, 0}}) {
    SCOPED_TRACE(c.name);
    const std::string disk = dir / "disk", results = dir / c.name;
    fs::create_directory(disk);
    fs::create_directory(results);
    // size= is given in KiB, 4 per page; if the mount fails the script exits with 99.
    const std::string script =
        "mount -t tmpfs -o size=" + std::to_string(c.pages * 4) + "k tmpfs '" + disk +
        "' || exit 99; cd '" + disk +
        "' && printf 'old database' >GeoLiteCity.dat && printf 'old archive' >GeoLiteCity.zip"
        " && { '" VELMARA_MKDB "' --mmdb '" +
        (dir / "source.mmdb") + "' --out GeoLiteCity.dat --zip GeoLiteCity.zip >'" + results +
        "/log' 2>&1; echo \\$? >'" + results + "/status'; ls -A >'" + results +
        "/names'; cp GeoLiteCity.dat GeoLiteCity.zip '" + results + "/'; }";
    // A user namespace with root mapped lets the mount run without real privileges, in a mount
    // namespace of its own.
    const std::string command =
        "unshare --user --map-root-user --mount sh -c \"" + script + "\" 2>/dev/null";
    const int status = std::system(command.c_str());
    // The converter's status goes to a file rather than the exit code, so a nonzero exit here is
    // taken to mean this setup is not available.
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      GTEST_SKIP() << "no tmpfs in a mount namespace of its own here";
    }
    EXPECT_EQ(ReadFile(results + "/status"), std::to_string(c.status) + "\n")
        << ReadFile(results + "/log");
    // Either way the disk holds only the two outputs, with no temporary left behind.
    EXPECT_EQ(ReadFile(results + "/names"), "GeoLiteCity.dat\nGeoLiteCity.zip\n");
    if (c.status == 0) {
      EXPECT_EQ(fs::file_size(results + "/GeoLiteCity.dat"), sizes.bytes);
      EXPECT_EQ(fs::file_size(results + "/GeoLiteCity.zip"), sizes.zipBytes);
    } else {
      // The archive, written after the database, is where the space runs out; the database that
      // was already complete did not replace the old one either.
      EXPECT_NE(ReadFile(results + "/log").find("Cannot write \"GeoLiteCity.zip\": No space left"),
                std::string::npos)
          << ReadFile(results + "/log");
      EXPECT_EQ(ReadFile(results + "/GeoLiteCity.dat"), "old database");
      EXPECT_EQ(ReadFile(results + "/GeoLiteCity.zip"), "old archive");
    }
  }
}

TEST(MkdbProgress, RisesToOneHundred) {
  TempFolder dir;
  TwoPlaces().Write(dir / "source.mmdb");
  std::vector<int> seen;
  Convert({.mmdbPath = dir / "source.mmdb",
           .outPath = dir / "GeoLiteCity.dat",
           .zipPath = dir / "GeoLiteCity.zip",
           .progress = [&seen](int percent) { seen.push_back(percent); }});
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  // Each reported percentage is at least the one before it.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // No value is reported twice in a row, so every call marks a new percentage.
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a percentage repeated";
}

}  // namespace
}  // namespace velmara::mkdb
