// Place-name geocoding: a place text ("Rome, 07, Italy") to latitude and longitude texts, asked
// of the map service's CSV geocoder or read from its map page. The texts are cut from the reply
// as they come; nothing here converts them to numbers.
#pragma once

#include <string>
#include <string_view>

#include "main/core/http_client.h"

namespace velmara {

// What the page scrape looks for; the coordinates follow it up to the next "}".
inline constexpr std::string_view kViewportMarker = "viewport:{center:{";

inline constexpr std::string_view kPageChangedMessage =
    "I think google changed the html, this is a problem.";

// Letters, digits and ",-._" stay; a space becomes "+" (spaceAsPlus) or "%20"; every other byte
// becomes "%" and two upper-case hex digits.
std::string QueryEncode(std::string_view text, bool spaceAsPlus);

// The query both requests send: the place text without the bytes up to 32 at either end, every
// CR and LF inside as a space, then QueryEncode with spaces as "+".
std::string PlaceQuery(std::string_view placeText);

// The CSV geocoder's reply cut at its first three commas: the latitude is the third field and
// the longitude everything after the third comma, with the shortfalls the cutting rules give.
void CutCsvReply(std::string_view reply, std::string& latitude, std::string& longitude);

// The map page's viewport centre: the "lat:" and "lng:" pieces between kViewportMarker and the
// next "}", empty when absent. Raises kPageChangedMessage when the marker or the brace is missing.
void CutViewport(std::string_view page, std::string& latitude, std::string& longitude);

// GET http://HOST/maps/geo?q=QUERY&output=csv&key= and cut the reply. `host` is host[:port].
// Both outputs are empty first, also when the request fails.
void GeocodeByApi(HttpClient& http, std::string_view host, std::string_view placeText,
                  std::string& latitude, std::string& longitude);

// GET http://HOST/maps?q=QUERY&output=csv and read the viewport centre from the page.
void GeocodeByPage(HttpClient& http, std::string_view host, std::string_view placeText,
                   std::string& latitude, std::string& longitude);

}  // namespace velmara
