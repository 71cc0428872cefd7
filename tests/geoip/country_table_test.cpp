#include "geoip/country_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace velmara {
namespace {

TEST(CountryTable, EntriesAtTheIndexesRecordsUse) {
  struct Case {
    std::size_t index;
    std::string_view code, name;
  };
  const Case cases[] = {
      {0, "--", "N/A"},
      {1, "AP", "Asia/Pacific Region"},
      {2, "EU", "Europe"},
      {3, "AD", "Andorra"},
      {77, "GB", "United Kingdom"},
      {216, "TL", "Timor-Leste"},
      {225, "US", "United States"},
      {239, "RS", "Serbia"},
      {242, "ME", "Montenegro"},
      {243, "ZW", "Zimbabwe"},
      {244, "A1", "Anonymous Proxy"},
      {245, "A2", "Satellite Provider"},
      {246, "O1", "Other"},
      {247, "AX", "Aland Islands"},
      {251, "BL", "Saint Barthelemy"},
      {252, "MF", "Saint Martin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(kCountryCodes[c.index], c.code);
    EXPECT_EQ(kCountryNames[c.index], c.name);
  }
}

TEST(CountryTable, CodesAreDistinctTwoCharacterCodesAndNamesPlainAscii) {
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < kCountryCount; ++i) {
    SCOPED_TRACE(i);
    const std::string_view code = kCountryCodes[i];
    ASSERT_EQ(code.size(), 2u);
    EXPECT_TRUE(seen.insert(code).second) << code;
    const std::string_view name = kCountryNames[i];
    EXPECT_FALSE(name.empty());
    EXPECT_LE(name.size(), 44u);
    for (char c : name) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << name;
  }
}

// The byte in the file is the index, so a single swapped pair would misplace countries: apart
// from the three late additions, 3 to 243 run in alphabetical order.
TEST(CountryTable, AlphabeticalRunExceptTheLateAdditions) {
  std::string_view previous;
  for (std::size_t i = 3; i <= 243; ++i) {
    if (i == 216 || i == 239 || i == 242) continue;
    EXPECT_LT(previous, kCountryCodes[i]) << "index " << i;
    previous = kCountryCodes[i];
  }
}

}  // namespace
}  // namespace velmara
