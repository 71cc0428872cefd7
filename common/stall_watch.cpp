#include "common/stall_watch.h"

namespace velmara {

namespace {

// Samples closer than this add nothing but memory: a 60 s window keeps at most 600.
constexpr std::chrono::milliseconds kSpacing{100};

}  // namespace

StallWatch::StallWatch(std::chrono::milliseconds window, std::uint64_t bytesPerSecond, Time start)
    : window_(window), bytesPerSecond_(bytesPerSecond), start_(start) {
  samples_.emplace_back(start, 0);
}

bool StallWatch::Update(Time now, std::uint64_t received) {
  if (window_.count() <= 0) return true;
  if (now - samples_.back().first >= kSpacing) samples_.emplace_back(now, received);
  const Time from = now - window_;
  if (from < start_) return true;
  while (samples_.size() > 1 && samples_[1].first <= from) samples_.pop_front();
  // The oldest sample lies at or before the window's start, so the count may hold up to 100 ms
  // more than the window: the limit errs on the side of the transfer.
  const std::uint64_t inWindow = received - samples_.front().second;
  return inWindow * 1000 >= bytesPerSecond_ * static_cast<std::uint64_t>(window_.count());
}

}  // namespace velmara
