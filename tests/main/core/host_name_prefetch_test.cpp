#include "main/core/host_name_prefetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmara {
namespace {

// A resolver that takes 50 ms per address, as a slow name server would, and counts how many
// lookups it has under way at once. Its answer names the address it was asked about; addresses
// ending in .0 have no name.
class SlowResolver {
 public:
  ReverseLookup Lookup() {
    return [this](const IpAddress& address) -> std::optional<std::string> {
      {
        std::lock_guard lock(mutex_);
        ++calls_;
        most_ = std::max(most_, ++underWay_);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      {
        std::lock_guard lock(mutex_);
        --underWay_;
      }
      const std::string name = address.Text();
      if (name.ends_with(".0")) return std::nullopt;
      return "host-" + name + ".example";
    };
  }
  int most() const {
    std::lock_guard lock(mutex_);
    return most_;
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  int underWay_ = 0;
  int most_ = 0;
  int calls_ = 0;
};

// Counts the answers that have come, and waits for a number of them.
class Arrivals {
 public:
  std::function<void(std::size_t)> Callback() {
    return [this](std::size_t) {
      std::lock_guard lock(mutex_);
      ++count_;
      arrived_.notify_all();
    };
  }
  bool WaitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::size_t count_ = 0;
};

std::string AddressNumber(int i) {
  return "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
}

TEST(HostNamePrefetch, EachAddressGetsItsOwnAnswerWithAtMost16LookupsAtOnce) {
  SlowResolver resolver;
  Arrivals arrivals;
  constexpr int kAddresses = 80;
  HostNamePrefetch prefetch(resolver.Lookup(), arrivals.Callback());
  for (int i = 0; i < kAddresses; ++i)
    EXPECT_EQ(prefetch.Add(AddressNumber(i)), static_cast<std::size_t>(i));
  ASSERT_TRUE(arrivals.WaitFor(kAddresses));

  for (int i = 0; i < kAddresses; ++i) {
    const auto answer = prefetch.Take(static_cast<std::size_t>(i));
    ASSERT_TRUE(answer.has_value()) << i;
    const std::string address = AddressNumber(i);
    if (address.ends_with(".0"))
      EXPECT_EQ(*answer, std::nullopt) << address;
    else
      EXPECT_EQ(*answer, "host-" + address + ".example");
    EXPECT_EQ(prefetch.Take(static_cast<std::size_t>(i)), std::nullopt) << "taken twice: " << i;
  }
  EXPECT_EQ(resolver.calls(), kAddresses);
  EXPECT_LE(resolver.most(), 16);
  EXPECT_GT(resolver.most(), 1) << "the lookups ran one after another";
  EXPECT_EQ(prefetch.mostAtOnce(), static_cast<std::size_t>(resolver.most()));
}

// Lookups run only so far ahead of the address being located; taking an answer lets one more go.
TEST(HostNamePrefetch, LookupsStayWithinTheLookaheadAndStopWhenTold) {
  SlowResolver resolver;
  Arrivals arrivals;
  HostNamePrefetch prefetch(resolver.Lookup(), arrivals.Callback(), 16, 3);
  for (int i = 1; i <= 10; ++i) prefetch.Add(AddressNumber(i));
  ASSERT_TRUE(arrivals.WaitFor(3));
  EXPECT_EQ(prefetch.Take(3), std::nullopt);  // beyond the lookahead: never asked
  ASSERT_TRUE(prefetch.Take(0).has_value());
  ASSERT_TRUE(arrivals.WaitFor(4));
  EXPECT_EQ(resolver.calls(), 4);

  prefetch.Stop();
  ASSERT_TRUE(prefetch.Take(1).has_value());
  ASSERT_TRUE(prefetch.Take(2).has_value());
  ASSERT_TRUE(prefetch.Take(3).has_value());
  EXPECT_TRUE(prefetch.Idle());
  EXPECT_EQ(resolver.calls(), 4) << "a lookup started after the stop";
}

// A list that has moved on past addresses whose answers have not come lets the lookups go on
// ahead of it, and those answers still come; once the list ends, only the addresses of the rows
// made are still asked about.
TEST(HostNamePrefetch, AnswersComeForAddressesPassedAndOnlyTheRowsMadeAreAskedAtTheEnd) {
  SlowResolver resolver;
  Arrivals arrivals;
  HostNamePrefetch prefetch(resolver.Lookup(), arrivals.Callback(), 2, 3);
  for (int i = 1; i <= 10; ++i) prefetch.Add(AddressNumber(i));
  prefetch.MoveOnTo(4);  // rows 0 to 3 made without their names
  prefetch.AskOnlyFirst(5);
  ASSERT_TRUE(arrivals.WaitFor(5));
  for (std::size_t i = 0; i < 5; ++i) {
    const auto answer = prefetch.Take(i);
    ASSERT_TRUE(answer.has_value()) << i;
    EXPECT_EQ(*answer, "host-" + AddressNumber(static_cast<int>(i) + 1) + ".example");
  }
  EXPECT_TRUE(prefetch.Idle());
  EXPECT_EQ(resolver.calls(), 5) << "an address beyond the rows made was asked about";
  EXPECT_LE(resolver.most(), 2);
}

}  // namespace
}  // namespace velmara
