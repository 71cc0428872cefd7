// The geocoder's gazetteer: every place of the city database by its place text
// ("City, Region, CountryName", as the locate command builds it), with coordinates, and the
// fallbacks for texts it does not hold exactly (any case, then region and country, then country).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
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
  Gazetteer(Gazetteer&&) = default;
  Gazetteer& operator=(Gazetteer&&) = delete;  // its containers live in its own memory

  // The exact place text first, then the same text in any case (ASCII letters), then the same
  // words (see PlaceWords): the database's own places with their own coordinates. Then the text as
  // people type it (see PlaceWords: any case, accents folded, extra spaces, commas or none): a
  // country alone; a town alone or with its region (name, local name or abbreviation, with or
  // without a word for its kind, "Province", "Oblast'") and country, the most populous that fits,
  // a town's own names before GeoNames' alternate names ("Antwerp", "Rio") unless a town of
  // kNameOverAlias people bears the name; a region of the same name wins over a town that does
  // not lie in it, unless the town has kTownOverRegion people and was found by a name of its own;
  // a region named like the town stands for the town's own ("Buenos Aires, Buenos Aires");
  // the longest tail of the text that names a region (with its country, if given); a town named
  // with its country whatever stands between; the longest tail that names a country. nullopt for a
  // text that names no known place.
  std::optional<GeocodeAnswer> Find(std::string_view placeText) const;

  static constexpr std::uint32_t kTownOverRegion = 100000;
  static constexpr std::uint32_t kNameOverAlias = 50000;

  std::size_t placeCount() const { return places_.size(); }
  // Places found by typed names: the database's places and, with world names, GeoNames towns.
  std::size_t townCount() const { return towns_.size(); }

 private:
  friend class GazetteerAssembly;
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  // Texts looked up by std::string_view without a copy.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  using TextIndex =
      std::pmr::unordered_map<std::pmr::string, std::uint32_t, TextHash, std::equal_to<>>;
  struct Place {
    double latitude;
    double longitude;
    Accuracy accuracy;
  };
  // A place that typed names find: a GeoNames town or one of the database's places.
  struct Town {
    double latitude;
    double longitude;
    std::uint64_t addresses;  // database addresses that lead there (0 for GeoNames towns)
    std::uint32_t population;
    std::uint32_t region;  // kNone: none
    std::uint32_t country;
    bool capital;
    std::uint32_t state = kNone;  // a region of its own it lies in, beside its GeoNames region
  };
  // Many items under one name, as a chain of postings.
  class NameIndex {
   public:
    explicit NameIndex(std::pmr::memory_resource* memory) : heads_(memory), postings_(memory) {}
    void Add(std::string_view key, std::uint32_t item);
    void Reserve(std::size_t names) {
      heads_.reserve(names);
      postings_.reserve(names);
    }
    template <typename Visit>
    void ForEach(const std::string& key, Visit&& visit) const {
      const auto it = heads_.find(std::string_view(key));
      for (std::uint32_t at = it == heads_.end() ? kNone : it->second; at != kNone;
           at = postings_[at].next)
        visit(postings_[at].item);
    }
    bool Holds(const std::string& key, std::uint32_t item) const;

   private:
    struct Posting {
      std::uint32_t item;
      std::uint32_t next;
    };
    TextIndex heads_;
    std::pmr::vector<Posting> postings_;
  };
  class Query;

  GeocodeAnswer AnswerFor(std::uint32_t place, Accuracy accuracy) const;
  GeocodeAnswer TownAnswer(std::uint32_t town, Accuracy accuracy) const;
  bool TownBeats(std::uint32_t a, std::uint32_t b) const;
  bool InRegion(std::uint32_t town, std::uint32_t region) const {
    return towns_[town].region == region || towns_[town].state == region;
  }
  // The region name `key` without the words for kinds of regions before or after it ("harare
  // province", "provincia de buenos aires", "oblast kyiv"), one word or phrase less at each step.
  std::vector<std::string> WithoutRegionTypes(const std::string& key) const;
  std::optional<GeocodeAnswer> FindTyped(std::string_view placeText) const;
  std::optional<GeocodeAnswer> CountryAlone(const Query& query) const;
  std::optional<GeocodeAnswer> TownOrRegion(const Query& query) const;
  std::optional<GeocodeAnswer> TownBeforeItsRegionOrCountry(const Query& query) const;
  std::optional<GeocodeAnswer> CountryAtTheEnd(const Query& query) const;
  std::uint32_t BestTown(const Query& query, const NameIndex& names) const;
  std::uint32_t RegionFrom(const Query& query, std::size_t from, bool otherNames) const;
  std::uint32_t TownBeforeTail(const Query& query, const NameIndex& names,
                               std::uint32_t tailRegion) const;

  // All of a gazetteer's memory, in a few large blocks given back whole when it goes: the
  // millions of small pieces of one gazetteer do not end up spread among those of the next, so
  // memory stays flat over rebuilds.
  std::unique_ptr<std::pmr::monotonic_buffer_resource> memory_ =
      std::make_unique<std::pmr::monotonic_buffer_resource>(std::size_t{1} << 20);
  std::pmr::vector<Place> places_{memory_.get()};
  TextIndex exact_{memory_.get()};
  TextIndex folded_{memory_.get()};  // place text in lower case
  TextIndex typed_{memory_.get()};   // a town's text as PlaceNameKey gives it
  std::pmr::vector<Town> towns_{memory_.get()};
  std::pmr::vector<std::uint32_t> regionCountry_{memory_.get()};  // region id -> country id
  std::pmr::vector<std::uint32_t> regionBest_{memory_.get()};   // region id -> its answer or kNone
  std::pmr::vector<std::uint32_t> countryBest_{memory_.get()};  // country -> its answer or kNone
  NameIndex townNames_{memory_.get()};
  NameIndex townAliases_{memory_.get()};  // GeoNames' alternate names of towns
  NameIndex regionNames_{memory_.get()};
  NameIndex regionOtherNames_{memory_.get()};  // in other languages, former names
  NameIndex countryNames_{memory_.get()};
  TextIndex regionTypes_{memory_.get()};  // words for kinds of regions -> their word count
};

// Collects the database's records and builds the gazetteer. A place's coordinates are those of
// its record that covers the most addresses; a region's and a country's are those of their
// place that covers the most addresses (as a rule the main city), so an answer always lies
// on land. With world names, the GeoNames towns and the other names join in: a region's answer is
// then its most populous town, a country's its capital, and the database's region names are
// learnt for the GeoNames regions their towns lie in.
class GazetteerBuilder {
 public:
  void Add(std::string_view city, std::string_view region, std::string_view countryName,
           double latitude, double longitude, std::uint64_t addresses);
  // Adds the GeoNames towns, the table of other names and the hand-made town, region and
  // country names.
  void AddWorldNames() { worldNames_ = true; }
  Gazetteer Build() &&;

 private:
  friend class GazetteerAssembly;
  struct Entry {
    double latitude;
    double longitude;
    std::uint64_t bestRecordAddresses;
    std::uint64_t totalAddresses;
    std::uint32_t cityLength;
    std::uint32_t regionLength;
  };
  std::unordered_map<std::string, Entry> places_;
  bool worldNames_ = false;
};

// A coordinate with at most six decimals, no trailing zeros and always "." ("41.9", "-0.0931").
std::string FormatCoordinate(double degrees);
// "200,ACC,LAT,LNG" or, for no answer, "602,0,0,0".
std::string CsvReply(const std::optional<GeocodeAnswer>& answer);

}  // namespace velmara::mapservice
