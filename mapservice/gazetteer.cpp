#include "mapservice/gazetteer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "common/text_bytes.h"
#include "geoip/country_table.h"
#include "mapservice/gazetteer_names.h"

namespace velmara::mapservice {

namespace {

constexpr std::string_view kSeparator = ", ";

// Keeps, for each key, the place that covers the most addresses.
template <typename Index>
void Offer(Index& index, std::vector<std::uint64_t>& weights, std::string_view key,
           std::uint32_t place) {
  auto [it, inserted] = index.try_emplace(std::pmr::string(key, index.get_allocator()), place);
  if (!inserted && weights[place] > weights[it->second]) it->second = place;
}

}  // namespace

std::string FormatCoordinate(double degrees) {
  if (!std::isfinite(degrees)) return "0";
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, degrees, std::chars_format::fixed, 6);
  std::string text(buffer, result.ptr);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  if (text == "-0") text = "0";
  return text;
}

std::string CsvReply(const std::optional<GeocodeAnswer>& answer) {
  if (!answer) return "602,0,0,0";
  return "200," + std::to_string(static_cast<int>(answer->accuracy)) + "," +
         FormatCoordinate(answer->latitude) + "," + FormatCoordinate(answer->longitude);
}

void GazetteerBuilder::Add(std::string_view city, std::string_view region,
                           std::string_view countryName, double latitude, double longitude,
                           std::uint64_t addresses) {
  std::string key;
  key.reserve(city.size() + region.size() + countryName.size() + 2 * kSeparator.size());
  key.append(city).append(kSeparator).append(region).append(kSeparator).append(countryName);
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

void Gazetteer::NameIndex::Add(std::string_view key, std::uint32_t item) {
  if (key.empty()) return;
  const auto at = static_cast<std::uint32_t>(postings_.size());
  auto [it, inserted] = heads_.try_emplace(std::pmr::string(key, heads_.get_allocator()), at);
  postings_.push_back({item, inserted ? kNone : it->second});
  it->second = at;
}

bool Gazetteer::NameIndex::Holds(const std::string& key, std::uint32_t item) const {
  bool held = false;
  ForEach(key, [&](std::uint32_t found) { held = held || found == item; });
  return held;
}

namespace {

// A database city's name without the district it may carry: "Munich (Moosach)" is in Munich.
std::string_view BaseCityName(std::string_view city) {
  const std::size_t open = city.find(" (");
  return open == std::string_view::npos ? city : city.substr(0, open);
}

double DistanceKm(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kKmPerDegree = 111.2;
  const double dLat = lat1 - lat2;
  const double dLon = std::remainder(lon1 - lon2, 360.0) * std::cos((lat1 + lat2) / 2 * M_PI / 180);
  return kKmPerDegree * std::sqrt(dLat * dLat + dLon * dLon);
}

// A database town and a GeoNames town of the same name in the same country are one town when
// they lie this close.
constexpr double kSameTownKm = 50;

}  // namespace

Gazetteer GazetteerBuilder::Build() && {
  Gazetteer gazetteer;
  constexpr std::uint32_t kNone = Gazetteer::kNone;

  // Countries: the country table's entries keep their index as id; a database country that
  // the table lacks gets an id after them.
  std::unordered_map<std::string, std::uint32_t> countryIds;
  std::unordered_map<std::string, std::uint32_t> countryCodes;
  for (std::uint32_t k = 1; k < kCountryCount; ++k) {
    std::string key = PlaceNameKey(kCountryNames[k]);
    countryIds.try_emplace(key, k);
    gazetteer.countryNames_.Add(std::move(key), k);
    const std::string_view code = kCountryCodes[k];
    const bool iso = code.size() == 2 && code[0] >= 'A' && code[0] <= 'Z' && code[1] >= 'A' &&
                     code[1] <= 'Z' && code != "AP" && code != "EU";
    if (iso) {
      countryCodes.emplace(std::string(code), k);
      gazetteer.countryNames_.Add(FoldCase(code), k);
    }
  }
  std::uint32_t nextCountry = kCountryCount;
  const auto countryFor = [&](std::string_view name) {
    std::string key = PlaceNameKey(name);
    if (key.empty() || key == "n a") return std::uint32_t{0};
    auto [it, inserted] = countryIds.try_emplace(key, nextCountry);
    if (inserted) {
      gazetteer.countryNames_.Add(std::move(key), nextCountry);
      ++nextCountry;
    }
    return it->second;
  };

  // Regions: GeoNames' (country, admin code) pairs, and the database's region names.
  std::unordered_map<std::string, std::uint32_t> regionIds;
  const auto regionFor = [&](std::uint32_t country, std::string_view code) {
    std::string key = std::to_string(country) + '\t' + std::string(code);
    auto [it, inserted] = regionIds.try_emplace(
        std::move(key), static_cast<std::uint32_t>(gazetteer.regionCountry_.size()));
    if (inserted) gazetteer.regionCountry_.push_back(country);
    return it->second;
  };

  // Room for everything up front: the gazetteer's memory never gives back what outgrown
  // containers leave behind.
  constexpr std::size_t kWorldTownsRoom = 140000;
  const std::size_t townsRoom = places_.size() + (worldNames_ ? kWorldTownsRoom : 0);
  gazetteer.towns_.reserve(townsRoom);
  gazetteer.townNames_.Reserve(townsRoom + places_.size());
  std::size_t worldTowns = 0;
  if (worldNames_) {
    for (const CountryAlias& alias : CountryAliases()) {
      if (const auto it = countryCodes.find(std::string(alias.countryCode));
          it != countryCodes.end())
        gazetteer.countryNames_.Add(PlaceNameKey(alias.alias), it->second);
    }
    ForEachWorldTown([&](const WorldTown& town) {
      const auto country = countryCodes.find(std::string(town.countryCode));
      if (country == countryCodes.end()) return;  // a country the database cannot name
      const auto id = static_cast<std::uint32_t>(gazetteer.towns_.size());
      gazetteer.towns_.push_back({town.latitude, town.longitude, 0, town.population,
                                  regionFor(country->second, town.adminCode), country->second,
                                  town.capital});
      gazetteer.townNames_.Add(PlaceNameKey(town.name), id);
    });
    worldTowns = gazetteer.towns_.size();
    for (const RegionNames& region : RegionNameTable()) {
      const auto country = countryCodes.find(std::string(region.countryCode));
      if (country == countryCodes.end()) continue;
      const std::uint32_t id = regionFor(country->second, region.adminCode);
      std::string_view names = region.names;
      while (!names.empty()) {
        const std::size_t bar = std::min(names.find('|'), names.size());
        gazetteer.regionNames_.Add(PlaceNameKey(names.substr(0, bar)), id);
        names.remove_prefix(std::min(bar + 1, names.size()));
      }
    }
    for (const TownAlias& alias : TownAliases()) {
      const auto country = countryCodes.find(std::string(alias.countryCode));
      if (country == countryCodes.end()) continue;
      std::uint32_t best = kNone;
      gazetteer.townNames_.ForEach(PlaceNameKey(alias.name), [&](std::uint32_t town) {
        if (gazetteer.towns_[town].country == country->second &&
            (best == kNone || gazetteer.TownBeats(town, best)))
          best = town;
      });
      if (best != kNone) gazetteer.townNames_.Add(PlaceNameKey(alias.alias), best);
    }
  }

  // The database's places, by their exact text, and what typed names need of them.
  struct DatabasePlace {
    std::uint32_t place;
    std::uint32_t country;
    std::uint64_t addresses;
    std::string city;  // name keys
    std::string base;
    std::string region;
  };
  std::vector<DatabasePlace> databasePlaces;
  databasePlaces.reserve(places_.size());
  std::vector<std::uint64_t> weights;
  gazetteer.places_.reserve(places_.size());
  weights.reserve(places_.size());
  gazetteer.exact_.reserve(places_.size());
  gazetteer.folded_.reserve(places_.size());
  gazetteer.typed_.reserve(places_.size());
  std::unordered_map<std::string, std::uint32_t> countryOfText;
  while (!places_.empty()) {
    auto node = places_.extract(places_.begin());
    const Entry& entry = node.mapped();
    const std::string& key = node.key();
    const auto place = static_cast<std::uint32_t>(gazetteer.places_.size());
    // A record without a city is only as precise as what it does name.
    Accuracy accuracy = Accuracy::kCity;
    if (entry.cityLength == 0)
      accuracy = entry.regionLength == 0 ? Accuracy::kCountry : Accuracy::kRegion;
    gazetteer.places_.push_back({entry.latitude, entry.longitude, accuracy});
    weights.push_back(entry.totalAddresses);

    const std::string_view text(key);
    const std::string_view city = text.substr(0, entry.cityLength);
    const std::string_view region =
        text.substr(entry.cityLength + kSeparator.size(), entry.regionLength);
    const std::string_view countryName =
        text.substr(entry.cityLength + entry.regionLength + 2 * kSeparator.size());
    auto [country, fresh] = countryOfText.try_emplace(std::string(countryName), 0);
    if (fresh) country->second = countryFor(countryName);
    databasePlaces.push_back({place, country->second, entry.totalAddresses, PlaceNameKey(city),
                              PlaceNameKey(BaseCityName(city)), PlaceNameKey(region)});

    Offer(gazetteer.folded_, weights, FoldCase(key), place);
    // Only towns: a country or region typed alone answers with its capital or main town.
    if (accuracy == Accuracy::kCity) Offer(gazetteer.typed_, weights, PlaceNameKey(key), place);
    gazetteer.exact_.try_emplace(std::pmr::string(key, gazetteer.exact_.get_allocator()), place);
  }

  // The database's region names: a name that the tables give a region of the same country
  // means that region; else the GeoNames region in which most of its towns lie, when at least
  // half of them do; else a region of its own.
  std::unordered_map<std::string, std::unordered_map<std::uint32_t, std::uint32_t>> votes;
  if (worldTowns > 0) {
    for (const DatabasePlace& known : databasePlaces) {
      if (known.base.empty() || known.region.empty()) continue;
      const Gazetteer::Place& at = gazetteer.places_[known.place];
      std::uint32_t nearest = kNone;
      double nearestKm = kSameTownKm;
      gazetteer.townNames_.ForEach(known.base, [&](std::uint32_t town) {
        const Gazetteer::Town& t = gazetteer.towns_[town];
        if (town >= worldTowns || t.country != known.country) return;
        const double km = DistanceKm(at.latitude, at.longitude, t.latitude, t.longitude);
        if (km < nearestKm) {
          nearestKm = km;
          nearest = town;
        }
      });
      if (nearest != kNone)
        ++votes[std::to_string(known.country) + '\t' + known.region]
               [gazetteer.towns_[nearest].region];
    }
  }
  std::unordered_map<std::string, std::uint32_t> databaseRegions;
  const auto databaseRegionFor = [&](const DatabasePlace& known) {
    if (known.region.empty()) return kNone;
    const std::string key = std::to_string(known.country) + '\t' + known.region;
    if (const auto it = databaseRegions.find(key); it != databaseRegions.end()) return it->second;
    std::uint32_t id = kNone;
    gazetteer.regionNames_.ForEach(known.region, [&](std::uint32_t region) {
      if (gazetteer.regionCountry_[region] == known.country) id = region;
    });
    if (id == kNone) {
      if (const auto it = votes.find(key); it != votes.end()) {
        std::uint32_t total = 0;
        std::pair<std::uint32_t, std::uint32_t> top{kNone, 0};
        for (const auto& [region, count] : it->second) {
          total += count;
          if (count > top.second || (count == top.second && region < top.first))
            top = {region, count};
        }
        if (2 * top.second >= total) id = top.first;
      }
      if (id == kNone) id = regionFor(known.country, "\t" + known.region);
      gazetteer.regionNames_.Add(known.region, id);
    }
    databaseRegions.emplace(key, id);
    return id;
  };
  gazetteer.towns_.reserve(gazetteer.towns_.size() + databasePlaces.size());
  for (const DatabasePlace& known : databasePlaces) {
    const Gazetteer::Place& at = gazetteer.places_[known.place];
    const auto id = static_cast<std::uint32_t>(gazetteer.towns_.size());
    gazetteer.towns_.push_back({at.latitude, at.longitude, known.addresses, 0,
                                databaseRegionFor(known), known.country, false});
    if (known.base != known.city) gazetteer.townNames_.Add(known.base, id);
    gazetteer.townNames_.Add(known.city, id);
  }

  // The answer for a region is its most populous town (or the place covering the most
  // addresses), for a country its capital, else the same.
  gazetteer.regionBest_.assign(gazetteer.regionCountry_.size(), kNone);
  gazetteer.countryBest_.assign(nextCountry, kNone);
  for (std::uint32_t town = 0; town < gazetteer.towns_.size(); ++town) {
    const Gazetteer::Town& t = gazetteer.towns_[town];
    if (t.region != kNone) {
      std::uint32_t& best = gazetteer.regionBest_[t.region];
      if (best == kNone || gazetteer.TownBeats(town, best)) best = town;
    }
    if (t.country == 0) continue;
    std::uint32_t& best = gazetteer.countryBest_[t.country];
    if (best == kNone || (t.capital && !gazetteer.towns_[best].capital) ||
        (t.capital == gazetteer.towns_[best].capital && gazetteer.TownBeats(town, best)))
      best = town;
  }
  return gazetteer;
}

GeocodeAnswer Gazetteer::AnswerFor(std::uint32_t place, Accuracy accuracy) const {
  return {accuracy, places_[place].latitude, places_[place].longitude};
}

GeocodeAnswer Gazetteer::TownAnswer(std::uint32_t town, Accuracy accuracy) const {
  return {accuracy, towns_[town].latitude, towns_[town].longitude};
}

bool Gazetteer::TownBeats(std::uint32_t a, std::uint32_t b) const {
  const Town& x = towns_[a];
  const Town& y = towns_[b];
  if (x.population != y.population) return x.population > y.population;
  return x.addresses > y.addresses;
}

// The words of a typed text and, for every run of up to kMaxNameWords of them, the countries
// and regions it names.
class Gazetteer::Query {
 public:
  static constexpr std::size_t kMaxNameWords = 8;
  static constexpr std::size_t kMaxWords = 32;

  Query(const Gazetteer& gazetteer, std::string_view text)
      : gazetteer_(gazetteer), split_(SplitPlaceWords(text)) {
    const std::size_t n = size();
    if (n > kMaxWords) return;
    spans_.resize(n * kMaxNameWords);
    for (std::size_t from = 0; from < n; ++from) {
      std::string key;
      for (std::size_t to = from + 1; to <= n && to - from <= kMaxNameWords; ++to) {
        if (!key.empty()) key += ' ';
        key += split_.words[to - 1];
        Span& span = spans_[from * kMaxNameWords + (to - from - 1)];
        span.key = key;
        gazetteer_.countryNames_.ForEach(key,
                                         [&](std::uint32_t c) { span.countries.push_back(c); });
        gazetteer_.regionNames_.ForEach(key, [&](std::uint32_t r) { span.regions.push_back(r); });
      }
    }
  }

  std::size_t size() const { return split_.words.size(); }
  bool usable() const { return size() > 0 && size() <= kMaxWords; }
  struct Span {
    std::string key;
    std::vector<std::uint32_t> countries;
    std::vector<std::uint32_t> regions;
  };
  // Words [from, to), or nullptr when the run is too long to name anything.
  const Span* At(std::size_t from, std::size_t to) const {
    if (to <= from || to - from > kMaxNameWords || to > size()) return nullptr;
    return &spans_[from * kMaxNameWords + (to - from - 1)];
  }
  // In the fallbacks a tail must open a comma-separated part to be read as a short code: "in"
  // or "de" inside a name is a word, not India or Germany.
  bool MayStartTail(std::size_t from, std::size_t to) const {
    return split_.partStarts[from] || At(from, to)->key.size() > 3;
  }

  // Whether words [from, size()) are all names of `country` or of `region`, one after another.
  bool QualifiersFit(std::size_t from, std::uint32_t country, std::uint32_t region) const {
    const std::size_t n = size();
    std::vector<bool> reach(n + 1, false);
    reach[from] = true;
    for (std::size_t p = from; p < n; ++p) {
      if (!reach[p]) continue;
      for (std::size_t q = p + 1; q <= n && q - p <= kMaxNameWords; ++q) {
        const Span& span = *At(p, q);
        const auto holds = [](const std::vector<std::uint32_t>& ids, std::uint32_t id) {
          return std::find(ids.begin(), ids.end(), id) != ids.end();
        };
        if (holds(span.countries, country) || (region != kNone && holds(span.regions, region)))
          reach[q] = true;
      }
    }
    return reach[n];
  }

 private:
  const Gazetteer& gazetteer_;
  PlaceWords split_;
  std::vector<Span> spans_;
};

std::optional<GeocodeAnswer> Gazetteer::FindTyped(std::string_view placeText) const {
  const Query query(*this, placeText);
  if (!query.usable()) return std::nullopt;
  const std::size_t n = query.size();

  // A country alone.
  if (const Query::Span* whole = query.At(0, n)) {
    for (const std::uint32_t country : whole->countries) {
      if (countryBest_[country] != kNone)
        return TownAnswer(countryBest_[country], Accuracy::kCountry);
    }
  }

  // A town, then its region and country in any order.
  std::uint32_t town = kNone;
  for (std::size_t k = 1; k <= n && k <= Query::kMaxNameWords; ++k) {
    townNames_.ForEach(query.At(0, k)->key, [&](std::uint32_t candidate) {
      const Town& t = towns_[candidate];
      if ((town == kNone || TownBeats(candidate, town)) &&
          query.QualifiersFit(k, t.country, t.region))
        town = candidate;
    });
  }
  // A region with its country; the region's answer is what ranks it.
  const auto regionFrom = [&](std::size_t from) {
    std::uint32_t region = kNone;
    for (std::size_t k = from + 1; k <= n && k - from <= Query::kMaxNameWords; ++k) {
      if (from > 0 && !query.MayStartTail(from, k)) continue;
      for (const std::uint32_t candidate : query.At(from, k)->regions) {
        if (regionBest_[candidate] == kNone) continue;
        if (region != kNone && !TownBeats(regionBest_[candidate], regionBest_[region])) continue;
        if (query.QualifiersFit(k, regionCountry_[candidate], kNone)) region = candidate;
      }
    }
    return region;
  };
  const std::uint32_t region = regionFrom(0);
  constexpr std::uint32_t kTownOverRegion = 100000;
  if (town != kNone && (region == kNone || towns_[town].population >= kTownOverRegion))
    return TownAnswer(town, Accuracy::kCity);
  if (region != kNone) return TownAnswer(regionBest_[region], Accuracy::kRegion);

  // A town, at the end its region or its country, whatever stands between: the town must lie
  // in that region ("Munich, Upper Bavaria, Germany"); an unknown town in a known region gives
  // the region.
  std::uint32_t tailRegion = kNone;
  for (std::size_t from = 1; from < n && tailRegion == kNone; ++from) tailRegion = regionFrom(from);
  for (std::size_t k = 1; k < n && k <= Query::kMaxNameWords; ++k) {
    townNames_.ForEach(query.At(0, k)->key, [&](std::uint32_t candidate) {
      const Town& t = towns_[candidate];
      if (town != kNone && !TownBeats(candidate, town)) return;
      if (tailRegion != kNone) {
        if (t.region == tailRegion) town = candidate;
        return;
      }
      for (std::size_t from = std::max(k, n - std::min(n, Query::kMaxNameWords)); from < n;
           ++from) {
        const auto& countries = query.At(from, n)->countries;
        if (std::find(countries.begin(), countries.end(), t.country) != countries.end()) {
          town = candidate;
          return;
        }
      }
    });
  }
  if (town != kNone) return TownAnswer(town, Accuracy::kCity);
  if (tailRegion != kNone) return TownAnswer(regionBest_[tailRegion], Accuracy::kRegion);

  // The longest tail that names a country.
  for (std::size_t from = n - std::min(n, Query::kMaxNameWords); from < n; ++from) {
    if (from == 0 || !query.MayStartTail(from, n)) continue;
    for (const std::uint32_t country : query.At(from, n)->countries) {
      if (countryBest_[country] != kNone)
        return TownAnswer(countryBest_[country], Accuracy::kCountry);
    }
  }
  return std::nullopt;
}

std::optional<GeocodeAnswer> Gazetteer::Find(std::string_view placeText) const {
  if (places_.empty()) return std::nullopt;
  const std::string text(placeText);
  if (auto it = exact_.find(std::string_view(text)); it != exact_.end())
    return AnswerFor(it->second, places_[it->second].accuracy);
  if (auto it = folded_.find(std::string_view(FoldCase(text))); it != folded_.end())
    return AnswerFor(it->second, places_[it->second].accuracy);
  if (auto it = typed_.find(std::string_view(PlaceNameKey(text))); it != typed_.end())
    return AnswerFor(it->second, places_[it->second].accuracy);
  return FindTyped(placeText);
}

}  // namespace velmara::mapservice
