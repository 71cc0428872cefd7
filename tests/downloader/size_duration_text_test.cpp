/*
 * Checks the byte-size and duration texts. Table tests pin the unit thresholds and singular and
 * plural forms with an explicit "." separator. Other tests pass another separator, or leave it out
 * so it comes from the LC_NUMERIC locale. Those tests change the process locale and set "C" back
 * afterwards, because later tests expect ".".
 */
#include "downloader/core/size_duration_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

namespace velmara::downloader {
namespace {

struct SizeCase {
  std::int64_t bytes;
  const char* text;
};

// Below 1024 the count is whole and always "Bytes", even for 1; from 1024 on it has two decimals.
// Each unit starts at a power of 1024, so 1048575 is still 1024.00 KB. GB is the largest unit, so
// 2^40 reads 1024.00 GB, and negative counts stay in bytes.
TEST(FormatByteSize, Table) {
  const SizeCase cases[] = {
      {0, "0 Bytes"},
      {1, "1 Bytes"},
      {1023, "1023 Bytes"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {31457280, "30.00 MB"},
      {1073741824, "1.00 GB"},
      {2147483647, "2.00 GB"},
      {-1, "-1 Bytes"},
      {-5000, "-5000 Bytes"},
      {1099511627776, "1024.00 GB"},
  };
  // Streaming c.bytes names the failing row.
  for (const auto& c : cases) EXPECT_EQ(FormatByteSize(c.bytes, "."), c.text) << c.bytes;
}

TEST(FormatByteSize, UsesTheGivenDecimalSeparator) {
  EXPECT_EQ(FormatByteSize(1536, ","), "1,50 KB");
  EXPECT_EQ(FormatByteSize(1023, ","), "1023 Bytes");
}

TEST(FormatByteSize, TakesTheSeparatorFromTheLocale) {
  // The C locale is what the tests run under; a program that set another would see its own.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(LocaleDecimalSeparator(), ".");
  EXPECT_EQ(FormatByteSize(31457280), "30.00 MB");
  // FormatDuration with no separator argument also follows the locale.
  EXPECT_EQ(FormatDuration(false, false, 0.5), "0.50 Seconds.");
}

// Runs fn under the German locale's numbers (decimal comma), then goes back to "C".
template <class Fn>
void UnderGermanNumbers(Fn fn) {
  // scripts/setup generates the locale.
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "no de_DE.UTF-8 locale";
  // If a check in fn fails, it only ends fn, so the locale is still set back to "C"; a failed
  // setlocale above returns early, but then nothing was changed.
  fn();
  std::setlocale(LC_NUMERIC, "C");
}

TEST(FormatByteSize, UnderALocaleWithADecimalCommaTheTextsHaveACommaToo) {
  UnderGermanNumbers([] {
    EXPECT_EQ(LocaleDecimalSeparator(), ",");
    EXPECT_EQ(FormatByteSize(31457280), "30,00 MB");
    EXPECT_EQ(FormatByteSize(1536), "1,50 KB");
    EXPECT_EQ(FormatByteSize(1023), "1023 Bytes");
    // With wholeSeconds false, only the last unit keeps its fraction, and it uses the locale's
    // comma.
    EXPECT_EQ(FormatDuration(false, false, 3725.25), "1 Hour, 2 Minutes, 5,25 Seconds.");
    EXPECT_EQ(FormatDuration(true, false, 90.5), "1 Minute, 30 Seconds.");
  });
}

struct DurationCase {
  bool wholeSeconds;
  bool allUnits;
  double seconds;
  const char* text;
};

// The rows give the unit sizes in seconds: 60, 3600, 86400, 604800, a month of 2628288, a year of
// 31539456, a century of 3153945600. Once a larger unit appears, every smaller one is listed even
// at zero, e.g. 2628287 = 4 weeks 2419200 + 2 days 172800 + 10 hours 36000 + 4 minutes 240 + 47.
TEST(FormatDuration, AsTheWindowUsesIt) {
  const DurationCase cases[] = {
      {true, false, 0, "0 Seconds."},
      {true, false, 1, "1 Second."},
      {true, false, 59, "59 Seconds."},
      {true, false, 60, "1 Minute, 0 Seconds."},
      {true, false, 61, "1 Minute, 1 Second."},
      {true, false, 3599, "59 Minutes, 59 Seconds."},
      {true, false, 3600, "1 Hour, 0 Minutes, 0 Seconds."},
      {true, false, 3725, "1 Hour, 2 Minutes, 5 Seconds."},
      {true, false, 65535, "18 Hours, 12 Minutes, 15 Seconds."},
      {true, false, 86400, "1 Day, 0 Hours, 0 Minutes, 0 Seconds."},
      {true, false, 90061, "1 Day, 1 Hour, 1 Minute, 1 Second."},
      {true, false, 604800, "1 Week, 0 Days, 0 Hours, 0 Minutes, 0 Seconds."},
      {true, false, 2628287, "4 Weeks, 2 Days, 10 Hours, 4 Minutes, 47 Seconds."},
      {true, false, 2628288, "1 Month, 0 Weeks, 0 Days, 0 Hours, 0 Minutes, 0 Seconds."},
      {true, false, 31539456, "1 Year, 0 Months, 0 Weeks, 0 Days, 0 Hours, 0 Minutes, 0 Seconds."},
      {true, false, 3153945600,
       "1 Century, 0 Years, 0 Months, 0 Weeks, 0 Days, 0 Hours, 0 Minutes, 0 Seconds."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatDuration(c.wholeSeconds, c.allUnits, c.seconds, "."), c.text) << c.seconds;
}

TEST(FormatDuration, OtherCombinations) {
  const DurationCase cases[] = {
      {true, true, 0,
       "0 Centuries, 0 Years, 0 Months, 0 Weeks, 0 Days, 0 Hours, 0 Minutes, 0 Seconds."},
      {true, true, 3725,
       "0 Centuries, 0 Years, 0 Months, 0 Weeks, 0 Days, 1 Hour, 2 Minutes, 5 Seconds."},
      {true, false, 90.5, "1 Minute, 30 Seconds."},
      {true, false, 1.5, "1 Second."},
      {false, false, 0.5, "0.50 Seconds."},
      {false, false, 1, "1.00 Second."},
      {false, false, 1.004, "1.00 Seconds."},
      {false, false, 90.5, "1 Minute, 30.50 Seconds."},
      {false, false, 3725.25, "1 Hour, 2 Minutes, 5.25 Seconds."},
      {true, false, 2 * 3153945600.0 + 61,
       "2 Centuries, 0 Years, 0 Months, 0 Weeks, 0 Days, 0 Hours, 1 Minute, 1 Second."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatDuration(c.wholeSeconds, c.allUnits, c.seconds, "."), c.text) << c.seconds;
}

// Values below zero, NaN and infinity all give the text for zero seconds.
TEST(FormatDuration, DecimalSeparatorAndOutOfRangeInput) {
  EXPECT_EQ(FormatDuration(false, false, 90.5, ","), "1 Minute, 30,50 Seconds.");
  EXPECT_EQ(FormatDuration(true, false, 90.5, ","), "1 Minute, 30 Seconds.");
  // Negative and not-a-number durations have no meaningful text; they count as none.
  EXPECT_EQ(FormatDuration(true, false, -5, "."), "0 Seconds.");
  EXPECT_EQ(FormatDuration(true, false, std::nan(""), "."), "0 Seconds.");
  EXPECT_EQ(FormatDuration(true, false, INFINITY, "."), "0 Seconds.");
}

}  // namespace
}  // namespace velmara::downloader
