// The gazetteer's lookups and fallbacks, the geocoder's reply texts and the query decoding.
#include "mapservice/gazetteer.h"

#include <gtest/gtest.h>

#include <optional>

#include "mapservice/map_service.h"
#include "mapservice/request_query.h"

namespace velmara::mapservice {
namespace {

TEST(Gazetteer, EmptyKnowsNoPlace) {
  EXPECT_EQ(Gazetteer().Find("Rome, 07, Italy"), std::nullopt);
  EXPECT_EQ(CsvReply(Gazetteer().Find("Rome, 07, Italy")), "602,0,0,0");
}

TEST(Gazetteer, PlaceTakesItsLargestRecordAndAreasTheirLargestPlace) {
  GazetteerBuilder builder;
  builder.Add("Springfield", "IL", "United States", 39.8, -89.6, 300);
  builder.Add("Springfield", "IL", "United States", 39.7, -89.7, 200);  // together: 500
  builder.Add("Springfield", "IL", "United States", 39.9, -89.5, 100);
  builder.Add("Chicago", "IL", "United States", 41.85, -87.65, 400);  // one record, 400
  builder.Add("Springfield", "MA", "United States", 42.1, -72.59, 50);
  builder.Add("New York", "NY", "United States", 40.71, -74.0, 450);
  const Gazetteer gazetteer = std::move(builder).Build();
  EXPECT_EQ(gazetteer.placeCount(), 4u);

  struct Case {
    const char* text;
    const char* reply;
  };
  const Case cases[] = {
      {"Springfield, IL, United States", "200,4,39.8,-89.6"},
      {"Springfield, MA, United States", "200,4,42.1,-72.59"},
      {"springfield, ma, UNITED STATES", "200,4,42.1,-72.59"},
      // Region IL: Springfield covers 600 addresses, Chicago 400.
      {"Peoria, IL, United States", "200,2,39.8,-89.6"},
      {"IL, United States", "200,2,39.8,-89.6"},
      // Country: Springfield IL (600) beats New York (450).
      {"Boise, ID, United States", "200,1,39.8,-89.6"},
      {"United States", "200,1,39.8,-89.6"},
      {"Springfield, IL, Canada", "602,0,0,0"},
      // A town alone: of the same name, the one covering the most addresses (no populations
      // without the world's names).
      {"Springfield", "200,4,39.8,-89.6"},
      {"ERROR City not present", "602,0,0,0"},
      {"", "602,0,0,0"},
      {", , ", "602,0,0,0"},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvReply(gazetteer.Find(c.text)), c.reply) << c.text;
}

TEST(Gazetteer, RecordsWithoutCityOrRegionAnswerWithTheirOwnPrecision) {
  GazetteerBuilder builder;
  builder.Add("", "", "Brazil", -10, -55, 1000);
  builder.Add("", "SP", "Brazil", -23.5, -46.6, 10);
  const Gazetteer gazetteer = std::move(builder).Build();
  EXPECT_EQ(CsvReply(gazetteer.Find(", , Brazil")), "200,1,-10,-55");
  EXPECT_EQ(CsvReply(gazetteer.Find(", SP, Brazil")), "200,2,-23.5,-46.6");
  EXPECT_EQ(CsvReply(gazetteer.Find("Campinas, SP, Brazil")), "200,2,-23.5,-46.6");
  // An empty region is no region: the country answers.
  EXPECT_EQ(CsvReply(gazetteer.Find("Manaus, , Brazil")), "200,1,-10,-55");
}

// The database's own texts match byte for byte or in another ASCII case; typed names also fold
// accents, so the UTF-8 spelling finds the Latin-1 one as a town.
TEST(Gazetteer, TextsAreBytesAndOnlyAsciiLettersFoldCaseInExactTexts) {
  GazetteerBuilder builder;
  builder.Add("Z\xC3\xBCrich", "25", "Switzerland", 47.3667, 8.55, 10);  // UTF-8
  builder.Add("M\xFCnchen", "02", "Germany", 48.15, 11.5833, 10);        // Latin-1
  const Gazetteer gazetteer = std::move(builder).Build();
  EXPECT_EQ(CsvReply(gazetteer.Find("Z\xC3\xBCrich, 25, Switzerland")), "200,4,47.3667,8.55");
  EXPECT_EQ(CsvReply(gazetteer.Find("z\xC3\xBCRICH, 25, switzerland")), "200,4,47.3667,8.55");
  EXPECT_EQ(CsvReply(gazetteer.Find("M\xFCnchen, 02, Germany")), "200,4,48.15,11.5833");
  EXPECT_EQ(CsvReply(gazetteer.Find("M\xC3\xBCnchen, 02, Germany")), "200,4,48.15,11.5833");
}

TEST(Gazetteer, CoordinateTexts) {
  struct Case {
    double degrees;
    const char* text;
  };
  const Case cases[] = {
      {41.9, "41.9"},
      {-0.0931, "-0.0931"},
      {12, "12"},
      {-180, "-180"},
      {0, "0"},
      {-0.0000001, "0"},
      {37.38600000001, "37.386"},
      {1.23456789, "1.234568"},
      {-122.0838, "-122.0838"},
      {90, "90"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatCoordinate(c.degrees), c.text) << c.degrees;
}

TEST(RequestQuery, FindsTheFirstParameterOfItsName) {
  const std::string target = "/maps/geo?q=Rome,+07,+Italy&output=csv&key=&q=Paris&flag";
  EXPECT_EQ(QueryParameter(target, "q"), "Rome, 07, Italy");
  EXPECT_EQ(QueryParameter(target, "output"), "csv");
  EXPECT_EQ(QueryParameter(target, "key"), "");
  EXPECT_EQ(QueryParameter(target, "flag"), "");
  EXPECT_EQ(QueryParameter(target, "missing"), std::nullopt);
  EXPECT_EQ(QueryParameter("/maps/geo", "q"), std::nullopt);
  EXPECT_EQ(QueryParameter("/maps?file=api&amp;v=2", "file"), "api");
  // Names and values decoded; a "%" that starts no escape is taken as written, never refused.
  EXPECT_EQ(QueryParameter("/maps/geo?%71=M%FCnchen,+DE", "q"),
            "M\xFC"
            "nchen, DE");
  EXPECT_EQ(QueryParameter("/maps/geo?q=100%+off%zz%%41", "q"), "100% off%zz%A");
}

TEST(ViewportPage, HoldsTheCentreForTheScrapeAndEscapesThePlace) {
  const std::string page =
      ViewportPage("<b>\"Rome\"</b> & co", GeocodeAnswer{Accuracy::kCity, 41.9, 12.4833});
  const std::size_t marker = page.find("viewport:{center:{");
  ASSERT_NE(marker, std::string::npos);
  EXPECT_EQ(page.substr(marker + 18, page.find('}', marker) - marker - 18), "lat:41.9,lng:12.4833");
  EXPECT_NE(page.find("&lt;b&gt;&quot;Rome&quot;&lt;/b&gt; &amp; co"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(ViewportPage("x", std::nullopt).find("viewport"), std::string::npos);
}

}  // namespace
}  // namespace velmara::mapservice
