// The one percent-decoder, in both of its readings of a "%" that starts no escape: raised as an
// error naming its position (tolvek's download URL), or kept as written (the map service's query).
#include "common/percent_decode.h"

#include <gtest/gtest.h>

#include <string>

#include "common/exception.h"
#include "tests/support/expect_error.h"

namespace velmara {
namespace {

// The expected text is a std::string so that a decoded NUL byte, as from "%00", stays part of it.
struct DecodeCase {
  const char* encoded;
  std::string decoded;
};

TEST(PercentDecode, EscapesAndPlusDecodeTheSameInBothReadings) {
  // Plus becomes a space and each escape is decoded exactly once. Hex digits may be either case,
  // and a byte such as %FC comes out raw, not re-encoded as UTF-8.
  const DecodeCase cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a+b", "a b"},
      {"Rome,+07,+Italy", "Rome, 07, Italy"},
      {"a%20b", "a b"},
      {"%41%62", "Ab"},
      {"%2541", "%41"},  // decoded once only
      {"%2f%2F", "//"},
      {"%2B%25%2c", "+%,"},
      {"M%FCnchen",
       "M\xFC"
       "nchen"},
      {"%00x", std::string("\0x", 2)},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(PercentDecode(c.encoded, BadEscape::kRaise), c.decoded) << c.encoded;
    EXPECT_EQ(PercentDecode(c.encoded, BadEscape::kKeep), c.decoded) << c.encoded;
  }
}

// Only the raising reading treats "%%" as an escaped percent sign; the keeping reading leaves it
// as two.
TEST(PercentDecode, RaisingReadingTakesDoublePercentAsOnePercent) {
  const DecodeCase cases[] = {{"100%%", "100%"}, {"%%41", "%41"}, {"%%", "%"}};
  for (const DecodeCase& c : cases)
    EXPECT_EQ(PercentDecode(c.encoded, BadEscape::kRaise), c.decoded) << c.encoded;
}

TEST(PercentDecode, RaisingReadingNamesThePositionOfTheBadPercent) {
  struct ErrorCase {
    const char* text;
    const char* message;
    test::ErrorType type;
  };
  // Positions count from 1 and point at the percent sign: in "abc%4" it is the fourth character.
  // An escape cut short by the end raises UrlEncodingError, and one with a non-hex digit raises
  // ConvertError.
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
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    test::ExpectError([&] { PercentDecode(c.text, BadEscape::kRaise); }, c.type, c.message, c.text);
  }
}

TEST(PercentDecode, KeepingReadingLeavesABadPercentAsWritten) {
  // In "%%41" the first percent is kept as written, and the following %41 still decodes, giving
  // "%A".
  const DecodeCase cases[] = {
      {"100%", "100%"},   {"%G1%4", "%G1%4"}, {"%u00e9", "%u00e9"},
      {"100%%", "100%%"}, {"%%41", "%A"},     {"ab%zz", "ab%zz"},
  };
  for (const DecodeCase& c : cases)
    EXPECT_EQ(PercentDecode(c.encoded, BadEscape::kKeep), c.decoded) << c.encoded;
}

}  // namespace
}  // namespace velmara
