#include "downloader/core/url_decode.h"

#include <gtest/gtest.h>

#include "common/exception.h"
#include "tests/support/expect_error.h"

namespace velmara::downloader {
namespace {

TEST(HttpDecode, Decodes) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"plain", "plain"}, {"a+b", "a b"},   {"100%%", "100%"},
      {"%41%62", "Ab"}, {"%2541", "%41"},   {"%2f%2F", "//"}, {"%%41", "%41"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(HttpDecode(in), out) << in;
}

struct ErrorCase {
  const char* text;
  const char* message;
  test::ErrorType type;
};

TEST(HttpDecode, MalformedEscapesNameThePositionOfThePercent) {
  const ErrorCase cases[] = {
      {"abc%", "Error decoding URL style (%XX) encoded string at position 4",
       test::ErrorType::Of<UrlEncodingError>()},
      {"abc%4", "Error decoding URL style (%XX) encoded string at position 4",
       test::ErrorType::Of<UrlEncodingError>()},
      {"%", "Error decoding URL style (%XX) encoded string at position 1",
       test::ErrorType::Of<UrlEncodingError>()},
      {"ab%zz", "Invalid URL encoded character (%zz) at position 3",
       test::ErrorType::Of<ConvertError>()},
      {"%4g", "Invalid URL encoded character (%4g) at position 1",
       test::ErrorType::Of<ConvertError>()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::ExpectError([&] { HttpDecode(c.text); }, c.type, c.message, c.text);
  }
}

TEST(UrlFileName, TakesTheLastPathElement) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://host/GeoLiteCity.zip", "GeoLiteCity.zip"},
      {"http://host/dir/", "dir"},
      {"GeoLiteCity.zip", "GeoLiteCity.zip"},
      {"http://host/%2541", "A"},           // decoded twice
      {"http://host/a%2Fb", "b"},           // a slash made by the first decoding splits
      {"  http://host/x.zip \t", "x.zip"},  // trimmed
      {"http://host/my+file.zip", "my file.zip"},
      {"http://host//", ""},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(UrlFileName(url), name) << url;
}

TEST(UrlFileName, Errors) {
  const ErrorCase cases[] = {
      {"", "List index out of bounds (-1)", test::ErrorType::Of<RangeError>()},
      {" \t ", "List index out of bounds (-1)", test::ErrorType::Of<RangeError>()},
      {"http://host/a%zz", "Invalid URL encoded character (%zz) at position 14",
       test::ErrorType::Of<ConvertError>()},
      {"http://host/%", "Error decoding URL style (%XX) encoded string at position 13",
       test::ErrorType::Of<UrlEncodingError>()},
      // The second decoding counts within the element; any element can fail.
      {"http://host/%25zz/b", "Invalid URL encoded character (%zz) at position 1",
       test::ErrorType::Of<ConvertError>()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::ExpectError([&] { UrlFileName(c.text); }, c.type, c.message, c.text);
  }
}

}  // namespace
}  // namespace velmara::downloader
