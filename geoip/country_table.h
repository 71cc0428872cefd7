// The country table of the city database: a city record names its country by one byte, the
// index into these two constant tables of codes and English names. The order is part of the file
// format: an entry is never moved, removed or inserted before another.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace velmara {

inline constexpr std::size_t kCountryCount = 253;

// Entry k of both tables belongs to country index k (0 to 252); index 0 is the database's mark
// for no country ("--", "N/A").
extern const std::array<std::string_view, kCountryCount> kCountryCodes;
extern const std::array<std::string_view, kCountryCount> kCountryNames;

}  // namespace velmara
