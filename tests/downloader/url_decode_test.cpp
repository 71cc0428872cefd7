/*
 * Checks `UrlFileName`, which trims the text and takes the last path element, URL-decoding it
 * twice. The cases pin the file names it returns and the error type and message it raises for
 * empty or badly encoded text.
 */
#include "downloader/core/url_decode.h"

#include <gtest/gtest.h>

#include "common/exception.h"
#include "tests/support/expect_error.h"

namespace velmara::downloader {
namespace {

struct ErrorCase {
  const char* text;
  const char* message;
  test::ErrorType type;
};

// `%2541` decodes to `%41`, then to `A`. `a%2Fb` becomes `a/b` after the first decoding, and that
// slash splits, leaving `b`. `+` becomes a space.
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
    // Each case is checked for its error type and exact message.
    test::ExpectError([&] { UrlFileName(c.text); }, c.type, c.message, c.text);
  }
}

}  // namespace
}  // namespace velmara::downloader
