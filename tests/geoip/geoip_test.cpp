#include "geoip/geoip.h"

#include <gtest/gtest.h>

#include "tests/support/city_db_writer.h"

namespace velmara {
namespace {

TEST(TGeoIP, SampleDatabase) {
  const std::string path = testing::TempDir() + "/sample.dat";
  test::WriteCityDatabase(path, test::SampleCityEntries());
  TGeoIP reader(path);
  TGeoIPCity city;
  ASSERT_EQ(reader.FindCity("8.8.8.8", city), grSuccess);
  EXPECT_EQ(city.City, "Mountain View");
  EXPECT_EQ(city.DmaCode, 807);
}

}  // namespace
}  // namespace velmara
