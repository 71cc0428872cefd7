/*
 * Checks how ListSummary groups the entries added to it by country, region, city or network. Each
 * entry's index is its order of Add. For each grouping, Ranked returns groups with a key, a
 * display name, an address count, a hit total and member indexes. Groups are ordered by hits, then
 * addresses, then the first member's index. Entries lacking the grouping's parts fall into one
 * group with no key. Building the summary without members keeps the counts but leaves every member
 * list empty.
 */
#include "main/core/list_summary.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velmara {

// Lets gtest print a mismatched SummaryGroup readably in failure messages; a group without a key
// shows as "(unknown)".
void PrintTo(const SummaryGroup& group, std::ostream* out) {
  *out << GroupingName(group.by) << " " << group.key.value_or("(unknown)") << " \"" << group.name
       << "\" addresses " << group.addresses << " hits " << group.hits << " members";
  for (const std::size_t member : group.members) *out << " " << member;
}

namespace {

// Shared by several entries so the network grouping merges them: Cloudflare's record backs both
// Sydney and San Jose.
const AsnRecord kGoogleNetwork{15169, "Google LLC"};
const AsnRecord kCloudflareNetwork{13335, "Cloudflare, Inc."};

// Designated initializers must follow SummaryEntry's field order, or the code does not compile.
SummaryEntry Entry(std::uint64_t hits, std::string code, std::string country, std::string region,
                   std::string city, std::optional<AsnRecord> network) {
  return {.hits = hits,
          .countryCode = std::move(code),
          .countryName = std::move(country),
          .region = std::move(region),
          .city = std::move(city),
          .network = std::move(network)};
}

// A log's list: Google's resolver three times, Cloudflare's once, a London address, two
// addresses the databases know nothing of (one came twice), and a second Californian city.
ListSummary LogSummary(bool keepMembers = true) {
  // The trailing numbers on each Add are the member indexes the expected groups refer to.
  ListSummary summary(keepMembers);
  summary.Add(Entry(3, "US", "United States", "CA", "Mountain View", kGoogleNetwork));  // 0
  summary.Add(Entry(1, "AU", "Australia", "NSW", "Sydney", kCloudflareNetwork));        // 1
  summary.Add(Entry(1, "GB", "United Kingdom", "H9", "London", AsnRecord{20712, ""}));  // 2
  // Empty texts and no network put this entry in every grouping's keyless group.
  summary.Add(Entry(2, "", "", "", "", std::nullopt));                                  // 3
  summary.Add(Entry(1, "US", "United States", "CA", "San Jose", kCloudflareNetwork));   // 4
  // "--" counts as no country, so this joins entry 3: 2 addresses, 2 + 1 = 3 hits, members {3, 5}.
  summary.Add(Entry(1, "--", "N/A", "", "", std::nullopt));                             // 5
  return summary;
}

SummaryGroup Group(SummaryGrouping by, std::optional<std::string> key, std::string name,
                   std::uint64_t addresses, std::uint64_t hits, std::vector<std::size_t> members) {
  return {.by = by,
          .key = std::move(key),
          .name = std::move(name),
          .addresses = addresses,
          .hits = hits,
          .members = std::move(members)};
}

TEST(ListSummary, RanksEachGroupingByHitsThenAddressesThenFirstSeen) {
  using enum SummaryGrouping;
  const ListSummary summary = LogSummary();
  EXPECT_EQ(summary.size(), 6u);
  // US is entries 0 and 4, with 3 + 1 = 4 hits. AU and GB tie on 1 hit and 1 address, so AU, first
  // seen at index 1, comes before GB at index 2.
  EXPECT_EQ(summary.Ranked(kCountry),
            (std::vector<SummaryGroup>{
                Group(kCountry, "US", "United States", 2, 4, {0, 4}),
                Group(kCountry, std::nullopt, "", 2, 3, {3, 5}),  // "--" is no country
                Group(kCountry, "AU", "Australia", 1, 1, {1}),
                Group(kCountry, "GB", "United Kingdom", 1, 1, {2}),
            }));
  // Region keys join country code and region with "/"; names read "region, country".
  EXPECT_EQ(summary.Ranked(kRegion), (std::vector<SummaryGroup>{
                                         Group(kRegion, "US/CA", "CA, United States", 2, 4, {0, 4}),
                                         Group(kRegion, std::nullopt, "", 2, 3, {3, 5}),
                                         Group(kRegion, "AU/NSW", "NSW, Australia", 1, 1, {1}),
                                         Group(kRegion, "GB/H9", "H9, United Kingdom", 1, 1, {2}),
                                     }));
  // The keyless group and Mountain View both have 3 hits. The keyless group's 2 addresses beat
  // Mountain View's 1.
  EXPECT_EQ(summary.Ranked(kCity),
            (std::vector<SummaryGroup>{
                Group(kCity, std::nullopt, "", 2, 3, {3, 5}),  // as many hits, more addresses
                Group(kCity, "US/CA/Mountain View", "Mountain View, CA, United States", 1, 3, {0}),
                Group(kCity, "AU/NSW/Sydney", "Sydney, NSW, Australia", 1, 1, {1}),
                Group(kCity, "GB/H9/London", "London, H9, United Kingdom", 1, 1, {2}),
                Group(kCity, "US/CA/San Jose", "San Jose, CA, United States", 1, 1, {4}),
            }));
  // AS20712's record names no organisation, so its group keeps the key but has an empty name.
  EXPECT_EQ(summary.Ranked(kAsn), (std::vector<SummaryGroup>{
                                      Group(kAsn, std::nullopt, "", 2, 3, {3, 5}),
                                      Group(kAsn, "AS15169", "Google LLC", 1, 3, {0}),
                                      Group(kAsn, "AS13335", "Cloudflare, Inc.", 2, 2, {1, 4}),
                                      Group(kAsn, "AS20712", "", 1, 1, {2}),
                                  }));
}

// Places of one name in other regions or countries stay apart; parts a record lacks are left
// out of the names, never shown as ", ,".
TEST(ListSummary, KeysKeepNamesakesApart) {
  using enum SummaryGrouping;
  ListSummary summary;
  // The same city name in two regions gives two keys and two groups.
  summary.Add(Entry(1, "US", "United States", "IL", "Springfield", std::nullopt));
  summary.Add(Entry(1, "US", "United States", "MO", "Springfield", std::nullopt));
  // The empty region leaves an empty part in the key ("FR//Paris") and is dropped from the name.
  summary.Add(Entry(1, "FR", "France", "", "Paris", std::nullopt));
  summary.Add(Entry(1, "US", "United States", "", "Paris", std::nullopt));
  std::vector<std::pair<std::string, std::string>> cities;
  for (const SummaryGroup& group : summary.Ranked(kCity))
    cities.emplace_back(group.key.value_or("(none)"), group.name);
  EXPECT_EQ(cities, (std::vector<std::pair<std::string, std::string>>{
                        {"US/IL/Springfield", "Springfield, IL, United States"},
                        {"US/MO/Springfield", "Springfield, MO, United States"},
                        {"FR//Paris", "Paris, France"},
                        {"US//Paris", "Paris, United States"},
                    }));
  // An entry with a country but no region counts as an unknown region. Entries 2 and 3 form the
  // keyless group, which ranks first with 2 hits.
  ASSERT_EQ(summary.Ranked(kRegion).size(), 3u);
  EXPECT_EQ(summary.Ranked(kRegion)[0], Group(kRegion, std::nullopt, "", 2, 2, {2, 3}));
}

TEST(ListSummary, KeepsOnlyCountsWhenAskedTo) {
  // Without members, the ranking and counts match those of the full summary.
  const ListSummary summary = LogSummary(false);
  const std::vector<SummaryGroup> countries = summary.Ranked(SummaryGrouping::kCountry);
  ASSERT_EQ(countries.size(), 4u);
  EXPECT_EQ(countries[0], Group(SummaryGrouping::kCountry, "US", "United States", 2, 4, {}));
}

}  // namespace
}  // namespace velmara
