#include "mapservice/gazetteer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "common/text_bytes.h"
#include "mapservice/gazetteer_names.h"

namespace velmara::mapservice {

namespace {

// The words that may follow a word for the kind of region before the name: "Province of
// Harare", "Provincia de Buenos Aires".
bool IsConnector(std::string_view word) {
  for (const std::string_view connector :
       {"of", "de", "del", "della", "di", "da", "do", "dos", "das", "du", "des", "the"}) {
    if (word == connector) return true;
  }
  return false;
}

std::string JoinWords(const std::vector<std::string_view>& words, std::size_t from,
                      std::size_t to) {
  std::string joined;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) joined += ' ';
    joined += words[i];
  }
  return joined;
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

std::vector<std::string> Gazetteer::WithoutRegionTypes(const std::string& key) const {
  std::vector<std::string> forms;
  if (regionTypes_.empty() || key.find(' ') == std::string::npos) return forms;
  std::vector<std::string_view> words;
  for (std::string_view rest = key; !rest.empty();) {
    const std::size_t space = std::min(rest.find(' '), rest.size());
    words.push_back(rest.substr(0, space));
    rest.remove_prefix(std::min(space + 1, rest.size()));
  }
  constexpr std::size_t kLongestType = 4;
  std::size_t begin = 0;
  std::size_t end = words.size();
  const auto isType = [&](std::size_t from, std::size_t to) {
    return regionTypes_.find(std::string_view(JoinWords(words, from, to))) != regionTypes_.end();
  };
  for (bool stripped = true; stripped && end - begin > 1;) {
    stripped = false;
    for (std::size_t n = std::min(kLongestType, end - begin - 1); n > 0 && !stripped; --n) {
      if (isType(end - n, end)) {
        end -= n;
        stripped = true;
      } else if (isType(begin, begin + n)) {
        begin += n;
        if (end - begin > 1 && IsConnector(words[begin])) ++begin;
        stripped = true;
      }
    }
    if (stripped) forms.push_back(JoinWords(words, begin, end));
  }
  return forms;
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
        Fill(spans_[from * kMaxNameWords + (to - from - 1)], key);
      }
    }
  }

  std::size_t size() const { return split_.words.size(); }
  bool usable() const { return size() > 0 && size() <= kMaxWords; }
  struct Span {
    std::string key;
    std::string bare;  // the key without the words for kinds of regions that stand around it
    std::vector<std::uint32_t> countries;
    std::vector<std::uint32_t> ownRegions;  // regions it names by a name of their own
    std::vector<std::uint32_t> regions;     // and by other names or without their kind's words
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

  // Whether words [from, size()) are all names of `country` or of `region` (or `state`), one
  // after another; with `townName`, a region of the country named like the town stands for the
  // town's own ("Buenos Aires, Buenos Aires").
  bool QualifiersFit(std::size_t from, std::uint32_t country, std::uint32_t region,
                     std::uint32_t state = kNone, std::string_view townName = {}) const {
    const std::size_t n = size();
    std::vector<bool> reach(n + 1, false);
    reach[from] = true;
    for (std::size_t p = from; p < n; ++p) {
      if (!reach[p]) continue;
      for (std::size_t q = p + 1; q <= n && q - p <= kMaxNameWords; ++q) {
        if (Fits(*At(p, q), country, region, state, townName)) reach[q] = true;
      }
    }
    return reach[n];
  }

 private:
  void Fill(Span& span, const std::string& key) const {
    span.key = key;
    span.bare = key;
    gazetteer_.countryNames_.ForEach(key, [&](std::uint32_t c) { span.countries.push_back(c); });
    const auto add = [](std::vector<std::uint32_t>& ids) {
      return [&ids](std::uint32_t r) {
        if (std::find(ids.begin(), ids.end(), r) == ids.end()) ids.push_back(r);
      };
    };
    // Its own names as typed; its other names, and any name without the words for its kind
    // ("Missouri" in "Missouri City"), never win over a town's own name.
    gazetteer_.regionNames_.ForEach(key, add(span.ownRegions));
    span.regions = span.ownRegions;
    gazetteer_.regionOtherNames_.ForEach(key, add(span.regions));
    for (std::string& form : gazetteer_.WithoutRegionTypes(key)) {
      gazetteer_.regionNames_.ForEach(form, add(span.regions));
      gazetteer_.regionOtherNames_.ForEach(form, add(span.regions));
      span.bare = std::move(form);
    }
  }

  bool Fits(const Span& span, std::uint32_t country, std::uint32_t region, std::uint32_t state,
            std::string_view townName) const {
    const auto holds = [](const std::vector<std::uint32_t>& ids, std::uint32_t id) {
      return id != kNone && std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    if (holds(span.countries, country) || holds(span.regions, region) || holds(span.regions, state))
      return true;
    if (townName.empty() || span.bare != townName) return false;
    return std::any_of(span.regions.begin(), span.regions.end(),
                       [&](std::uint32_t r) { return gazetteer_.regionCountry_[r] == country; });
  }

  const Gazetteer& gazetteer_;
  PlaceWords split_;
  std::vector<Span> spans_;
};

std::optional<GeocodeAnswer> Gazetteer::FindTyped(std::string_view placeText) const {
  const Query query(*this, placeText);
  if (!query.usable()) return std::nullopt;
  if (auto answer = CountryAlone(query)) return answer;
  if (auto answer = TownOrRegion(query)) return answer;
  if (auto answer = TownBeforeItsRegionOrCountry(query)) return answer;
  return CountryAtTheEnd(query);
}

std::optional<GeocodeAnswer> Gazetteer::CountryAlone(const Query& query) const {
  if (const Query::Span* whole = query.At(0, query.size())) {
    for (const std::uint32_t country : whole->countries) {
      if (countryBest_[country] != kNone)
        return TownAnswer(countryBest_[country], Accuracy::kCountry);
    }
  }
  return std::nullopt;
}

// The most populous town the text's first words name by `names`, whose region and country the
// rest of the text names in any order.
std::uint32_t Gazetteer::BestTown(const Query& query, const NameIndex& names) const {
  std::uint32_t town = kNone;
  for (std::size_t k = 1; k <= query.size() && k <= Query::kMaxNameWords; ++k) {
    const std::string& name = query.At(0, k)->key;
    names.ForEach(name, [&](std::uint32_t candidate) {
      const Town& t = towns_[candidate];
      if ((town == kNone || TownBeats(candidate, town)) &&
          query.QualifiersFit(k, t.country, t.region, t.state, name))
        town = candidate;
    });
  }
  return town;
}

// A region named from word `from` on, with its country if given; the region's answer is what
// ranks it.
std::uint32_t Gazetteer::RegionFrom(const Query& query, std::size_t from, bool otherNames) const {
  std::uint32_t region = kNone;
  for (std::size_t k = from + 1; k <= query.size() && k - from <= Query::kMaxNameWords; ++k) {
    if (from > 0 && !query.MayStartTail(from, k)) continue;
    const Query::Span& span = *query.At(from, k);
    for (const std::uint32_t candidate : otherNames ? span.regions : span.ownRegions) {
      if (regionBest_[candidate] == kNone) continue;
      if (region != kNone && !TownBeats(regionBest_[candidate], regionBest_[region])) continue;
      if (query.QualifiersFit(k, regionCountry_[candidate], kNone)) region = candidate;
    }
  }
  return region;
}

// A town by one of its own names or, unless a town of kNameOverAlias people bears the name, by
// an alternate name; or a region.
std::optional<GeocodeAnswer> Gazetteer::TownOrRegion(const Query& query) const {
  std::uint32_t town = BestTown(query, townNames_);
  bool alias = false;
  if (town == kNone || towns_[town].population < kNameOverAlias) {
    const std::uint32_t other = BestTown(query, townAliases_);
    if (other != kNone && (town == kNone || TownBeats(other, town))) {
      town = other;
      alias = true;
    }
  }
  // The most populous region the text names; by another name only, it never wins over a town's
  // own name.
  const bool otherName = RegionFrom(query, 0, false) == kNone;
  const std::uint32_t region = RegionFrom(query, 0, true);
  if (town != kNone && (region == kNone || InRegion(town, region) ||
                        (!alias && (otherName || towns_[town].population >= kTownOverRegion))))
    return TownAnswer(town, Accuracy::kCity);
  if (region != kNone) return TownAnswer(regionBest_[region], Accuracy::kRegion);
  return std::nullopt;
}

// The most populous town named by the first words that lies in `tailRegion` or, without one,
// whose country the last words name.
std::uint32_t Gazetteer::TownBeforeTail(const Query& query, const NameIndex& names,
                                        std::uint32_t tailRegion) const {
  const std::size_t n = query.size();
  std::uint32_t town = kNone;
  for (std::size_t k = 1; k < n && k <= Query::kMaxNameWords; ++k) {
    names.ForEach(query.At(0, k)->key, [&](std::uint32_t candidate) {
      if (town != kNone && !TownBeats(candidate, town)) return;
      if (tailRegion != kNone) {
        if (InRegion(candidate, tailRegion)) town = candidate;
        return;
      }
      for (std::size_t from = std::max(k, n - std::min(n, Query::kMaxNameWords)); from < n;
           ++from) {
        const auto& countries = query.At(from, n)->countries;
        if (std::find(countries.begin(), countries.end(), towns_[candidate].country) !=
            countries.end()) {
          town = candidate;
          return;
        }
      }
    });
  }
  return town;
}

// A town, at the end its region or its country, whatever stands between: the town must lie in
// that region ("Munich, Upper Bavaria, Germany"); an unknown town in a known region gives the
// region.
std::optional<GeocodeAnswer> Gazetteer::TownBeforeItsRegionOrCountry(const Query& query) const {
  std::uint32_t tailRegion = kNone;
  for (std::size_t from = 1; from < query.size() && tailRegion == kNone; ++from)
    tailRegion = RegionFrom(query, from, true);
  std::uint32_t town = TownBeforeTail(query, townNames_, tailRegion);
  if (town == kNone) town = TownBeforeTail(query, townAliases_, tailRegion);
  if (town != kNone) return TownAnswer(town, Accuracy::kCity);
  if (tailRegion != kNone) return TownAnswer(regionBest_[tailRegion], Accuracy::kRegion);
  return std::nullopt;
}

// The longest tail that names a country.
std::optional<GeocodeAnswer> Gazetteer::CountryAtTheEnd(const Query& query) const {
  const std::size_t n = query.size();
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
