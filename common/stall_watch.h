// The downloads' stall limit, tolvek's and velmara-update's: a transfer that receives fewer than a
// given number of bytes per second, averaged over any stretch of the limit's window (60 s), has
// stalled, however the bytes are spread: a burst now and then does not reset it. Nothing here
// reads a clock; the caller passes the times.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

namespace velmara {

class StallWatch {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // A window of 0 never stalls.
  StallWatch(std::chrono::milliseconds window, std::uint64_t bytesPerSecond, Time start);

  // Records `received` (all bytes so far, never decreasing) at `now`, every 100 ms or more often
  // while the transfer runs (less often, the window's start is less precise); false once the
  // window that ends now held fewer bytes than the limit asks for. Before a whole window has
  // passed it is true.
  bool Update(Time now, std::uint64_t received);

 private:
  std::chrono::milliseconds window_;
  std::uint64_t bytesPerSecond_;
  Time start_;
  // (time, bytes received by then), oldest first, at least 100 ms apart; the oldest is the
  // last one at or before the start of the current window.
  std::deque<std::pair<Time, std::uint64_t>> samples_;
};

}  // namespace velmara
