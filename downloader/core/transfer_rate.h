// The arithmetic behind the download window's progress display, kept apart from any window: the
// average speed since the transfer began, the time still to wait at that speed, the speed as
// text and the progress bar's position. Nothing here reads a clock; the caller passes the times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmara::downloader {

// Kilobytes (of 1024 bytes) per second for `received` bytes over `elapsedMilliseconds`.
// `previous` comes back unchanged when no time has passed (or the clock reads earlier than the
// start), so the speed shown stays as it was from one report to the next.
double AverageSpeed(std::int64_t received, std::int64_t elapsedMilliseconds, double previous);

// Whole seconds (the fraction dropped) still to wait for the bytes of `total` not yet received at
// `kbPerSecond`; a count past the total leaves nothing to wait for. Empty when the speed is not
// above zero, because then no time can be told.
std::optional<double> SecondsRemaining(std::int64_t total, std::int64_t received,
                                       double kbPerSecond);

// "40 KB/s": the speed rounded to a whole number, halves away from zero.
std::string SpeedText(double kbPerSecond);

// The progress bar's position: `received` held within 0 and `total` (which is not negative).
std::int32_t BarPosition(std::int32_t received, std::int32_t total);

}  // namespace velmara::downloader
