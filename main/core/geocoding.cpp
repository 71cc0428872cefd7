/*
 * Turns a place text into a geocoding request and cuts its latitude and longitude out of the
 * reply. PlaceQuery trims the text, turns line breaks into spaces and escapes it with QueryEncode.
 * GeocodeByApi then asks /maps/geo for a comma-separated reply, and CutCsvReply takes its third
 * and fourth fields. GeocodeByPage asks /maps instead, and CutViewport reads the lat: and lng:
 * pieces that follow kViewportMarker up to the next closing brace. CutViewport throws
 * ProtocolError when the marker or that brace is missing.
 */
#include "main/core/geocoding.h"

#include "common/exception.h"
#include "common/text_bytes.h"

namespace velmara {

namespace {

bool IsKeptAsIs(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ',' ||
         c == '-' || c == '.' || c == '_';
}

// Bytes are compared unsigned: letters above 127 (Latin-1, UTF-8) are never trimmed.

}  // namespace

std::string QueryEncode(std::string_view text, bool spaceAsPlus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Each byte grows to at most three characters (%XX), so one reservation covers the whole output.
  out.reserve(text.size() * 3);
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsKeptAsIs(c)) {
      out += ch;
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      // Every byte other than an ASCII letter, a digit or one of the four kept marks becomes two
      // upper-case hex digits: the UTF-8 é, bytes C3 A9, gives %C3%A9.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string PlaceQuery(std::string_view placeText) {
  placeText = Trim(placeText);
  std::string text(placeText);
  for (char& c : text) {
    // Line breaks left inside after trimming become spaces, which QueryEncode then writes as '+'.
    if (c == '\r' || c == '\n') c = ' ';
  }
  return QueryEncode(text, true);
}

void CutCsvReply(std::string_view reply, std::string& latitude, std::string& longitude) {
  // Positions count from 1 as in the reply format's description; 0 means "no comma".
  const auto commaFrom = [&](std::size_t from1) -> std::size_t {
    const auto at = reply.find(',', from1 - 1);
    return at == std::string_view::npos ? 0 : at + 1;
  };
  // For the reply 200,4,52.5,13.4 the commas give p1=4, p2=6 and p3=11. Latitude is then the four
  // characters from offset 6, 52.5, and longitude is the rest, 13.4.
  const std::size_t p1 = commaFrom(1);
  const std::size_t p2 = commaFrom(p1 + 1);
  const std::size_t p3 = commaFrom(p2 + 1);
  latitude.clear();
  if (p3 > p2 + 1) latitude = reply.substr(p2, p3 - p2 - 1);
  longitude = reply.substr(p3);
}

void CutViewport(std::string_view page, std::string& latitude, std::string& longitude) {
  latitude.clear();
  longitude.clear();
  const auto marker = page.find(kViewportMarker);
  const auto brace =
      marker == std::string_view::npos ? std::string_view::npos : page.find('}', marker + 1);
  if (marker == std::string_view::npos || brace == std::string_view::npos) {
    throw ProtocolError(std::string(kPageChangedMessage));
  }
  const auto start = marker + kViewportMarker.size();
  std::string_view centre = page.substr(start, brace - start);
  // Pieces between commas, empty ones included, none after a final comma.
  while (!centre.empty()) {
    const auto comma = centre.find(',');
    const std::string_view piece = centre.substr(0, comma);
    // A later lat: or lng: piece overrides an earlier one, and any other piece, an empty one
    // included, is passed over.
    if (piece.substr(0, 4) == "lat:") {
      latitude = piece.substr(4);
    } else if (piece.substr(0, 4) == "lng:") {
      longitude = piece.substr(4);
    }
    if (comma == std::string_view::npos) break;
    centre.remove_prefix(comma + 1);
  }
}

void GeocodeByApi(HttpClient& http, std::string_view host, std::string_view placeText,
                  std::string& latitude, std::string& longitude) {
  latitude.clear();
  longitude.clear();
  const std::string url =
      "http://" + std::string(host) + "/maps/geo?q=" + PlaceQuery(placeText) + "&output=csv&key=";
  CutCsvReply(http.Get(url), latitude, longitude);
}

void GeocodeByPage(HttpClient& http, std::string_view host, std::string_view placeText,
                   std::string& latitude, std::string& longitude) {
  latitude.clear();
  longitude.clear();
  const std::string url =
      "http://" + std::string(host) + "/maps?q=" + PlaceQuery(placeText) + "&output=csv";
  CutViewport(http.Get(url), latitude, longitude);
}

}  // namespace velmara
