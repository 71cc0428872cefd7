#include "mapservice/gazetteer.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "common/text_bytes.h"

namespace velmara::mapservice {

namespace {

constexpr std::string_view kSeparator = ", ";

// Keeps, for each key, the place that covers the most addresses.
void Offer(std::unordered_map<std::string, std::uint32_t>& index,
           std::vector<std::uint64_t>& weights, std::string key, std::uint32_t place) {
  auto [it, inserted] = index.try_emplace(std::move(key), place);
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

Gazetteer GazetteerBuilder::Build() && {
  Gazetteer gazetteer;
  std::vector<std::uint64_t> weights;
  gazetteer.places_.reserve(places_.size());
  weights.reserve(places_.size());
  gazetteer.exact_.reserve(places_.size());
  gazetteer.folded_.reserve(places_.size());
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

    const std::string folded = FoldCase(key);
    const std::size_t regionStart = entry.cityLength + kSeparator.size();
    const std::size_t countryStart = regionStart + entry.regionLength + kSeparator.size();
    if (entry.regionLength > 0)
      Offer(gazetteer.regions_, weights, folded.substr(regionStart), place);
    if (countryStart < folded.size())
      Offer(gazetteer.countries_, weights, folded.substr(countryStart), place);
    Offer(gazetteer.folded_, weights, folded, place);
    gazetteer.exact_.emplace(std::move(node.key()), place);
  }
  return gazetteer;
}

GeocodeAnswer Gazetteer::AnswerFor(std::uint32_t place, Accuracy accuracy) const {
  return {accuracy, places_[place].latitude, places_[place].longitude};
}

std::optional<GeocodeAnswer> Gazetteer::Find(std::string_view placeText) const {
  if (places_.empty()) return std::nullopt;
  const std::string text(placeText);
  if (auto it = exact_.find(text); it != exact_.end())
    return AnswerFor(it->second, places_[it->second].accuracy);
  const std::string folded = FoldCase(text);
  if (auto it = folded_.find(folded); it != folded_.end())
    return AnswerFor(it->second, places_[it->second].accuracy);

  // The text itself, then every tail after a ", ", longest first.
  std::vector<std::string_view> tails{folded};
  for (std::size_t at = folded.find(kSeparator); at != std::string::npos;
       at = folded.find(kSeparator, at + 1)) {
    tails.push_back(std::string_view(folded).substr(at + kSeparator.size()));
  }
  for (const std::string_view tail : tails) {
    if (auto it = regions_.find(std::string(tail)); it != regions_.end())
      return AnswerFor(it->second, Accuracy::kRegion);
  }
  for (const std::string_view tail : tails) {
    if (auto it = countries_.find(std::string(tail)); it != countries_.end())
      return AnswerFor(it->second, Accuracy::kCountry);
  }
  return std::nullopt;
}

}  // namespace velmara::mapservice
