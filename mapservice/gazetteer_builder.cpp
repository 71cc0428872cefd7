// The gazetteer's build, step by step: countries, the GeoNames towns, the other names, the
// database's places, the regions the database's names mean, and each region's and country's
// answer.
#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/text_bytes.h"
#include "geoip/country_table.h"
#include "mapservice/gazetteer.h"
#include "mapservice/gazetteer_names.h"

namespace velmara::mapservice {

namespace {

constexpr std::string_view kPlaceSeparator = ", ";

// A database town and a GeoNames town of the same name in the same country are one town when
// they lie this close.
constexpr double kSameTownKm = 50;

// Room for the GeoNames towns and the other names up front: the gazetteer's memory never gives
// back what outgrown containers leave behind.
constexpr std::size_t kWorldTownsRoom = 140000;
constexpr std::size_t kTownAliasesRoom = 240000;
constexpr std::size_t kRegionNamesRoom = 110000;

// A database city's name without the district it may carry: "Munich (Moosach)" is in Munich.
std::string_view BaseCityName(std::string_view city) {
  const std::size_t open = city.find(" (");
  return open == std::string_view::npos ? city : city.substr(0, open);
}

double KmBetween(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kKmPerDegree = 111.2;
  const double dLat = lat1 - lat2;
  const double dLon = std::remainder(lon1 - lon2, 360.0) * std::cos((lat1 + lat2) / 2 * M_PI / 180);
  return kKmPerDegree * std::sqrt(dLat * dLat + dLon * dLon);
}

// Keeps, for each key, the place that covers the most addresses.
template <typename Index>
void OfferPlace(Index& index, const std::vector<std::uint64_t>& weights, std::string_view key,
                std::uint32_t place) {
  auto [it, inserted] = index.try_emplace(std::pmr::string(key, index.get_allocator()), place);
  if (!inserted && weights[place] > weights[it->second]) it->second = place;
}

// Visits each of the "|"-separated names.
template <typename Visit>
void ForEachName(std::string_view names, Visit&& visit) {
  while (!names.empty()) {
    const std::size_t bar = std::min(names.find('|'), names.size());
    visit(names.substr(0, bar));
    names.remove_prefix(std::min(bar + 1, names.size()));
  }
}

bool IsIsoCountryCode(std::string_view code) {
  return code.size() == 2 && code[0] >= 'A' && code[0] <= 'Z' && code[1] >= 'A' && code[1] <= 'Z' &&
         code != "AP" && code != "EU";
}

}  // namespace

void GazetteerBuilder::Add(std::string_view city, std::string_view region,
                           std::string_view countryName, double latitude, double longitude,
                           std::uint64_t addresses) {
  std::string key;
  key.reserve(city.size() + region.size() + countryName.size() + 2 * kPlaceSeparator.size());
  key.append(city)
      .append(kPlaceSeparator)
      .append(region)
      .append(kPlaceSeparator)
      .append(countryName);
  auto [it, inserted] =
      places_.try_emplace(std::move(key), Entry{latitude, longitude, addresses, 0,
                                                static_cast<std::uint32_t>(city.size()),
                                                static_cast<std::uint32_t>(region.size())});
  Entry& entry = it->second;
  if (!inserted && addresses > entry.bestRecordAddresses) {
    entry.latitude = latitude;
    entry.longitude = longitude;
    entry.bestRecordAddresses = addresses;
  }
  entry.totalAddresses += addresses;
}

// What the steps of one build share besides the gazetteer they fill.
class GazetteerAssembly {
 public:
  static constexpr std::uint32_t kNone = Gazetteer::kNone;

  GazetteerAssembly(Gazetteer& gazetteer, GazetteerBuilder& builder)
      : g_(gazetteer), builder_(builder) {}

  // The country table's entries keep their index as id; a database country that the table
  // lacks gets an id after them.
  void AddCountries() {
    for (std::uint32_t k = 1; k < kCountryCount; ++k) {
      std::string key = PlaceNameKey(kCountryNames[k]);
      countryIds_.try_emplace(key, k);
      g_.countryNames_.Add(key, k);
      if (IsIsoCountryCode(kCountryCodes[k])) {
        countryCodes_.emplace(std::string(kCountryCodes[k]), k);
        g_.countryNames_.Add(FoldCase(kCountryCodes[k]), k);
      }
    }
    nextCountry_ = kCountryCount;
  }

  void AddWorldTowns() {
    const std::size_t townsRoom = builder_.places_.size() + kWorldTownsRoom;
    g_.towns_.reserve(townsRoom);
    g_.townNames_.Reserve(townsRoom + builder_.places_.size());
    for (const CountryAlias& alias : CountryAliases()) {
      if (const std::uint32_t country = CountryOfCode(alias.countryCode); country != 0)
        g_.countryNames_.Add(PlaceNameKey(alias.alias), country);
    }
    ForEachWorldTown([&](const WorldTown& town) {
      const std::uint32_t country = CountryOfCode(town.countryCode);
      tableTowns_.push_back(country == 0 ? kNone : static_cast<std::uint32_t>(g_.towns_.size()));
      if (country == 0) return;  // a country the database cannot name
      g_.townNames_.Add(PlaceNameKey(town.name), static_cast<std::uint32_t>(g_.towns_.size()));
      g_.towns_.push_back({town.latitude, town.longitude, 0, town.population,
                           RegionFor(country, town.adminCode), country, town.capital});
    });
    worldTowns_ = g_.towns_.size();
  }

  // The table of other names: the words for kinds of regions, the regions' names in many
  // languages, and the towns' own regions and alternate names.
  void AddOtherNames() {
    g_.townAliases_.Reserve(kTownAliasesRoom);
    g_.regionNames_.Reserve(kRegionNamesRoom);
    g_.regionOtherNames_.Reserve(kRegionNamesRoom);
    OtherNamesVisitor visitor;
    visitor.regionType = [&](std::string_view words) {
      const std::string key = PlaceNameKey(words);
      if (key.empty()) return;
      const auto count = static_cast<std::uint32_t>(std::count(key.begin(), key.end(), ' ') + 1);
      g_.regionTypes_.try_emplace(std::pmr::string(key, g_.regionTypes_.get_allocator()), count);
    };
    visitor.region = [&](const RegionNames& region) { AddRegionNames(region); };
    visitor.town = [&](const TownNames& names) { AddTownNames(names); };
    ForEachOtherName(visitor);
  }

  // The hand-made region names and abbreviations, and town names GeoNames files otherwise: names
  // of their towns' own, not alternate names.
  void AddHandMadeNames() {
    for (const RegionNames& region : RegionNameTable()) AddRegionNames(region);
    for (const TownAlias& alias : TownAliases()) {
      const std::uint32_t country = CountryOfCode(alias.countryCode);
      if (country == 0) continue;
      std::uint32_t best = kNone;
      g_.townNames_.ForEach(PlaceNameKey(alias.name), [&](std::uint32_t town) {
        if (g_.towns_[town].country == country && (best == kNone || g_.TownBeats(town, best)))
          best = town;
      });
      if (best != kNone) g_.townNames_.Add(PlaceNameKey(alias.alias), best);
    }
  }

  // The database's places, by their exact text, and what typed names need of them.
  void AddDatabasePlaces() {
    auto& places = builder_.places_;
    databasePlaces_.reserve(places.size());
    g_.places_.reserve(places.size());
    weights_.reserve(places.size());
    g_.exact_.reserve(places.size());
    g_.folded_.reserve(places.size());
    g_.typed_.reserve(places.size());
    std::unordered_map<std::string, std::uint32_t> countryOfText;
    while (!places.empty()) {
      auto node = places.extract(places.begin());
      const GazetteerBuilder::Entry& entry = node.mapped();
      const std::string& key = node.key();
      const auto place = static_cast<std::uint32_t>(g_.places_.size());
      // A record without a city is only as precise as what it does name.
      Accuracy accuracy = Accuracy::kCity;
      if (entry.cityLength == 0)
        accuracy = entry.regionLength == 0 ? Accuracy::kCountry : Accuracy::kRegion;
      g_.places_.push_back({entry.latitude, entry.longitude, accuracy});
      weights_.push_back(entry.totalAddresses);

      const std::string_view text(key);
      const std::string_view city = text.substr(0, entry.cityLength);
      const std::string_view region =
          text.substr(entry.cityLength + kPlaceSeparator.size(), entry.regionLength);
      const std::string_view countryName =
          text.substr(entry.cityLength + entry.regionLength + 2 * kPlaceSeparator.size());
      auto [country, fresh] = countryOfText.try_emplace(std::string(countryName), 0);
      if (fresh) country->second = CountryFor(countryName);
      databasePlaces_.push_back({place, country->second, entry.totalAddresses, PlaceNameKey(city),
                                 PlaceNameKey(BaseCityName(city)), PlaceNameKey(region), kNone});

      OfferPlace(g_.folded_, weights_, FoldCase(key), place);
      // Only towns: a country or region typed alone answers with its capital or main town.
      if (accuracy == Accuracy::kCity) OfferPlace(g_.typed_, weights_, PlaceNameKey(key), place);
      g_.exact_.try_emplace(std::pmr::string(key, g_.exact_.get_allocator()), place);
    }
  }

  // The GeoNames town each database town is (of its name, in its country, nearest to it), and
  // the GeoNames region it lies in: the votes that tell what a database region name means.
  void FindGeoNamesTwins() {
    if (worldTowns_ == 0) return;
    for (DatabasePlace& known : databasePlaces_) {
      if (known.base.empty()) continue;
      known.twin = NearestNamesake(known, g_.townNames_);
      const bool ownName = known.twin != kNone;
      if (!ownName) known.twin = NearestNamesake(known, g_.townAliases_);
      if (ownName && !known.region.empty())
        ++votes_[RegionKey(known)][g_.towns_[known.twin].region];
    }
  }

  void AddDatabaseTowns() {
    g_.towns_.reserve(g_.towns_.size() + databasePlaces_.size());
    for (const DatabasePlace& known : databasePlaces_) {
      const Gazetteer::Place& at = g_.places_[known.place];
      const auto id = static_cast<std::uint32_t>(g_.towns_.size());
      g_.towns_.push_back({at.latitude, at.longitude, known.addresses, 0, DatabaseRegionFor(known),
                           known.country, false});
      // The region of its own its GeoNames twin lies in ("Antwerp" in the province of Antwerp).
      if (known.twin != kNone) g_.towns_.back().state = g_.towns_[known.twin].state;
      if (known.base != known.city) g_.townNames_.Add(known.base, id);
      g_.townNames_.Add(known.city, id);
    }
  }

  // The answer for a region is its most populous town (or the place covering the most
  // addresses), for a country its capital, else the same.
  void ChooseAnswers() {
    g_.regionBest_.assign(g_.regionCountry_.size(), kNone);
    g_.countryBest_.assign(nextCountry_, kNone);
    const auto offer = [&](std::uint32_t region, std::uint32_t town) {
      if (region == kNone) return;
      std::uint32_t& best = g_.regionBest_[region];
      if (best == kNone || g_.TownBeats(town, best)) best = town;
    };
    for (std::uint32_t town = 0; town < g_.towns_.size(); ++town) {
      const Gazetteer::Town& t = g_.towns_[town];
      offer(t.region, town);
      offer(t.state, town);
      if (t.country == 0) continue;
      std::uint32_t& best = g_.countryBest_[t.country];
      if (best == kNone || (t.capital && !g_.towns_[best].capital) ||
          (t.capital == g_.towns_[best].capital && g_.TownBeats(town, best)))
        best = town;
    }
  }

 private:
  struct DatabasePlace {
    std::uint32_t place;
    std::uint32_t country;
    std::uint64_t addresses;
    std::string city;  // name keys
    std::string base;
    std::string region;
    std::uint32_t twin = kNone;  // the GeoNames town it is
  };

  std::uint32_t NearestNamesake(const DatabasePlace& known,
                                const Gazetteer::NameIndex& names) const {
    const Gazetteer::Place& at = g_.places_[known.place];
    std::uint32_t nearest = kNone;
    double nearestKm = kSameTownKm;
    names.ForEach(known.base, [&](std::uint32_t town) {
      const Gazetteer::Town& t = g_.towns_[town];
      if (town >= worldTowns_ || t.country != known.country) return;
      const double km = KmBetween(at.latitude, at.longitude, t.latitude, t.longitude);
      if (km < nearestKm) {
        nearestKm = km;
        nearest = town;
      }
    });
    return nearest;
  }

  static std::string RegionKey(const DatabasePlace& known) {
    return std::to_string(known.country) + '\t' + known.region;
  }

  std::uint32_t CountryOfCode(std::string_view code) const {
    const auto it = countryCodes_.find(std::string(code));
    return it == countryCodes_.end() ? 0 : it->second;
  }

  std::uint32_t CountryFor(std::string_view name) {
    std::string key = PlaceNameKey(name);
    if (key.empty() || key == "n a") return 0;
    auto [it, inserted] = countryIds_.try_emplace(key, nextCountry_);
    if (inserted) {
      g_.countryNames_.Add(key, nextCountry_);
      ++nextCountry_;
    }
    return it->second;
  }

  // GeoNames' (country, admin code) pairs, the table's regions of their own ("~N") and the
  // database's region names ("\tNAME") as region ids.
  std::uint32_t RegionFor(std::uint32_t country, std::string_view code) {
    std::string key = std::to_string(country) + '\t' + std::string(code);
    auto [it, inserted] = regionIds_.try_emplace(
        std::move(key), static_cast<std::uint32_t>(g_.regionCountry_.size()));
    if (inserted) g_.regionCountry_.push_back(country);
    return it->second;
  }

  void AddRegionNames(const RegionNames& region) {
    const std::uint32_t country = CountryOfCode(region.countryCode);
    if (country == 0) return;
    const std::uint32_t id = RegionFor(country, region.adminCode);
    ForEachName(region.names, [&](std::string_view name) {
      const std::string key = PlaceNameKey(name);
      if (!g_.regionNames_.Holds(key, id)) g_.regionNames_.Add(key, id);
    });
    ForEachName(region.otherNames, [&](std::string_view name) {
      const std::string key = PlaceNameKey(name);
      if (!g_.regionNames_.Holds(key, id) && !g_.regionOtherNames_.Holds(key, id))
        g_.regionOtherNames_.Add(key, id);
    });
  }

  void AddTownNames(const TownNames& names) {
    if (names.town >= tableTowns_.size() || tableTowns_[names.town] == kNone) return;
    const std::uint32_t town = tableTowns_[names.town];
    if (!names.ownRegion.empty())
      g_.towns_[town].state = RegionFor(g_.towns_[town].country, names.ownRegion);
    ForEachName(names.aliases, [&](std::string_view alias) {
      const std::string key = PlaceNameKey(alias);
      if (!g_.townNames_.Holds(key, town) && !g_.townAliases_.Holds(key, town))
        g_.townAliases_.Add(key, town);
    });
  }

  // The region a database region name means: the region of the same country the tables give
  // that name (with or without its word for the kind of region); else the GeoNames region in
  // which most of its towns lie, when at least half of them do; else a region of its own.
  std::uint32_t DatabaseRegionFor(const DatabasePlace& known) {
    if (known.region.empty()) return kNone;
    const std::string key = RegionKey(known);
    if (const auto it = databaseRegions_.find(key); it != databaseRegions_.end()) return it->second;
    std::uint32_t id = TableRegionNamed(known.region, known.country);
    for (const std::string& form : g_.WithoutRegionTypes(known.region)) {
      if (id == kNone) id = TableRegionNamed(form, known.country);
    }
    if (id == kNone) {
      id = VotedRegion(key);
      if (id == kNone) id = RegionFor(known.country, "\t" + known.region);
      g_.regionNames_.Add(known.region, id);
    }
    databaseRegions_.emplace(key, id);
    return id;
  }

  std::uint32_t TableRegionNamed(const std::string& name, std::uint32_t country) const {
    std::uint32_t id = kNone;
    const auto take = [&](std::uint32_t region) {
      if (id == kNone && g_.regionCountry_[region] == country) id = region;
    };
    g_.regionNames_.ForEach(name, take);
    g_.regionOtherNames_.ForEach(name, take);
    return id;
  }

  std::uint32_t VotedRegion(const std::string& key) const {
    const auto it = votes_.find(key);
    if (it == votes_.end()) return kNone;
    std::uint32_t total = 0;
    std::pair<std::uint32_t, std::uint32_t> top{kNone, 0};
    for (const auto& [region, count] : it->second) {
      total += count;
      if (count > top.second || (count == top.second && region < top.first)) top = {region, count};
    }
    return 2 * top.second >= total ? top.first : kNone;
  }

  Gazetteer& g_;
  GazetteerBuilder& builder_;
  std::unordered_map<std::string, std::uint32_t> countryIds_;
  std::unordered_map<std::string, std::uint32_t> countryCodes_;
  std::uint32_t nextCountry_ = 0;
  std::unordered_map<std::string, std::uint32_t> regionIds_;
  std::vector<std::uint32_t> tableTowns_;  // the towns table's order -> town id, or kNone
  std::size_t worldTowns_ = 0;
  std::vector<DatabasePlace> databasePlaces_;
  std::vector<std::uint64_t> weights_;
  std::unordered_map<std::string, std::unordered_map<std::uint32_t, std::uint32_t>> votes_;
  std::unordered_map<std::string, std::uint32_t> databaseRegions_;
};

Gazetteer GazetteerBuilder::Build() && {
  Gazetteer gazetteer;
  GazetteerAssembly assembly(gazetteer, *this);
  assembly.AddCountries();
  if (worldNames_) {
    assembly.AddWorldTowns();
    assembly.AddOtherNames();
    assembly.AddHandMadeNames();
  }
  assembly.AddDatabasePlaces();
  assembly.FindGeoNamesTwins();
  assembly.AddDatabaseTowns();
  assembly.ChooseAnswers();
  return gazetteer;
}

}  // namespace velmara::mapservice
