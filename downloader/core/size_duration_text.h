// The downloader's size and duration texts: a byte count as "30.00 MB" (units of 1024) and a
// number of seconds as "2 Minutes, 5 Seconds.", from the largest non-zero unit down.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmara::downloader {

// Seconds in a century as the duration text counts them (36504 days); a year is a hundredth of
// it and a month a twelve-hundredth.
inline constexpr double kSecondsPerCentury = 876000.0 * 3600.0 + 345600.0;

// The decimal separator of the user's locale (the C library's LC_NUMERIC, which the program sets
// from the environment at start); "." under the "C" locale.
std::string LocaleDecimalSeparator();

// "1023 Bytes", "1.50 KB", "30.00 MB", "2.00 GB". Counts of 1024^4 bytes and more stay in GB.
std::string FormatByteSize(std::int64_t byteCount, std::string_view decimalSeparator);
std::string FormatByteSize(std::int64_t byteCount);

// "1 Hour, 2 Minutes, 5 Seconds.". wholeSeconds drops the fraction of the seconds (else two
// decimals); allUnits prints every unit from centuries down. A negative, infinite or
// not-a-number duration counts as 0.
std::string FormatDuration(bool wholeSeconds, bool allUnits, double totalSeconds,
                           std::string_view decimalSeparator);
std::string FormatDuration(bool wholeSeconds, bool allUnits, double totalSeconds);

}  // namespace velmara::downloader
