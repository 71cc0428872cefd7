// The summary of a list: its addresses grouped by country, region, city and network (AS number),
// each group with how many addresses it holds and how often they came (hits), ranked most hits
// first. velmara-lookup --summary prints it, and orvane's summary view shows it. It only counts:
// the places and networks come from the caller, as the lookups found them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "geoip/asn_database.h"

namespace velmara {

// What the summary needs to know of one address of the list: its hits, its place (empty texts
// when the city database has none, as CityRecord holds them otherwise: bytes as stored) and its
// network.
struct SummaryEntry {
  std::uint64_t hits = 1;
  std::string countryCode{};  // "US"; empty or "--" for none
  std::string countryName{};
  std::string region{};
  std::string city{};
  std::optional<AsnRecord> network{};
};

enum class SummaryGrouping : std::uint8_t { kCountry, kRegion, kCity, kAsn };
inline constexpr SummaryGrouping kSummaryGroupings[] = {
    SummaryGrouping::kCountry, SummaryGrouping::kRegion, SummaryGrouping::kCity,
    SummaryGrouping::kAsn};
// "country", "region", "city", "asn".
std::string_view GroupingName(SummaryGrouping grouping);

struct SummaryGroup {
  SummaryGrouping by = SummaryGrouping::kCountry;
  // What tells the group from the others: "US"; "US/CA"; "US/CA/Mountain View"; "AS15169".
  // None for the group of the addresses whose country, region, city or network is unknown.
  std::optional<std::string> key{};
  // What a user reads: "United States"; "CA, United States"; "Mountain View, CA, United States"
  // (the place's parts that are known, joined by ", "); the organisation ("Google LLC"). Empty
  // for the unknown group.
  std::string name{};
  std::uint64_t addresses = 0;
  std::uint64_t hits = 0;
  // The entries of the group, by the order in which they were added (0 for the first); empty
  // when the summary keeps no members.
  std::vector<std::size_t> members{};
  bool operator==(const SummaryGroup&) const = default;
};

class ListSummary {
 public:
  // `keepMembers`: each group remembers its entries (orvane selects a group's rows); a summary of
  // a list of millions of addresses needs only the counts (velmara-lookup).
  explicit ListSummary(bool keepMembers = true) : keepMembers_(keepMembers) {}

  void Add(const SummaryEntry& entry);
  std::size_t size() const { return added_; }

  // The groups of one grouping, most hits first; of as many hits, more addresses first; of as
  // many addresses too, the group whose first address came first in the list.
  std::vector<SummaryGroup> Ranked(SummaryGrouping by) const;

 private:
  struct Groups {
    std::vector<SummaryGroup> groups;  // in the order of their first address
    std::unordered_map<std::string, std::size_t> byKey;
    std::optional<std::size_t> unknown;
  };
  void Count(SummaryGrouping by, std::optional<std::string> key, std::string name,
             std::uint64_t hits);

  bool keepMembers_;
  std::size_t added_ = 0;
  Groups groups_[4];
};

}  // namespace velmara
