/*
 * Counts one list's entries into four groupings at once. Add turns each entry into a key and a
 * readable name per grouping, and Count finds or creates that group, adding to its address and hit
 * totals and, when members are kept, recording the entry's index. An entry whose part is unknown
 * goes to a single keyless group of that grouping. Ranked sorts a copy, so it can be called
 * between Adds without disturbing the first-address order that its tie-break relies on.
 */
#include "main/core/list_summary.h"

#include <algorithm>
#include <initializer_list>

namespace velmara {
namespace {

// The known parts of a place joined by ", ".
std::string JoinedPlace(std::initializer_list<const std::string*> parts) {
  std::string joined;
  for (const std::string* part : parts) {
    // Empty parts are skipped so no ", , " appears: region "CA" with an unknown country gives just
    // "CA".
    if (part->empty()) continue;
    if (!joined.empty()) joined += ", ";
    joined += *part;
  }
  return joined;
}

}  // namespace

std::string_view GroupingName(SummaryGrouping grouping) {
  switch (grouping) {
    case SummaryGrouping::kCountry: return "country";
    case SummaryGrouping::kRegion: return "region";
    case SummaryGrouping::kCity: return "city";
    case SummaryGrouping::kAsn: return "asn";
  }
  // Reached only by a value outside the four enumerators.
  return "country";
}

void ListSummary::Add(const SummaryEntry& entry) {
  // "--" counts as no country, the same as an empty code.
  const bool countryKnown = !entry.countryCode.empty() && entry.countryCode != "--";
  const std::string& code = entry.countryCode;
  // The name joins region and city names only when the code is known, so an unknown country adds
  // no part to them.
  const std::string country = countryKnown ? entry.countryName : std::string();
  if (countryKnown) {
    Count(SummaryGrouping::kCountry, code, entry.countryName, entry.hits);
  } else {
    Count(SummaryGrouping::kCountry, std::nullopt, {}, entry.hits);
  }
  if (!entry.region.empty()) {
    // The key keeps the raw code even when it is unknown, so region "CA" under code "" is key
    // "/CA", named "CA", apart from "US/CA".
    Count(SummaryGrouping::kRegion, code + "/" + entry.region,
          JoinedPlace({&entry.region, &country}), entry.hits);
  } else {
    Count(SummaryGrouping::kRegion, std::nullopt, {}, entry.hits);
  }
  if (!entry.city.empty()) {
    // The region stays in the key when empty: "US//Springfield" differs from "US/IL/Springfield".
    Count(SummaryGrouping::kCity, code + "/" + entry.region + "/" + entry.city,
          JoinedPlace({&entry.city, &entry.region, &country}), entry.hits);
  } else {
    Count(SummaryGrouping::kCity, std::nullopt, {}, entry.hits);
  }
  if (entry.network) {
    Count(SummaryGrouping::kAsn, "AS" + std::to_string(entry.network->number),
          entry.network->organization, entry.hits);
  } else {
    Count(SummaryGrouping::kAsn, std::nullopt, {}, entry.hits);
  }
  // Incremented after the four Counts, so they record this entry's zero-based index.
  ++added_;
}

void ListSummary::Count(SummaryGrouping by, std::optional<std::string> key, std::string name,
                        std::uint64_t hits) {
  Groups& groups = groups_[static_cast<std::size_t>(by)];
  // Starting at the size means "new group" unless an existing index is found. try_emplace stores
  // that new index only when the key is absent.
  std::size_t index = groups.groups.size();
  if (!key) {
    if (groups.unknown)
      index = *groups.unknown;
    else
      groups.unknown = index;
  } else if (const auto [found, added] = groups.byKey.try_emplace(*key, index); !added) {
    index = found->second;
  }
  // The key was copied into byKey already, so moving it here leaves the map intact.
  if (index == groups.groups.size())
    groups.groups.push_back({.by = by, .key = std::move(key), .name = std::move(name)});
  SummaryGroup& group = groups.groups[index];
  ++group.addresses;
  group.hits += hits;
  if (keepMembers_) group.members.push_back(added_);
}

std::vector<SummaryGroup> ListSummary::Ranked(SummaryGrouping by) const {
  std::vector<SummaryGroup> ranked = groups_[static_cast<std::size_t>(by)].groups;
  // The groups are in the order of their first address: a stable sort keeps it among equals.
  std::stable_sort(ranked.begin(), ranked.end(), [](const SummaryGroup& a, const SummaryGroup& b) {
    if (a.hits != b.hits) return a.hits > b.hits;
    return a.addresses > b.addresses;
  });
  return ranked;
}

}  // namespace velmara
