// The names people type for places, beside the database's own place texts: how a typed text is
// cut into comparable words (any case, accents folded, punctuation and extra spaces ignored), the
// world's towns of at least 1000 people (GeoNames), the table of other names made from the npm
// data at build time (regions in many languages, the towns' alternate names, the words for kinds
// of regions), both compiled into the program, and small hand-made tables of common English and
// former town names, region names and abbreviations, and country names. Nothing here reads a file
// or the network.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmara::mapservice {

// A place text as words, folded by ICU: Latin letters to ASCII ("Zürich" and "ZURICH" both give
// "zurich", "Straße" gives "strasse", "Hà Nội" gives "ha noi"), the letters of other scripts case
// folded and without accents ("Αθήνας" gives "αθηνασ"), dots and apostrophes dropped ("St.
// John's" gives "st johns"), every other punctuation mark or blank a word break; "saint" and
// "sankt" written "st", "sainte" "ste", "mount" "mt", "fort" "ft", "port" and "point" "pt", as
// people shorten them. Bytes that are not UTF-8 are read as Latin-1.
struct PlaceWords {
  std::vector<std::string> words;
  std::vector<bool> partStarts;  // the word opens a comma-separated part of the text
};
PlaceWords SplitPlaceWords(std::string_view text);
// The words of `text` joined by single spaces: the key a name is filed under.
std::string PlaceNameKey(std::string_view text);

struct WorldTown {
  std::string_view name;         // UTF-8
  std::string_view countryCode;  // ISO 3166 two letters
  std::string_view adminCode;    // the first-level region, GeoNames' admin1 code ("TX", "02")
  std::uint32_t population = 0;
  double latitude = 0;
  double longitude = 0;
  bool capital = false;
};
// Visits every town of the compiled-in GeoNames table, in table order. False when the table is
// damaged: then only the towns before the damage were visited.
bool ForEachWorldTown(const std::function<void(const WorldTown&)>& visit);

// Another name of a town that GeoNames files under `name` in `countryCode` ("Munich" for
// "München").
struct TownAlias {
  std::string_view alias;
  std::string_view name;
  std::string_view countryCode;
};
std::span<const TownAlias> TownAliases();

// The names of a first-level region, "|"-separated: its own (full names, local names,
// abbreviations) and its other names (in other languages, former names), which never win over a
// town's own name.
struct RegionNames {
  std::string_view countryCode;
  std::string_view adminCode;
  std::string_view names;
  std::string_view otherNames = {};
};
std::span<const RegionNames> RegionNameTable();

// The table of other names (make_gazetteer_names.js), visited line by line in table order.
// A region is a GeoNames first-level region (its admin code) or, where the regions people name
// divide the country otherwise, one of its own ("~N"), which the towns that lie in it name.
struct TownNames {
  std::uint32_t town = 0;      // its place in the towns table (ForEachWorldTown's order)
  std::string_view ownRegion;  // the region of its own it lies in, or empty
  std::string_view aliases;    // "|"-separated
};
struct OtherNamesVisitor {
  std::function<void(std::string_view regionTypeWords)> regionType;  // "Province", "Oblast'"
  std::function<void(const RegionNames&)> region;
  std::function<void(const TownNames&)> town;
};
// False when the table is damaged: then only the lines before the damage were visited.
bool ForEachOtherName(const OtherNamesVisitor& visitor);

// Names of countries that the country table spells otherwise ("Russia", "USA", "UK").
struct CountryAlias {
  std::string_view alias;
  std::string_view countryCode;
};
std::span<const CountryAlias> CountryAliases();

}  // namespace velmara::mapservice
