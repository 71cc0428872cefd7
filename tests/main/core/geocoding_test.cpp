/*
 * Checks the geocoding helpers, from pure text handling up to a full HTTP round trip. QueryEncode
 * and PlaceQuery turn a place into query text, and CutCsvReply and CutViewport pull latitude and
 * longitude out of a reply. GeocodeByApi and GeocodeByPage join these with an HttpClient request
 * to a local fake server. The tables pin exact bytes, so any change to which bytes are escaped,
 * trimmed or cut shows up here. FakeGeocoder records every request line, so the whole built URL
 * can be compared.
 */
#include "main/core/geocoding.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "common/exception.h"
#include "common/socket_error.h"
#include "tests/support/expect_error.h"
#include "tests/support/loopback_server.h"

namespace velmara {
namespace {

using test::Connection;
using test::LoopbackServer;

// Letters, digits and ", - . _" pass unchanged. Every other byte becomes %XX in upper-case hex,
// including '%', '+', '~' and bytes above 127. A space becomes '+' when plus is true and %20
// otherwise.
TEST(QueryEncode, KeepsOnlyTheSafeBytes) {
  const struct {
    std::string text;
    bool plus;
    std::string encoded;
  } cases[] = {
      {"Rome, 07, Italy", true, "Rome,+07,+Italy"},
      {"Rome, 07, Italy", false, "Rome,%2007,%20Italy"},
      {"AZaz09,-._", true, "AZaz09,-._"},
      {"a/b'c", true, "a%2Fb%27c"},
      {"100%+~*", true, "100%25%2B%7E%2A"},
      {"\xE9\xFF\x80", true, "%E9%FF%80"},
      {"S\xC3\xA3o Paulo", true, "S%C3%A3o+Paulo"},
      {std::string("\0\t\r\n\x1f\x7f", 6), true, "%00%09%0D%0A%1F%7F"},
      {"  ", true, "++"},
      {"", true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(QueryEncode(c.text, c.plus), c.encoded) << c.text;
}

// Control bytes and spaces are stripped from both ends only, then the text is encoded with '+' for
// spaces. Each CR and each LF inside becomes its own space, so CRLF gives the two pluses of
// "Rome++Italy", while an inner tab stays as %09.
TEST(PlaceQuery, TrimsBothEndsAndTurnsLineBreaksIntoSpaces) {
  const struct {
    std::string place;
    std::string query;
  } cases[] = {
      {"Rome, 07, Italy", "Rome,+07,+Italy"},
      {"Rome, 07, Italy\r\n", "Rome,+07,+Italy"},
      {" \t\x01Rome\x1f ", "Rome"},
      {"Rome\r\nItaly", "Rome++Italy"},
      {"Rome\nItaly", "Rome+Italy"},
      {"a\tb", "a%09b"},                 // only the ends are trimmed
      {"Malm\xF6 \xA0", "Malm%F6+%A0"},  // bytes above 127 are never trimmed
      {"\xA0", "%A0"},
      {"", ""},
      {"\r\n \r\n", ""},
      {"ERROR City not present", "ERROR+City+not+present"},
  };
  for (const auto& c : cases) EXPECT_EQ(PlaceQuery(c.place), c.query) << c.place;
}

// Fields are returned untrimmed, and a trailing line break stays in the longitude. The short
// replies pin what happens with fewer than three commas. Both outputs are always overwritten,
// never left "stale".
TEST(CutCsvReply, TakesTheThirdFieldAndEverythingAfterTheThirdComma) {
  const struct {
    const char* reply;
    const char* latitude;
    const char* longitude;
  } cases[] = {
      {"200,4,41.9,12.5", "41.9", "12.5"},
      {"200,4,41.9,12.5,extra", "41.9", "12.5,extra"},
      {"200,4,41.9,12.5\r\n", "41.9", "12.5\r\n"},
      {"602,0,0,0", "0", "0"},
      {"no comma at all", "", "no comma at all"},
      {"one,comma", "one", "comma"},
      {"two,com,mas", "", "two,com,mas"},
      {",,,", "", ""},
      {"a,b,,d", "", "d"},
      {"200,4, 41.9 , 12.5 ", " 41.9 ", " 12.5 "},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    std::string latitude = "stale", longitude = "stale";
    CutCsvReply(c.reply, latitude, longitude);
    EXPECT_EQ(latitude, c.latitude) << c.reply;
    EXPECT_EQ(longitude, c.longitude) << c.reply;
  }
}

// Only the first viewport:{center:{ block up to its closing brace is read, split on commas. A
// piece that begins exactly with lat: or lng: sets that coordinate and the last one wins. Pieces
// with a leading space or other letter case are ignored, and values keep inner spaces and quotes.
TEST(CutViewport, ReadsLatAndLngPiecesBetweenMarkerAndBrace) {
  const struct {
    const char* page;
    const char* latitude;
    const char* longitude;
  } cases[] = {
      {"x viewport:{center:{lat:41.9,lng:12.5},span:{lat:1}} y", "41.9", "12.5"},
      {"viewport:{center:{lng:12.5,lat:41.9}}", "41.9", "12.5"},
      {"viewport:{center:{lat:1,lat:2,lng:3,lng:4}}", "2", "4"},
      {"viewport:{center:{ lat:41.9,lng:12.5}}", "", "12.5"},  // a space: piece ignored
      {"viewport:{center:{Lat:41.9,LNG:12.5}}", "", ""},       // case matters
      {"viewport:{center:{lat:,lng:}}", "", ""},
      {"viewport:{center:{lat:41.9,,zoom:3,lng:12.5,}}", "41.9", "12.5"},
      {"viewport:{center:{lat:4 1.9 ,lng:\"12.5\"}}", "4 1.9 ", "\"12.5\""},
      {"viewport:{center:{}}", "", ""},
      {"viewport:{center:{lat:1}} viewport:{center:{lat:2}}", "1", ""},  // the first marker
  };
  for (const auto& c : cases) {
    std::string latitude = "stale", longitude = "stale";
    EXPECT_NO_THROW(CutViewport(c.page, latitude, longitude));
    EXPECT_EQ(latitude, c.latitude) << c.page;
    EXPECT_EQ(longitude, c.longitude) << c.page;
  }
}

// A missing or misspelled marker, or no closing brace after it, throws ProtocolError with the
// fixed page-changed text. A brace that only appears before the marker does not count.
TEST(CutViewport, MissingMarkerOrBraceMeansThePageChanged) {
  const char* pages[] = {
      "",
      "viewport:{center:lat:41.9,lng:12.5",
      "viewport:{center:{lat:41.9,lng:12.5",
      "} viewport:{center:{lat:41.9",
      "viewport:{centre:{lat:41.9}}",
  };
  for (const char* page : pages) {
    SCOPED_TRACE(page);
    std::string latitude, longitude;
    EXPECT_ERROR(CutViewport(page, latitude, longitude), ProtocolError,
                 "I think google changed the html, this is a problem.");
  }
}

// A geocoder on 127.0.0.1 that answers every request with `body` and keeps what it was asked.
class FakeGeocoder {
 public:
  // The session loops until ReadHttpRequest returns empty, so a kept-alive client gets the same
  // status and body on every request. Content-Length is the body size, so the client knows where
  // each reply ends.
  explicit FakeGeocoder(std::string body, std::string status = "200 OK")
      : server_([body = std::move(body), status = std::move(status)](Connection& c) {
          while (!c.ReadHttpRequest().empty()) {
            c.Send("HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\n\r\n" + body);
          }
        }) {}

  // The host is given without a scheme, in the form the geocoding calls take as their host
  // argument.
  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  std::string requestLines() const { return server_.requestLines(); }

 private:
  LoopbackServer server_;
};

// GeocodeByApi asks for /maps/geo with q built by PlaceQuery, then output=csv and an empty key.
// '?', '&', '=' and '#' in the place are escaped, so they cannot end the q parameter early.
TEST(GeocodeByApi, AsksTheCsvGeocoderAndCutsItsReply) {
  const struct {
    std::string place;
    std::string requestLine;
  } cases[] = {
      {"Rome, 07, Italy", "GET /maps/geo?q=Rome,+07,+Italy&output=csv&key= HTTP/1.1"},
      {"", "GET /maps/geo?q=&output=csv&key= HTTP/1.1"},
      {"Rome\r\nItaly\r\n", "GET /maps/geo?q=Rome++Italy&output=csv&key= HTTP/1.1"},
      {"Z\xFCrich, 25, Switzerland",
       "GET /maps/geo?q=Z%FCrich,+25,+Switzerland&output=csv&key= HTTP/1.1"},
      {"a/b?c&d=e#f", "GET /maps/geo?q=a%2Fb%3Fc%26d%3De%23f&output=csv&key= HTTP/1.1"},
  };
  for (const auto& c : cases) {
    FakeGeocoder geocoder("200,4,41.8919300,12.5113300");
    HttpClient http;
    std::string latitude, longitude;
    GeocodeByApi(http, geocoder.host(), c.place, latitude, longitude);
    EXPECT_EQ(geocoder.requestLines(), c.requestLine + "\n");
    EXPECT_EQ(latitude, "41.8919300");
    EXPECT_EQ(longitude, "12.5113300");
  }
}

// The page variant asks for /maps with output=csv and no key parameter, and takes the coordinates
// from the page's viewport block.
TEST(GeocodeByPage, AsksForTheMapPageAndReadsItsViewport) {
  FakeGeocoder geocoder("<script>var a={viewport:{center:{lat:41.9,lng:12.5},span:{}}}</script>");
  HttpClient http;
  std::string latitude, longitude;
  GeocodeByPage(http, geocoder.host(), "Rome, 07, Italy", latitude, longitude);
  EXPECT_EQ(geocoder.requestLines(), "GET /maps?q=Rome,+07,+Italy&output=csv HTTP/1.1\n");
  EXPECT_EQ(latitude, "41.9");
  EXPECT_EQ(longitude, "12.5");
}

// Each failure path clears both outputs before throwing, so a caller never sees the values it
// passed in. The paths are a non-2xx status, a page without a viewport and a refused connection.
TEST(Geocoding, FailuresLeaveBothOutputsEmpty) {
  FakeGeocoder notFound("nothing here", "404 Not Found");
  FakeGeocoder plainPage("<html>no viewport</html>");
  // A port with no listener, so the connection is refused.
  const std::string refused = "127.0.0.1:" + std::to_string(test::UnusedLoopbackPort());
  HttpClient http;
  std::string latitude = "1", longitude = "2";
  EXPECT_ERROR(GeocodeByApi(http, notFound.host(), "x", latitude, longitude), ProtocolError,
               "HTTP/1.1 404 Not Found");
  EXPECT_EQ(latitude + longitude, "");
  latitude = "1", longitude = "2";
  EXPECT_ERROR(GeocodeByPage(http, plainPage.host(), "x", latitude, longitude), ProtocolError,
               "I think google changed the html, this is a problem.");
  EXPECT_EQ(latitude + longitude, "");
  latitude = "1", longitude = "2";
  EXPECT_ERROR(GeocodeByApi(http, refused, "x", latitude, longitude), SocketError,
               "Socket Error # 10061\r\nConnection refused.");
  EXPECT_EQ(latitude + longitude, "");
}

}  // namespace
}  // namespace velmara
