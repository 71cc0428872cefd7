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

// Great-circle distance in kilometres between two latitude and longitude points, by the haversine
// formula on a sphere. One degree of latitude along a meridian gives a = sin²(0.008727) ≈ 7.6e-5
// and 2 × 6371 × asin(0.008727) ≈ 111.2 km. So the 25 km limit in the tests below allows about
// 0.22 degrees of latitude. The two-decimal coordinates in the tables, each off by at most about
// 0.6 km, fit well inside it.
double DistanceKm(double lat1, double lon1, double lat2, double lon2) {
  // Mean Earth radius in kilometres, so the result is in kilometres.
  constexpr double kRadiusKm = 6371;
  // Degrees are turned into radians before any sine or cosine, because std::sin and std::cos take
  // radians.
  const double p1 = lat1 * M_PI / 180, p2 = lat2 * M_PI / 180;
  const double dp = p2 - p1, dl = (lon2 - lon1) * M_PI / 180;
  // The haversine term lies in [0, 1] for valid inputs, so sqrt and asin stay in range. Two
  // identical points give a = 0 and a distance of 0.
  const double a = std::sin(dp / 2) * std::sin(dp / 2) +
                   std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
  return 2 * kRadiusKm * std::asin(std::sqrt(a));
}

// Places as DB-IP City Lite names them, with coordinates a little off the GeoNames ones, so an
// answer shows where it came from.
const Gazetteer& WorldGazetteer() {
  // A function-local static built by an immediately called lambda, so the whole table is built
  // once, on the first call, and every later test reuses it.
  static const Gazetteer gazetteer = [] {
    GazetteerBuilder builder;
    // Each row gives town, region, country, latitude, longitude and a last number. Later tests ask
    // for exactly these texts, expecting these exact coordinates back.
    builder.Add("Mountain View", "California", "United States", 37.4043, -122.0748, 5000);
    builder.Add("Munich", "Bavaria", "Germany", 48.1351, 11.582, 4000);
    // A district row whose name holds the town name plus a bracketed part; the "a database
    // district" case looks for it by its full text.
    builder.Add("Munich (Moosach)", "Bavaria", "Germany", 48.18, 11.51, 800);
    builder.Add("Rome", "Lazio", "Italy", 41.8933, 12.4829, 3000);
    builder.Add("Milan", "Lombardy", "Italy", 45.4643, 9.1895, 9000);
    builder.Add("Paris", "Ile-de-France", "France", 48.8566, 2.3522, 6000);
    // A place the compiled-in towns lack, so the "fo tan" case can only be answered from this row.
    builder.Add("Fo Tan", "Sha Tin", "Hong Kong", 22.3979, 114.19, 100);
    builder.Add("Mombasa", "Mombasa County", "Kenya", -4.0435, 39.6682, 500);
    // A row with empty town and region and only a country. The ", , Italy" text in
    // TheDatabasesOwnTextsKeepTheirCoordinates is expected to give back exactly these coordinates.
    builder.Add("", "", "Italy", 42.8333, 12.8333, 20000);
    // Adds the compiled-in GeoNames towns and names to the same builder, so one gazetteer answers
    // from both sources.
    builder.AddWorldNames();
    // Build is called on the builder as an rvalue, and the builder is not touched afterwards. The
    // result initialises the static.
    return std::move(builder).Build();
  }();
  return gazetteer;
}

// One expected answer: the text typed, the accuracy it must get and where it must land, within 25
// km.
struct Expect {
  const char* what;  // the kind of input
  // The input given to Find, exactly as a person might type it, spaces and case included.
  const char* text;
  Accuracy accuracy;
  double latitude;
  // Expected coordinates, given to two decimals; the check compares by distance, not by equality.
  double longitude;
};

// Checks the kind of answer and its position for many ways of writing places, against the shared
// gazetteer.
TEST(GazetteerTyped, EachKindOfInputFindsItsPlace) {
  // Accuracy tells town, region and country answers apart. For example, "Texas" must come back as
  // a region placed near Houston, while "New York" must come back as a city even though a region
  // shares the name.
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
  // The cases are independent lookups, so their order does not matter.
  for (const Expect& c : cases) {
    // Find returns an optional; an empty one means no place was found.
    const auto answer = WorldGazetteer().Find(c.text);
    // ASSERT rather than EXPECT, since the lines below dereference the answer. An empty answer
    // ends the test at that case instead of reading an empty optional.
    ASSERT_TRUE(answer.has_value()) << c.what << ": " << c.text;
    // EXPECT lets the remaining checks and cases still run after a wrong accuracy, so one run
    // reports every failing text.
    EXPECT_EQ(answer->accuracy, c.accuracy) << c.what << ": " << c.text;
    // On a miss, the message prints the whole reply, so the wrong place can be seen at once.
    EXPECT_LT(DistanceKm(answer->latitude, answer->longitude, c.latitude, c.longitude), 25)
        << c.what << ": " << c.text << " gave " << CsvReply(answer);
  }
}

// The texts of the second round, as people write places from tables of towns and of states:
// regions with the word for their kind before or after the name, regions in their own language,
// a city named like its region, other names of towns (local, English, former), short names, and
// the abbreviations Ft., St., Mt. and Pt.
enum Kind {
  // The numeric values of these enumerators index kKindNames, so the two lists must stay in the
  // same order. For example, kShortName is 4 and picks "short name".
  kAdministrativeSuffix,
  kLocalName,
  kCityLikeItsRegion,
  kOtherName,
  kShortName,
  kAbbreviation
};
// Labels for failure messages, one per Kind, in the enum's order. Adding a Kind without adding a
// label here would read past the end of the array.
constexpr const char* kKindNames[] = {"administrative suffix",
                                      "region in its own language",
                                      "city named like its region",
                                      "other name",
                                      "short name",
                                      "abbreviation"};
// One text of the second round, with its kind for the failure message and the expected
// coordinates. Accuracy is not checked for these.
struct Typed {
  Kind kind;
  const char* text;
  double latitude;
  double longitude;
};
// Each row must land within 25 km of its coordinates. Several rows reach the same place by
// different texts; for example, "Antioquia Department" and "Departamento de Antioquia" both expect
// 6.25, -75.56.
constexpr Typed kSecondRound[] = {
    {kAdministrativeSuffix, "Harare Province", -17.83, 31.05},
    {kAdministrativeSuffix, "Niigata Prefecture", 37.92, 139.04},
    {kAdministrativeSuffix, "Kingston Parish", 17.99, -76.79},
    {kAdministrativeSuffix, "Sofia City Province", 42.70, 23.32},
    {kAdministrativeSuffix, "Havana Province", 23.13, -82.38},
    {kAdministrativeSuffix, "Osaka Prefecture", 34.69, 135.50},
    {kAdministrativeSuffix, "Aichi Prefecture", 35.18, 136.91},
    {kAdministrativeSuffix, "Hokkaido Prefecture", 43.06, 141.35},
    {kAdministrativeSuffix, "Miyagi Prefecture", 38.27, 140.87},
    {kAdministrativeSuffix, "Kanagawa Prefecture", 35.44, 139.64},
    {kAdministrativeSuffix, "Córdoba Province, Argentina", -31.42, -64.18},
    {kAdministrativeSuffix, "Provincia de Mendoza", -32.89, -68.83},
    {kAdministrativeSuffix, "Western Cape Province", -33.92, 18.42},
    {kAdministrativeSuffix, "Gauteng Province", -26.20, 28.04},
    {kAdministrativeSuffix, "Novosibirsk Oblast", 55.03, 82.92},
    {kAdministrativeSuffix, "Sverdlovsk Oblast", 56.84, 60.61},
    {kAdministrativeSuffix, "Kharkiv Oblast", 49.99, 36.23},
    {kAdministrativeSuffix, "Oblast Odessa", 46.48, 30.73},
    {kAdministrativeSuffix, "Cairo Governorate", 30.04, 31.24},
    {kAdministrativeSuffix, "Alexandria Governorate", 31.20, 29.92},
    {kAdministrativeSuffix, "Baghdad Governorate", 33.31, 44.36},
    {kAdministrativeSuffix, "Tunis Governorate", 36.81, 10.18},
    {kAdministrativeSuffix, "Nairobi County", -1.29, 36.82},
    {kAdministrativeSuffix, "Mombasa County", -4.04, 39.67},
    {kAdministrativeSuffix, "County Cork", 51.90, -8.47},
    {kAdministrativeSuffix, "Bogotá Capital District", 4.61, -74.08},
    {kAdministrativeSuffix, "State of São Paulo", -23.55, -46.63},
    {kAdministrativeSuffix, "Jalisco State", 20.67, -103.35},
    {kAdministrativeSuffix, "Nuevo León State", 25.67, -100.31},
    {kAdministrativeSuffix, "Lagos State", 6.45, 3.39},
    {kAdministrativeSuffix, "Kano State", 12.00, 8.52},
    {kAdministrativeSuffix, "Punjab Province, Pakistan", 31.55, 74.34},
    {kAdministrativeSuffix, "Sindh Province", 24.86, 67.01},
    {kAdministrativeSuffix, "Bali Province", -8.65, 115.22},
    {kAdministrativeSuffix, "Île-de-France Region", 48.86, 2.35},
    {kAdministrativeSuffix, "Tokyo Prefecture", 35.69, 139.69},
    {kAdministrativeSuffix, "Busan Metropolitan City", 35.18, 129.08},
    {kAdministrativeSuffix, "Canton of Geneva", 46.20, 6.14},
    {kAdministrativeSuffix, "Canton of Zürich", 47.37, 8.54},
    {kAdministrativeSuffix, "Tyrol State", 47.27, 11.39},
    {kAdministrativeSuffix, "Stockholm County", 59.33, 18.07},
    {kAdministrativeSuffix, "Vilnius County", 54.69, 25.28},
    {kAdministrativeSuffix, "Harju County", 59.44, 24.75},
    {kAdministrativeSuffix, "Masovian Voivodeship", 52.23, 21.01},
    {kAdministrativeSuffix, "Lesser Poland Voivodeship", 50.06, 19.94},
    {kAdministrativeSuffix, "Attica Region", 37.98, 23.73},
    {kAdministrativeSuffix, "Dhaka Division", 23.81, 90.41},
    {kAdministrativeSuffix, "Chittagong Division", 22.34, 91.83},
    {kAdministrativeSuffix, "Riyadh Province", 24.71, 46.68},
    {kAdministrativeSuffix, "Tehran Province", 35.69, 51.39},
    {kAdministrativeSuffix, "Istanbul Province", 41.01, 28.98},
    {kAdministrativeSuffix, "Izmir Province", 38.42, 27.14},
    {kAdministrativeSuffix, "Antioquia Department", 6.25, -75.56},
    {kAdministrativeSuffix, "Departamento de Antioquia", 6.25, -75.56},
    {kAdministrativeSuffix, "Montevideo Department", -34.90, -56.16},
    {kAdministrativeSuffix, "Guatemala Department", 14.63, -90.51},
    {kAdministrativeSuffix, "Región de Valparaíso", -33.05, -71.62},
    {kLocalName, "Jawa Barat", -6.91, 107.61},
    {kLocalName, "Jawa Timur", -7.25, 112.75},
    {kLocalName, "Jawa Tengah", -6.97, 110.42},
    {kLocalName, "Sumatera Utara", 3.59, 98.67},
    {kLocalName, "Bayern", 48.14, 11.58},
    {kLocalName, "Nordrhein-Westfalen", 50.94, 6.96},
    {kLocalName, "Niedersachsen", 52.37, 9.74},
    {kLocalName, "Hessen", 50.11, 8.68},
    {kLocalName, "Toscana", 43.77, 11.25},
    {kLocalName, "Lombardia", 45.46, 9.19},
    {kLocalName, "Campania", 40.85, 14.27},
    {kLocalName, "Piemonte", 45.07, 7.69},
    {kLocalName, "Sicilia", 38.12, 13.36},
    {kLocalName, "Cataluña", 41.39, 2.17},
    {kLocalName, "Catalunya", 41.39, 2.17},
    {kLocalName, "Andalucía", 37.39, -5.98},
    {kLocalName, "Comunidad de Madrid", 40.42, -3.70},
    {kLocalName, "País Vasco", 43.26, -2.93},
    {kLocalName, "Vlaanderen", 51.22, 4.40},
    {kLocalName, "Noord-Holland", 52.37, 4.90},
    {kLocalName, "Zuid-Holland", 51.92, 4.48},
    {kLocalName, "Bretagne", 48.11, -1.68},
    {kLocalName, "Respublika Tatarstan", 55.79, 49.12},
    {kLocalName, "Wielkopolskie", 52.41, 16.93},
    {kLocalName, "Dolnośląskie", 51.11, 17.03},
    {kLocalName, "Pomorskie", 54.35, 18.65},
    {kLocalName, "Steiermark", 47.07, 15.44},
    {kLocalName, "Oberösterreich", 48.31, 14.29},
    {kLocalName, "Kärnten", 46.62, 14.31},
    {kLocalName, "Tessin", 46.01, 8.96},
    {kLocalName, "Provence-Alpes-Côte d'Azur", 43.30, 5.37},
    {kLocalName, "Hauts-de-France", 50.63, 3.06},
    {kLocalName, "Minas Gerais", -19.92, -43.94},
    {kLocalName, "Ciudad de México", 19.43, -99.13},
    {kLocalName, "Hlavní město Praha", 50.08, 14.44},
    {kLocalName, "Jihomoravský kraj", 49.20, 16.61},
    {kLocalName, "Hovedstaden", 55.68, 12.57},
    {kLocalName, "Uusimaa", 60.17, 24.94},
    {kLocalName, "Västra Götaland", 57.71, 11.97},
    {kLocalName, "Skåne", 55.60, 13.00},
    {kCityLikeItsRegion, "Buenos Aires, Buenos Aires", -34.61, -58.38},
    {kCityLikeItsRegion, "Salta, Salta", -24.79, -65.41},
    {kCityLikeItsRegion, "Mendoza, Mendoza", -32.89, -68.83},
    {kCityLikeItsRegion, "Córdoba, Córdoba", -31.42, -64.18},
    {kCityLikeItsRegion, "Tucumán, Tucumán", -26.82, -65.22},
    {kCityLikeItsRegion, "Puebla, Puebla", 19.04, -98.21},
    {kCityLikeItsRegion, "Oaxaca, Oaxaca", 17.07, -96.73},
    {kCityLikeItsRegion, "Zacatecas, Zacatecas", 22.77, -102.58},
    {kCityLikeItsRegion, "Durango, Durango", 24.02, -104.67},
    {kCityLikeItsRegion, "Chihuahua, Chihuahua", 28.64, -106.09},
    {kCityLikeItsRegion, "Aguascalientes, Aguascalientes", 21.88, -102.29},
    {kCityLikeItsRegion, "Tlaxcala, Tlaxcala", 19.32, -98.24},
    {kCityLikeItsRegion, "Niigata, Niigata", 37.92, 139.04},
    {kCityLikeItsRegion, "Osaka, Osaka", 34.69, 135.50},
    {kCityLikeItsRegion, "Sofia, Sofia", 42.70, 23.32},
    {kCityLikeItsRegion, "São Paulo, São Paulo", -23.55, -46.63},
    {kCityLikeItsRegion, "Rio de Janeiro, Rio de Janeiro", -22.91, -43.17},
    {kCityLikeItsRegion, "New York, New York", 40.71, -74.01},
    {kCityLikeItsRegion, "Bremen, Bremen", 53.08, 8.80},
    {kCityLikeItsRegion, "Salzburg, Salzburg", 47.80, 13.04},
    {kCityLikeItsRegion, "Tlaxcala", 19.32, -98.24},
    {kCityLikeItsRegion, "Colima", 19.24, -103.72},
    {kCityLikeItsRegion, "Campeche", 19.85, -90.53},
    {kCityLikeItsRegion, "Zug", 47.17, 8.52},
    {kOtherName, "Antwerp", 51.22, 4.40},
    {kOtherName, "Antwerpen", 51.22, 4.40},
    {kOtherName, "Anvers", 51.22, 4.40},
    {kOtherName, "Munich", 48.14, 11.58},
    {kOtherName, "Muenchen", 48.14, 11.58},
    {kOtherName, "Cologne", 50.94, 6.96},
    {kOtherName, "Köln", 50.94, 6.96},
    {kOtherName, "Bruxelles", 50.85, 4.35},
    {kOtherName, "Brussel", 50.85, 4.35},
    {kOtherName, "'s-Gravenhage", 52.08, 4.30},
    {kOtherName, "Lisboa", 38.72, -9.14},
    {kOtherName, "Warschau", 52.23, 21.01},
    {kOtherName, "Prag", 50.08, 14.44},
    {kOtherName, "Kopenhagen", 55.68, 12.57},
    {kOtherName, "Firenze", 43.77, 11.25},
    {kOtherName, "Mailand", 45.46, 9.19},
    {kOtherName, "Saragossa", 41.65, -0.89},
    {kOtherName, "Göteborg", 57.71, 11.97},
    {kOtherName, "Moskva", 55.76, 37.62},
    {kOtherName, "Москва", 55.76, 37.62},
    {kOtherName, "Київ", 50.45, 30.52},
    {kOtherName, "București", 44.43, 26.10},
    {kOtherName, "Αθήνα", 37.98, 23.73},
    {kOtherName, "Nürnberg", 49.45, 11.08},
    {kOtherName, "Aix-la-Chapelle", 50.78, 6.08},
    {kOtherName, "Leghorn", 43.55, 10.31},
    {kOtherName, "Mayence", 50.00, 8.27},
    {kOtherName, "Ratisbon", 49.02, 12.10},
    {kOtherName, "Pressburg", 48.15, 17.11},
    {kOtherName, "Lemberg", 49.84, 24.03},
    {kOtherName, "Danzig", 54.35, 18.65},
    {kOtherName, "Breslau", 51.11, 17.03},
    {kOtherName, "Königsberg", 54.71, 20.51},
    {kOtherName, "Tiflis", 41.69, 44.80},
    {kOtherName, "Brunswick, Germany", 52.27, 10.52},
    {kOtherName, "Dunkirk, France", 51.03, 2.38},
    {kOtherName, "Louvain", 50.88, 4.70},
    {kOtherName, "Gand", 51.05, 3.72},
    {kOtherName, "Bruges", 51.21, 3.22},
    {kOtherName, "Lüttich", 50.63, 5.57},
    {kOtherName, "Basle", 47.56, 7.59},
    {kOtherName, "Berne", 46.95, 7.45},
    {kOtherName, "Straßburg", 48.58, 7.75},
    {kOtherName, "Tokio", 35.69, 139.69},
    {kShortName, "Rio", -22.91, -43.17},
    {kShortName, "Sampa", -23.55, -46.63},
    {kShortName, "Philly", 39.95, -75.17},
    {kShortName, "Vegas", 36.17, -115.14},
    {kShortName, "Frisco, California", 37.77, -122.42},
    {kShortName, "Frisco, Texas", 33.15, -96.82},
    {kAbbreviation, "Ft. Worth", 32.75, -97.33},
    {kAbbreviation, "Ft Lauderdale", 26.12, -80.14},
    {kAbbreviation, "Ft. Myers", 26.64, -81.87},
    {kAbbreviation, "Ft. Collins", 40.59, -105.08},
    {kAbbreviation, "Ft. Wayne, IN", 41.08, -85.14},
    {kAbbreviation, "Ft. Smith, AR", 35.39, -94.40},
    {kAbbreviation, "Ft. McMurray", 56.73, -111.38},
    {kAbbreviation, "St. Petersburg", 59.94, 30.31},
    {kAbbreviation, "St. Louis", 38.63, -90.20},
    {kAbbreviation, "St. Paul, MN", 44.95, -93.09},
    {kAbbreviation, "St. John's, NL", 47.56, -52.71},
    {kAbbreviation, "St. Catharines", 43.16, -79.24},
    {kAbbreviation, "St. Gallen", 47.42, 9.37},
    {kAbbreviation, "St. Pölten", 48.20, 15.62},
    {kAbbreviation, "St.-Étienne", 45.43, 4.39},
    {kAbbreviation, "Mt. Vernon, NY", 40.91, -73.84},
    {kAbbreviation, "Mt. Pleasant, SC", 32.79, -79.86},
    {kAbbreviation, "Mt. Prospect, IL", 42.07, -87.94},
    {kAbbreviation, "Pt. Elizabeth", -33.96, 25.61},
    {kAbbreviation, "Pt. Harcourt", 4.82, 7.03},
    {kAbbreviation, "Pt. Moresby", -9.44, 147.18},
    {kAbbreviation, "Pt. Louis", -20.16, 57.50},
    {kAbbreviation, "Pt. Arthur, TX", 29.90, -93.93},
    {kAbbreviation, "Pt. St. Lucie", 27.29, -80.35},
    {kAbbreviation, "Pt. Said", 31.26, 32.30},
};

// Asks the gazetteer for every row of kSecondRound and checks only that an answer exists and lies
// within 25 km.
TEST(GazetteerTyped, SecondRoundTextsLandWithin25Km) {
  // A compile-time guard: removing rows until fewer than 100 are left stops the build rather than
  // quietly thinning the test.
  static_assert(std::size(kSecondRound) >= 100);
  for (const Typed& c : kSecondRound) {
    const auto answer = WorldGazetteer().Find(c.text);
    // The enum value is used directly as the array index to label the failing row.
    ASSERT_TRUE(answer.has_value()) << kKindNames[c.kind] << ": " << c.text;
    EXPECT_LT(DistanceKm(answer->latitude, answer->longitude, c.latitude, c.longitude), 25)
        << kKindNames[c.kind] << ": " << c.text << " gave " << CsvReply(answer);
  }
}

// Checks how Find chooses between a region and a town, and between a town's own name and another
// town's alternate name, including the accuracy of the answer.
TEST(GazetteerTyped, RegionsAnswerAsRegionsAndTownsBeforeOtherTownsAlternateNames) {
  // An unnamed local struct: these cases need no kind label, only the expected accuracy and place.
  const struct {
    const char* text;
    Accuracy accuracy;
    double latitude;
    double longitude;
  } cases[] = {
      {"Harare Province", Accuracy::kRegion, -17.83, 31.05},
      {"Province of Harare", Accuracy::kRegion, -17.83, 31.05},
      {"Provincia de Mendoza", Accuracy::kRegion, -32.89, -68.83},
      {"Jawa Barat, Indonesia", Accuracy::kRegion, -6.91, 107.61},
      {"Mombasa County", Accuracy::kRegion, -4.04, 39.67},  // the database's own region name
      // A city named like its region: the city, also where it does not lie in that region.
      {"Buenos Aires, Buenos Aires", Accuracy::kCity, -34.61, -58.38},
      {"Buenos Aires, Buenos Aires Province", Accuracy::kCity, -34.61, -58.38},
      {"Tlaxcala", Accuracy::kCity, 19.32, -98.24},
      {"Antwerp", Accuracy::kCity, 51.22, 4.40},
      // A region wins over a small town of its name elsewhere.
      {"Nevada", Accuracy::kRegion, 36.17, -115.14},
      {"Lombardia", Accuracy::kRegion, 45.46, 9.19},
      // A town's own name wins over another town's alternate name: Islamabad is an old name of
      // Chittagong, Zaragoza one of Tijuana, Valence the French name of Valencia, Frisco one of
      // San Francisco.
      {"Islamabad", Accuracy::kCity, 33.72, 73.04},
      {"Zaragoza", Accuracy::kCity, 41.65, -0.89},
      {"Valence", Accuracy::kCity, 44.93, 4.89},
      {"Frisco", Accuracy::kCity, 33.15, -96.82},
  };
  // Same pattern as the first test: assert an answer exists, then check accuracy and distance,
  // with the text in every message.
  for (const auto& c : cases) {
    const auto answer = WorldGazetteer().Find(c.text);
    ASSERT_TRUE(answer.has_value()) << c.text;
    // Accuracy is what shows a region answer from a town answer here. For example, "Nevada" must
    // be kRegion even though it lands on a town's coordinates.
    EXPECT_EQ(answer->accuracy, c.accuracy) << c.text;
    EXPECT_LT(DistanceKm(answer->latitude, answer->longitude, c.latitude, c.longitude), 25)
        << c.text << " gave " << CsvReply(answer);
  }
}

// Texts that match a database row word for word must return that row's exact coordinates, not
// nearby GeoNames ones.
TEST(GazetteerTyped, TheDatabasesOwnTextsKeepTheirCoordinates) {
  const struct {
    const char* text;
    // The whole reply as CsvReply writes it: first field, accuracy number, latitude, longitude,
    // separated by commas.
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

// Texts that name no place must give the reply "602,0,0,0", with zero accuracy and zero
// coordinates, rather than a guess.
TEST(GazetteerTyped, TextsThatNameNoPlaceStay602) {
  // The list covers empty and blank input, only commas, words of no place, a known town with an
  // unknown place after it ("Paris, Narnia"), digits, the bytes 0xFF 0xFE, and a valid town
  // followed by many repeated country parts.
  for (const char* text :
       {"", " ", ", , ", "ERROR City not present", "Narnia", "xyzzy plugh", "Paris, Narnia",
        "Springfield, Middle Earth", "12345", "-- N/A", "Unknownville IN", "\xFF\xFE",
        "Rome, Italy, Italy, Italy, Italy, Italy, "
        "Italy, Italy, Italy, Italy, Italy, Italy, Italy, Italy, Italy, Italy, "
        "Italy, Italy, Italy, Italy, Italy, Italy, Italy, Italy, Italy, Italy, "
        "Italy, Italy, Italy, Italy, Italy, Italy, Italy, Italy, Italy"}) {
    // CsvReply is given the empty optional directly, so this also checks how it formats a missing
    // answer.
    EXPECT_EQ(CsvReply(WorldGazetteer().Find(text)), "602,0,0,0") << text;
  }
}

// Walks the hand-made tables and checks that every entry leads somewhere, at the accuracy its kind
// needs.
TEST(GazetteerTyped, EveryHandMadeNameLeadsToItsPlace) {
  // Each town alias is compared against the town's own name, both looked up with the same country
  // code.
  for (const TownAlias& alias : TownAliases()) {
    // Pinning both lookups to the alias's country keeps a same-named town elsewhere from answering
    // either of them.
    const std::string country = ", " + std::string(alias.countryCode);
    const auto byAlias = WorldGazetteer().Find(std::string(alias.alias) + country);
    const auto byName = WorldGazetteer().Find(std::string(alias.name) + country);
    // Both answers must exist before either is dereferenced below.
    ASSERT_TRUE(byAlias && byName) << alias.alias;
    EXPECT_EQ(byAlias->accuracy, Accuracy::kCity) << alias.alias;
    // Equal whole replies mean the alias lands on exactly the same coordinates as the name, not
    // merely nearby.
    EXPECT_EQ(CsvReply(byAlias), CsvReply(byName)) << alias.alias;
  }
  // Every name of every region, behind a town that does not exist: the region answers.
  for (const RegionNames& region : RegionNameTable()) {
    // The names of one region are one string, separated by '|'.
    std::string_view names = region.names;
    while (!names.empty()) {
      // find returns npos when no '|' is left, and substr(0, npos) takes the rest, so the last
      // name needs no trailing separator.
      const std::string name(names.substr(0, names.find('|')));
      // Drops the name and its '|'. For "Bayern|Bavaria", the first pass takes "Bayern" and
      // removes 7 characters, leaving "Bavaria". The second pass takes "Bavaria", and min(7, 8)
      // removes 7, leaving the view empty and ending the loop. Without min, the last step would
      // ask for more characters than remain.
      names.remove_prefix(std::min(names.size(), name.size() + 1));
      const auto answer =
          WorldGazetteer().Find("Xyzzyville, " + name + ", " + std::string(region.countryCode));
      ASSERT_TRUE(answer) << name;
      EXPECT_EQ(answer->accuracy, Accuracy::kRegion) << name << " " << region.countryCode;
    }
  }
  // Every country alias alone, with nothing else in the text, must answer at country accuracy.
  for (const CountryAlias& alias : CountryAliases()) {
    const auto answer = WorldGazetteer().Find(alias.alias);
    ASSERT_TRUE(answer) << alias.alias;
    EXPECT_EQ(answer->accuracy, Accuracy::kCountry) << alias.alias;
  }
}

// PlaceNameKey folds case, accents and punctuation into one key, and shortens the common leading
// words. SplitPlaceWords keeps where each comma-separated part starts.
TEST(PlaceWords, FoldCaseAccentsAndPunctuationInEveryScript) {
  const struct {
    const char* text;
    // The key expected for the text: lower case, accents dropped, punctuation turned into single
    // spaces or removed, and the leading words Fort, Port, Point, Saint, Sainte, Sankt and Mount
    // shortened.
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
      {"Sankt Pölten", "st polten"},
      {"Mt. Vernon", "mt vernon"},
      {"", ""},
  };
  // Every pair is checked, with the input printed on a mismatch.
  for (const auto& c : cases) EXPECT_EQ(PlaceNameKey(c.text), c.key) << c.text;
  // The comma splits the text into two parts. "united" follows "ca" without a comma, so it does
  // not start a part of its own.
  const PlaceWords words = SplitPlaceWords("Mountain View, CA United States");
  // Words come back in keyed form, lower case, with the comma gone.
  EXPECT_EQ(words.words, (std::vector<std::string>{"mountain", "view", "ca", "united", "states"}));
  // partStarts runs parallel to words, one flag per word. It is true for "mountain", which opens
  // the first part, and for "ca", the first word after the comma.
  EXPECT_EQ(words.partStarts, (std::vector<bool>{true, false, true, false, false}));
}

// Reads the compiled-in town table through its callback and checks its size and one known row,
// Paris in France.
TEST(WorldTowns, TheCompiledInTableReadsWhole) {
  std::size_t towns = 0;
  std::optional<WorldTown> paris;
  // ForEachWorldTown calls the lambda once per town and returns whether the whole table was read.
  const bool whole = ForEachWorldTown([&](const WorldTown& town) {
    ++towns;
    // Matching both name and country code picks the French Paris and not a namesake town
    // elsewhere.
    if (town.name == "Paris" && town.countryCode == "FR") paris = town;
  });
  EXPECT_TRUE(whole);
  // A lower bound rather than an exact count, so the table can change size and still pass.
  EXPECT_GT(towns, 130000u);
  ASSERT_TRUE(paris);
  EXPECT_TRUE(paris->capital);
  EXPECT_EQ(paris->adminCode, "11");
  EXPECT_GT(paris->population, 2000000u);
  // A 1 km limit, much tighter than the geocoder tests, because this checks the table's own stored
  // coordinates for Paris.
  EXPECT_LT(DistanceKm(paris->latitude, paris->longitude, 48.8534, 2.3488), 1);
}

// Reads the compiled-in table of other names through a visitor with one callback per record kind.
// It counts each kind and looks for one known region row.
TEST(OtherNames, TheCompiledInTableReadsWhole) {
  std::size_t types = 0;
  std::size_t regions = 0;
  std::size_t towns = 0;
  bool bavaria = false;
  // Each callback is set before ForEachOtherName is called, and each captures the counters by
  // reference.
  OtherNamesVisitor visitor;
  visitor.regionType = [&](std::string_view) { ++types; };
  // The || keeps bavaria true once any region matched, and skips the search for later regions.
  visitor.region = [&](const RegionNames& region) {
    ++regions;
    bavaria = bavaria || (region.countryCode == "DE" && region.adminCode == "02" &&
                          std::string_view(region.names).find("Bayern") != std::string_view::npos);
  };
  visitor.town = [&](const TownNames&) { ++towns; };
  // True means the table was read to its end; the counts below then give lower bounds for each
  // record kind.
  EXPECT_TRUE(ForEachOtherName(visitor));
  EXPECT_GT(types, 100u);
  EXPECT_GT(regions, 3000u);
  EXPECT_GT(towns, 30000u);
  EXPECT_TRUE(bavaria);
}

}  // namespace
}  // namespace velmara::mapservice
