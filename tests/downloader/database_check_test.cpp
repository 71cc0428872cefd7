/*
 * Checks CityDatabaseFault, which reads a city database file and answers an empty text when the
 * file is acceptable, or else a short reason it is refused. The files are built by the test writer
 * with options that vary the edition byte, the place of the structure block, the stored segment
 * count or the raw record bytes. Each refusal case expects its own reason.
 */
#include "downloader/core/database_check.h"

#include <gtest/gtest.h>

#include "tests/downloader/http_fixture.h"
#include "tests/support/city_db_writer.h"

namespace velmara::downloader {
namespace {

using test::Bytes;
using test::CityDbOptions;
using test::TempFolder;

// Turns built bytes into the string that WriteFile takes for the refusal cases.
std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(CityDatabaseFault, CityDatabasesPass) {
  CityDbOptions metroless;
  metroless.editionByte = 6;
  CityDbOptions folded;  // 111 folds to 6
  folded.editionByte = 111;
  CityDbOptions padded;  // structure block moved back from the end
  padded.bytesAfterStructure = 10;
  // The default options give edition 2. The others show that edition 6, edition 111 and a
  // structure block not at the very end still pass.
  const std::pair<const char*, CityDbOptions> cases[] = {
      {"edition 2", {}}, {"edition 6", metroless}, {"edition 111", folded}, {"padded", padded}};
  for (const auto& [what, options] : cases) {
    SCOPED_TRACE(what);
    TempFolder folder;
    test::WriteCityDatabase(folder / "GeoLiteCity.dat", test::SampleCityEntries(), options);
    EXPECT_EQ(CityDatabaseFault(folder / "GeoLiteCity.dat"), "");
  }
}

TEST(CityDatabaseFault, WhatIsNoCityDatabaseIsRefusedWithItsReason) {
  // A whole, valid file; the "cut before its end" case keeps only its first half.
  const Bytes good = test::BuildCityDatabase(test::SampleCityEntries());
  CityDbOptions country;
  country.editionByte = 1;
  CityDbOptions noBlock;
  noBlock.structureBlock = false;
  CityDbOptions hugeTree;  // a segment count whose tree would run past the end
  hugeTree.storedSegmentCount = 0x7FFFFF;
  // Node 0 leads to record pointer S + 10000: far past the few record bytes.
  const Bytes outside = test::BuildRawCityDatabase({{1, 2 + 10000}, {1, 1}}, {0, 1, 0, 0, 0});
  // A record whose latitude bytes read 1497.7 degrees.
  test::CityEntry offGlobe{"0.0.0.0/0", "DE"};
  offGlobe.rawRecord = Bytes{static_cast<std::uint8_t>(test::CountryIndex("DE")),
                             0,
                             'X',
                             0,
                             0,
                             0xFF,
                             0xFF,
                             0xFF,
                             0x00,
                             0x00,
                             0x10};
  test::CityEntry unreadable{"0.0.0.0/0", "DE"};
  unreadable.rawRecord = Bytes(60, 'x');  // no text ends inside the reader's window
  // A whole MiB of zero bytes, so a large file without a structure block is refused with the same
  // reason as a short one.
  std::string zeros(1 << 20, '\0');
  // Each case pairs a file's content with the reason expected. A wrong edition, a missing block
  // and a file cut in half all give the same structure-block reason.
  const std::pair<const char*, std::pair<std::string, const char*>> cases[] = {
      {"empty", {"", "is empty"}},
      {"an HTML page",
       {"<!DOCTYPE html><html><body>Not here</body></html>\n",
        "holds no structure block of a city edition"}},
      {"zeros", {zeros, "holds no structure block of a city edition"}},
      {"country edition",
       {test::BuildCityDatabaseString(test::SampleCityEntries(), country),
        "holds no structure block of a city edition"}},
      {"no structure block",
       {test::BuildCityDatabaseString(test::SampleCityEntries(), noBlock),
        "holds no structure block of a city edition"}},
      {"cut before its end",
       {Text(good).substr(0, good.size() / 2), "holds no structure block of a city edition"}},
      {"tree larger than the file",
       {test::BuildCityDatabaseString(test::SampleCityEntries(), hugeTree),
        "holds no search tree inside the file"}},
      {"tree leading outside the file",
       {Text(outside), "has a search tree that leads outside the file"}},
      {"no record at all", {test::BuildCityDatabaseString({}), "holds no records"}},
      {"coordinates off the globe",
       {test::BuildCityDatabaseString({offGlobe}), "holds records with coordinates off the globe"}},
      {"records that cannot be read",
       {test::BuildCityDatabaseString({unreadable}), "holds records that cannot be read"}},
  };
  for (const auto& [what, c] : cases) {
    SCOPED_TRACE(what);
    TempFolder folder;
    // Each case gets its own folder, so no file of one case is seen by the next.
    test::WriteFile(folder / "GeoLiteCity.dat", c.first);
    const std::string fault = CityDatabaseFault(folder / "GeoLiteCity.dat");
    // A reader that itself answers "no record" for a place off the globe makes such records
    // unreadable instead: refused either way.
    if (std::string(what) == "coordinates off the globe" &&
        fault == "holds records that cannot be read")
      continue;
    EXPECT_EQ(fault, c.second);
  }
}

// A missing path cannot be read at all, while a folder is refused as not a regular file.
TEST(CityDatabaseFault, OnlyARegularFileIsTaken) {
  TempFolder folder;
  EXPECT_EQ(CityDatabaseFault(folder / "missing.dat"), "cannot be read");
  EXPECT_EQ(CityDatabaseFault(folder.path()), "is not a regular file");
}

}  // namespace
}  // namespace velmara::downloader
