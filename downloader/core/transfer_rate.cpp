/*
 * Pure arithmetic on values the caller passes in; nothing here keeps state between calls.
 */
#include "downloader/core/transfer_rate.h"

#include <algorithm>
#include <cmath>

namespace velmara::downloader {

double AverageSpeed(std::int64_t received, std::int64_t elapsedMilliseconds, double previous) {
  const double elapsed = static_cast<double>(elapsedMilliseconds) / 1000.0;
  // Zero or negative elapsed time returns the previous speed, which avoids dividing by zero.
  if (elapsed <= 0) return previous;
  return static_cast<double>(received) / 1024.0 / elapsed;
}

std::optional<double> SecondsRemaining(std::int64_t total, std::int64_t received,
                                       double kbPerSecond) {
  // The negated test also rejects a NaN speed.
  if (!(kbPerSecond > 0)) return std::nullopt;
  const double missing = std::max(0.0, static_cast<double>(total) - static_cast<double>(received));
  // 102400 missing bytes at 40 KB/s is 100 / 40 = 2.5, which truncates to 2.
  return std::trunc(missing / 1024.0 / kbPerSecond);
}

std::string SpeedText(double kbPerSecond) {
  return std::to_string(std::llround(kbPerSecond)) + " KB/s";
}

std::int32_t BarPosition(std::int32_t received, std::int32_t total) {
  // std::clamp requires total to be at least 0; with received 500 and total 300 the result is 300.
  return std::clamp(received, std::int32_t{0}, total);
}

}  // namespace velmara::downloader
