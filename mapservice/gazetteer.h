// The geocoder's gazetteer: every place of the city database by its place text
// ("City, Region, CountryName", as the locate command builds it), with coordinates, and the
// fallbacks for texts it does not hold exactly (any case, then region and country, then country).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmara::mapservice {

// How precise an answer is, in the geocoder's own numbers.
enum class Accuracy : int { kCountry = 1, kRegion = 2, kCity = 4 };

struct GeocodeAnswer {
  Accuracy accuracy;
  double latitude;
  double longitude;
};

class Gazetteer {
 public:
  // A gazetteer that knows no place (there is no database yet).
  Gazetteer() = default;

  // The exact place text first, then the same text in any case (ASCII letters), then the
  // longest ", "-separated tail of the text that names a region and its country, then a tail
  // that names a country alone. nullopt for a place it does not know.
  std::optional<GeocodeAnswer> Find(std::string_view placeText) const;

  std::size_t placeCount() const { return places_.size(); }

 private:
  friend class GazetteerBuilder;
  struct Place {
    double latitude;
    double longitude;
    Accuracy accuracy;
  };
  GeocodeAnswer AnswerFor(std::uint32_t place, Accuracy accuracy) const;

  std::vector<Place> places_;
  std::unordered_map<std::string, std::uint32_t> exact_;
  std::unordered_map<std::string, std::uint32_t> folded_;     // place text in lower case
  std::unordered_map<std::string, std::uint32_t> regions_;    // "region, country" in lower case
  std::unordered_map<std::string, std::uint32_t> countries_;  // country name in lower case
};

// Collects the database's records and builds the gazetteer. A place's coordinates are those of
// its record that covers the most addresses; a region's and a country's are those of their
// place that covers the most addresses (as a rule the main city), so an answer always lies
// on land.
class GazetteerBuilder {
 public:
  void Add(std::string_view city, std::string_view region, std::string_view countryName,
           double latitude, double longitude, std::uint64_t addresses);
  Gazetteer Build() &&;

 private:
  struct Entry {
    double latitude;
    double longitude;
    std::uint64_t bestRecordAddresses;
    std::uint64_t totalAddresses;
    std::uint32_t cityLength;
    std::uint32_t regionLength;
  };
  std::unordered_map<std::string, Entry> places_;
};

// A coordinate with at most six decimals, no trailing zeros and always "." ("41.9", "-0.0931").
std::string FormatCoordinate(double degrees);
// "200,ACC,LAT,LNG" or, for no answer, "602,0,0,0".
std::string CsvReply(const std::optional<GeocodeAnswer>& answer);

}  // namespace velmara::mapservice
