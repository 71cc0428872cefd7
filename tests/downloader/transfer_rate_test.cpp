/*
 * Checks the download window's rate arithmetic, case by case: the average speed in kilobytes per
 * second since the start, the whole seconds left at that speed, the speed as text, and the
 * progress bar's position. Each table row names its case so a failing check says which one.
 */
#include "downloader/core/transfer_rate.h"

#include <gtest/gtest.h>

namespace velmara::downloader {
namespace {

// The speed is bytes over 1024 divided by elapsed seconds: 102400 bytes is 100 KB, over 2.5 s
// gives 40. An elapsed time of zero or less returns `previous` unchanged. A count past 2^31 must
// still divide correctly.
TEST(AverageSpeed, KilobytesPerSecondSinceTheStart) {
  const struct {
    const char* name;
    std::int64_t received;
    std::int64_t elapsedMilliseconds;
    double previous;
    double speed;
  } cases[] = {
      {"100 KB in 2.5 s", 102400, 2500, 0, 40.0},
      {"half a kilobyte in a second", 512, 1000, 9, 0.5},
      {"nothing received yet", 0, 1000, 7, 0.0},
      {"no time elapsed keeps the last speed", 5000, 0, 12.5, 12.5},
      {"a clock behind the start keeps the last speed", 5000, -10, 3, 3},
      {"beyond 2 GiB", 3000000000LL, 1000, 0, 3000000000.0 / 1024.0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(AverageSpeed(c.received, c.elapsedMilliseconds, c.previous), c.speed)
        << c.name;
}

// What is missing is total minus received, in kilobytes, over the speed: (31457280 − 102400) /
// 1024 = 30620 KB at 40 KB/s is 765.5, kept as 765. A count at or past the total gives 0; a speed
// of zero or less gives no estimate.
TEST(SecondsRemaining, WholeSecondsForWhatIsMissing) {
  const struct {
    const char* name;
    std::int64_t total;
    std::int64_t received;
    double speed;
    std::optional<double> seconds;
  } cases[] = {
      {"30 MB at 40 KB/s, fraction dropped", 31457280, 102400, 40.0, 765},
      {"exactly one second", 2048, 1024, 1.0, 1},
      {"all received", 1000, 1000, 1.0, 0},
      {"a count past the total", 1000, 5000, 1.0, 0},
      {"no speed yet", 1000, 10, 0.0, std::nullopt},
      {"a negative speed", 1000, 10, -1.0, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SecondsRemaining(c.total, c.received, c.speed), c.seconds) << c.name;
}

// Halves round up, so 0.5 gives 1 and 2.5 gives 3, not 2.
TEST(SpeedText, RoundsToWholeKilobytes) {
  const struct {
    double speed;
    const char* text;
  } cases[] = {
      {0, "0 KB/s"},     {0.49, "0 KB/s"},      {0.5, "1 KB/s"},          {2.5, "3 KB/s"},
      {40.0, "40 KB/s"}, {1234.4, "1234 KB/s"}, {1e9, "1000000000 KB/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(SpeedText(c.speed), c.text) << c.speed;
}

// The position is clamped to between 0 and the total, and an empty bar of total 0 stays at 0.
TEST(BarPosition, StaysWithinTheBar) {
  const struct {
    const char* name;
    std::int32_t received, total, position;
  } cases[] = {
      {"inside", 50, 100, 50},
      {"past the total", 150, 100, 100},
      {"negative count", -5, 100, 0},
      {"empty bar", 10, 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(BarPosition(c.received, c.total), c.position) << c.name;
}

}  // namespace
}  // namespace velmara::downloader
