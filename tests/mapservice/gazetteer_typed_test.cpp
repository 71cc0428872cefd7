// The geocoder's answers to texts as people type them, against the real GeoNames towns compiled
// into the program and a few database places: each kind of input finds its place within 25 km,
// the database's own texts keep their coordinates, and texts that name no place stay 602.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "mapservice/gazetteer.h"
#include "mapservice/gazetteer_names.h"

namespace velmara::mapservice {
namespace {

double DistanceKm(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kRadiusKm = 6371;
  const double p1 = lat1 * M_PI / 180, p2 = lat2 * M_PI / 180;
  const double dp = p2 - p1, dl = (lon2 - lon1) * M_PI / 180;
  const double a = std::sin(dp / 2) * std::sin(dp / 2) +
                   std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
  return 2 * kRadiusKm * std::asin(std::sqrt(a));
}

// Places as DB-IP City Lite names them, with coordinates a little off the GeoNames ones, so an
// answer shows where it came from.
const Gazetteer& WorldGazetteer() {
  static const Gazetteer gazetteer = [] {
    GazetteerBuilder builder;
    builder.Add("Mountain View", "California", "United States", 37.4043, -122.0748, 5000);
    builder.Add("Munich", "Bavaria", "Germany", 48.1351, 11.582, 4000);
    builder.Add("Munich (Moosach)", "Bavaria", "Germany", 48.18, 11.51, 800);
    builder.Add("Rome", "Lazio", "Italy", 41.8933, 12.4829, 3000);
    builder.Add("Milan", "Lombardy", "Italy", 45.4643, 9.1895, 9000);
    builder.Add("Paris", "Ile-de-France", "France", 48.8566, 2.3522, 6000);
    builder.Add("Fo Tan", "Sha Tin", "Hong Kong", 22.3979, 114.19, 100);
    builder.Add("", "", "Italy", 42.8333, 12.8333, 20000);
    builder.AddWorldNames();
    return std::move(builder).Build();
  }();
  return gazetteer;
}

struct Expect {
  const char* what;  // the kind of input
  const char* text;
  Accuracy accuracy;
  double latitude;
  double longitude;
};

TEST(GazetteerTyped, EachKindOfInputFindsItsPlace) {
  const Expect cases[] = {
      // Four that went wrong before (Milan, Columbus, Frankfurt and 602 were the answers).
      {"city, country", "Rome, Italy", Accuracy::kCity, 41.89, 12.51},
      {"city, region abbreviation, country", "Mountain View, CA, United States", Accuracy::kCity,
       37.39, -122.08},
      {"local names", "München, Bayern, Germany", Accuracy::kCity, 48.14, 11.58},
      {"city alone: the most populous", "Paris", Accuracy::kCity, 48.85, 2.35},
      {"city alone: the most populous", "Portland", Accuracy::kCity, 45.52, -122.68},
      {"city alone: the most populous", "Springfield", Accuracy::kCity, 37.22, -93.30},
      {"city, country", "Paris, France", Accuracy::kCity, 48.85, 2.35},
      {"city, country code", "Paris, FR", Accuracy::kCity, 48.85, 2.35},
      {"city, region name", "Paris, Texas", Accuracy::kCity, 33.66, -95.56},
      {"city, region abbreviation", "Austin, TX", Accuracy::kCity, 30.27, -97.74},
      {"city, province abbreviation", "Vancouver, BC", Accuracy::kCity, 49.25, -123.12},
      {"city, state abbreviation", "Vancouver, WA", Accuracy::kCity, 45.64, -122.66},
      {"city, state abbreviation", "Sydney, NSW", Accuracy::kCity, -33.87, 151.21},
      {"city, state, country", "Portland, Maine, USA", Accuracy::kCity, 43.66, -70.26},
      {"English name", "Munich", Accuracy::kCity, 48.14, 11.58},
      {"local name", "München", Accuracy::kCity, 48.14, 11.58},
      {"local name", "Köln", Accuracy::kCity, 50.94, 6.96},
      {"English name", "Cologne", Accuracy::kCity, 50.94, 6.96},
      {"local name", "Wien", Accuracy::kCity, 48.21, 16.37},
      {"English name", "Vienna, Austria", Accuracy::kCity, 48.21, 16.37},
      {"former name", "Bombay", Accuracy::kCity, 19.07, 72.88},
      {"former name", "Kiev", Accuracy::kCity, 50.45, 30.52},
      {"current name", "Kyiv, Ukraine", Accuracy::kCity, 50.45, 30.52},
      {"former name", "Peking", Accuracy::kCity, 39.91, 116.40},
      {"without accents", "Zurich", Accuracy::kCity, 47.37, 8.55},
      {"without accents", "Sao Paulo", Accuracy::kCity, -23.55, -46.64},
      {"with accents", "São Paulo, SP, Brasil", Accuracy::kCity, -23.55, -46.64},
      {"with accents", "Kraków", Accuracy::kCity, 50.06, 19.94},
      {"any case", "ZÜRICH", Accuracy::kCity, 47.37, 8.55},
      {"any case", "mountain VIEW", Accuracy::kCity, 37.39, -122.08},
      {"extra spaces", "   Rome ,   Italy  ", Accuracy::kCity, 41.89, 12.51},
      {"no comma", "Rome Italy", Accuracy::kCity, 41.89, 12.51},
      {"no comma", "Austin TX", Accuracy::kCity, 30.27, -97.74},
      {"no comma", "Mountain View CA United States", Accuracy::kCity, 37.39, -122.08},
      {"dots and saints", "St. Petersburg, Russia", Accuracy::kCity, 59.94, 30.31},
      {"dots and saints", "Washington DC", Accuracy::kCity, 38.90, -77.04},
      {"a database place not in GeoNames", "fo tan", Accuracy::kCity, 22.40, 114.19},
      {"a database district", "Munich (Moosach)", Accuracy::kCity, 48.18, 11.51},
      {"unknown region between town and country", "Munich, Upper Bavaria, Germany", Accuracy::kCity,
       48.14, 11.58},
      {"country name: its capital", "Germany", Accuracy::kCountry, 52.52, 13.40},
      {"country code", "DE", Accuracy::kCountry, 52.52, 13.40},
      {"another country name", "USA", Accuracy::kCountry, 38.90, -77.04},
      {"country name with a comma", "korea, republic of", Accuracy::kCountry, 37.57, 126.98},
      {"unknown town, known country", "Xyzzyville, Italy", Accuracy::kCountry, 41.89, 12.51},
      {"region: its most populous town", "Texas", Accuracy::kRegion, 29.76, -95.36},
      {"region with country", "Bavaria, Germany", Accuracy::kRegion, 48.14, 11.58},
      {"region learnt from the database", "Lombardy", Accuracy::kRegion, 45.46, 9.19},
      {"unknown town, known region", "Xyzzyville, Ontario", Accuracy::kRegion, 43.70, -79.42},
      {"a town bigger than its namesake region", "New York", Accuracy::kCity, 40.71, -74.01},
  };
  for (const Expect& c : cases) {
    const auto answer = WorldGazetteer().Find(c.text);
    ASSERT_TRUE(answer.has_value()) << c.what << ": " << c.text;
    EXPECT_EQ(answer->accuracy, c.accuracy) << c.what << ": " << c.text;
    EXPECT_LT(DistanceKm(answer->latitude, answer->longitude, c.latitude, c.longitude), 25)
        << c.what << ": " << c.text << " gave " << CsvReply(answer);
  }
}

TEST(GazetteerTyped, TheDatabasesOwnTextsKeepTheirCoordinates) {
  const struct {
    const char* text;
    const char* reply;
  } cases[] = {
      {"Mountain View, California, United States", "200,4,37.4043,-122.0748"},
      {"Munich, Bavaria, Germany", "200,4,48.1351,11.582"},
      {"munich, BAVARIA, germany", "200,4,48.1351,11.582"},
      {"Paris, Ile-de-France, France", "200,4,48.8566,2.3522"},
      {", , Italy", "200,1,42.8333,12.8333"},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvReply(WorldGazetteer().Find(c.text)), c.reply) << c.text;
}

TEST(GazetteerTyped, TextsThatNameNoPlaceStay602) {
  for (const char* text :
       {"", " ", ", , ", "ERROR City not present", "Narnia", "xyzzy plugh", "Paris, Narnia",
        "Springfield, Middle Earth", "12345", "-- N/A", "Unknownville IN", "\xFF\xFE",
        "Rome, Italy, Italy, Italy, Italy, Italy, "
        "Italy, Italy, Italy, Italy, Italy, Italy, Italy, Italy, Italy, Italy, "
        "Italy, Italy, Italy, Italy, Italy, Italy, Italy, Italy, Italy, Italy, "
        "Italy, Italy, Italy, Italy, Italy, Italy, Italy, Italy, Italy"}) {
    EXPECT_EQ(CsvReply(WorldGazetteer().Find(text)), "602,0,0,0") << text;
  }
}

TEST(GazetteerTyped, EveryHandMadeNameLeadsToItsPlace) {
  for (const TownAlias& alias : TownAliases()) {
    const std::string country = ", " + std::string(alias.countryCode);
    const auto byAlias = WorldGazetteer().Find(std::string(alias.alias) + country);
    const auto byName = WorldGazetteer().Find(std::string(alias.name) + country);
    ASSERT_TRUE(byAlias && byName) << alias.alias;
    EXPECT_EQ(byAlias->accuracy, Accuracy::kCity) << alias.alias;
    EXPECT_EQ(CsvReply(byAlias), CsvReply(byName)) << alias.alias;
  }
  // Every name of every region, behind a town that does not exist: the region answers.
  for (const RegionNames& region : RegionNameTable()) {
    std::string_view names = region.names;
    while (!names.empty()) {
      const std::string name(names.substr(0, names.find('|')));
      names.remove_prefix(std::min(names.size(), name.size() + 1));
      const auto answer =
          WorldGazetteer().Find("Xyzzyville, " + name + ", " + std::string(region.countryCode));
      ASSERT_TRUE(answer) << name;
      EXPECT_EQ(answer->accuracy, Accuracy::kRegion) << name << " " << region.countryCode;
    }
  }
  for (const CountryAlias& alias : CountryAliases()) {
    const auto answer = WorldGazetteer().Find(alias.alias);
    ASSERT_TRUE(answer) << alias.alias;
    EXPECT_EQ(answer->accuracy, Accuracy::kCountry) << alias.alias;
  }
}

TEST(PlaceWords, FoldCaseAccentsAndPunctuationInEveryScript) {
  const struct {
    const char* text;
    const char* key;
  } cases[] = {
      {"Zürich", "zurich"},
      {"ZÜRICH", "zurich"},
      {"M\xFCnchen", "munchen"},  // Latin-1, as older databases store it
      {"São Paulo", "sao paulo"},
      {"Straße", "strasse"},
      {"Łódź", "lodz"},
      {"Kraków", "krakow"},
      {"Ærø", "aero"},
      {"Bucureşti", "bucuresti"},       // s with cedilla
      {"Bucure\u0219ti", "bucuresti"},  // s with comma below
      {"Saint-Étienne", "st etienne"},
      {"Mount Vernon", "mt vernon"},
      {"St. John's", "st johns"},
      {"Xi’an", "xian"},
      {"Washington, D.C.", "washington dc"},
      {"  Rome ,,  Italy\t", "rome italy"},
      {"Zu\u0308rich", "zurich"},  // the accent as a mark of its own
      {"Hà Nội", "ha noi"},
      {"Đà Nẵng", "da nang"},
      {"İstanbul", "istanbul"},
      {"Gəncə", "gence"},
      {"Hawaiʻi", "hawaii"},
      {"Ｔｏｋｙｏ", "tokyo"},  // fullwidth
      {"Москва", "москва"},     // other scripts keep their letters, in one case, without accents
      {"Ёлки", "елки"},
      {"ΑΘΗΝΑΣ", "αθηνασ"},
      {"Αθήνας", "αθηνασ"},
      {"東京", "東京"},
      {"Ft. Worth", "ft worth"},  // the short forms of Fort, Port, Point, Saint, Sainte, Mount
      {"Fort Worth", "ft worth"},
      {"Pt. Elizabeth", "pt elizabeth"},
      {"Port Elizabeth", "pt elizabeth"},
      {"Point Pleasant", "pt pleasant"},
      {"Sainte-Foy", "ste foy"},
      {"Mt. Vernon", "mt vernon"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PlaceNameKey(c.text), c.key) << c.text;
  const PlaceWords words = SplitPlaceWords("Mountain View, CA United States");
  EXPECT_EQ(words.words, (std::vector<std::string>{"mountain", "view", "ca", "united", "states"}));
  EXPECT_EQ(words.partStarts, (std::vector<bool>{true, false, true, false, false}));
}

TEST(WorldTowns, TheCompiledInTableReadsWhole) {
  std::size_t towns = 0;
  std::optional<WorldTown> paris;
  const bool whole = ForEachWorldTown([&](const WorldTown& town) {
    ++towns;
    if (town.name == "Paris" && town.countryCode == "FR") paris = town;
  });
  EXPECT_TRUE(whole);
  EXPECT_GT(towns, 130000u);
  ASSERT_TRUE(paris);
  EXPECT_TRUE(paris->capital);
  EXPECT_EQ(paris->adminCode, "11");
  EXPECT_GT(paris->population, 2000000u);
  EXPECT_LT(DistanceKm(paris->latitude, paris->longitude, 48.8534, 2.3488), 1);
}

}  // namespace
}  // namespace velmara::mapservice
