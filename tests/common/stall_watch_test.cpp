#include "common/stall_watch.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace velmara {
namespace {

using std::chrono::milliseconds;

// Bytes received by each moment, in milliseconds from the start.
using Arrivals = std::function<std::uint64_t(int ms)>;

// Feeds the watch every 50 ms for `runMs`; the moment it first reports a stall, if it does.
std::optional<int> StalledAt(std::chrono::seconds window, std::uint64_t rate, const Arrivals& got,
                             int runMs) {
  const StallWatch::Time start{};
  StallWatch watch(window, rate, start);
  for (int ms = 0; ms <= runMs; ms += 50)
    if (!watch.Update(start + milliseconds(ms), got(ms))) return ms;
  return std::nullopt;
}

TEST(StallWatch, StallsWhenAnyWindowHoldsTooFewBytes) {
  struct Case {
    const char* what;
    int windowSeconds;
    Arrivals got;
    std::optional<int> stalledFrom, stalledBy;  // none: never stalls within 20 s
  };
  const Case cases[] = {
      {"1100 bytes a second, evenly", 2, [](int ms) { return std::uint64_t(ms) * 1100 / 1000; },
       std::nullopt, std::nullopt},
      {"900 bytes a second, evenly", 2, [](int ms) { return std::uint64_t(ms) * 900 / 1000; }, 2000,
       2000},
      {"nothing at all", 2, [](int) { return std::uint64_t{0}; }, 2000, 2000},
      // Far above the limit on average, but each burst is followed by a whole window without a
      // byte: the last few seconds' speed looks fine right after a burst, the window does not.
      {"8 KiB bursts every 4 s", 3, [](int ms) { return std::uint64_t(ms / 4000 + 1) * 8192; },
       3000, 3200},
      // A pause shorter than the window, between stretches well above the limit.
      {"fast, a 1.2 s pause, fast", 2,
       [](int ms) {
         const int moving = ms < 1000 ? ms : ms < 2200 ? 1000 : ms - 1200;
         return std::uint64_t(moving) * 4;
       },
       std::nullopt, std::nullopt},
      // 3 KiB at once, then nothing: fine until the window that starts after it.
      {"one early burst", 2, [](int ms) { return ms < 500 ? 0 : std::uint64_t{3072}; }, 2500, 2700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<int> at =
        StalledAt(std::chrono::seconds(c.windowSeconds), 1024, c.got, 20000);
    if (!c.stalledFrom) {
      EXPECT_EQ(at, std::nullopt) << *at;
      continue;
    }
    ASSERT_TRUE(at.has_value());
    EXPECT_GE(*at, *c.stalledFrom);
    EXPECT_LE(*at, *c.stalledBy);
  }
}

TEST(StallWatch, AWindowOfZeroNeverStalls) {
  EXPECT_EQ(StalledAt(
                std::chrono::seconds(0), 1024, [](int) { return std::uint64_t{0}; }, 5000),
            std::nullopt);
}

}  // namespace
}  // namespace velmara
