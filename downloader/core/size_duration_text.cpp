#include "downloader/core/size_duration_text.h"

#include <array>
#include <charconv>
#include <clocale>
#include <cmath>

namespace velmara::downloader {

namespace {

// Fixed-point text with `decimals` digits and the given separator. Formatting goes through
// to_chars (locale-independent, correctly rounded like printf) so that the separator is ours.
std::string Fixed(double value, int decimals, std::string_view separator) {
  std::array<char, 400> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::fixed, decimals);
  if (ec != std::errc()) return {};
  std::string text(buffer.data(), end);
  if (auto dot = text.find('.'); dot != std::string::npos) text.replace(dot, 1, separator);
  return text;
}

struct Unit {
  double seconds;
  const char* singular;
  const char* plural;
};

constexpr std::array<Unit, 7> kUnits{{
    {kSecondsPerCentury, " Century, ", " Centuries, "},
    {kSecondsPerCentury / 100, " Year, ", " Years, "},
    {kSecondsPerCentury / 1200, " Month, ", " Months, "},
    {604800, " Week, ", " Weeks, "},
    {86400, " Day, ", " Days, "},
    {3600, " Hour, ", " Hours, "},
    {60, " Minute, ", " Minutes, "},
}};

}  // namespace

std::string LocaleDecimalSeparator() {
  const std::lconv* conv = std::localeconv();
  if (conv == nullptr || conv->decimal_point == nullptr || *conv->decimal_point == '\0') return ".";
  return conv->decimal_point;
}

std::string FormatByteSize(std::int64_t byteCount, std::string_view decimalSeparator) {
  const double count = static_cast<double>(byteCount);
  const double kb = 1024.0, mb = kb * 1024.0, gb = mb * 1024.0;
  // The blanks that a "%7.2f" field would put in front are trimmed again, so none are made.
  if (count < kb) return std::to_string(byteCount) + " Bytes";
  if (count < mb) return Fixed(count / kb, 2, decimalSeparator) + " KB";
  if (count < gb) return Fixed(count / mb, 2, decimalSeparator) + " MB";
  return Fixed(count / gb, 2, decimalSeparator) + " GB";
}

std::string FormatByteSize(std::int64_t byteCount) {
  return FormatByteSize(byteCount, LocaleDecimalSeparator());
}

std::string FormatDuration(bool wholeSeconds, bool allUnits, double totalSeconds,
                           std::string_view decimalSeparator) {
  double remaining = (std::isfinite(totalSeconds) && totalSeconds > 0) ? totalSeconds : 0.0;
  // Each count is a 16-bit unsigned value; only durations beyond any caller's reach wrap. The
  // wrap is taken on the floating-point value, so that no size of input converts out of range.
  std::array<std::uint16_t, kUnits.size()> counts{};
  for (std::size_t i = 0; i < kUnits.size(); ++i) {
    const double whole = std::trunc(remaining / kUnits[i].seconds);
    counts[i] = static_cast<std::uint16_t>(std::fmod(whole, 65536.0));
    remaining -= counts[i] * kUnits[i].seconds;
  }
  if (wholeSeconds) remaining = std::trunc(remaining);

  std::size_t first = kUnits.size();  // only the seconds
  if (allUnits || counts[0] != 0) {
    first = 0;
  } else {
    for (std::size_t i = 1; i < kUnits.size(); ++i) {
      if (counts[i] != 0) {
        first = i;
        break;
      }
    }
  }

  std::string text;
  for (std::size_t i = first; i < kUnits.size(); ++i) {
    text += std::to_string(counts[i]);
    text += counts[i] == 1 ? kUnits[i].singular : kUnits[i].plural;
  }
  text += Fixed(remaining, wholeSeconds ? 0 : 2, decimalSeparator);
  text += remaining == 1.0 ? " Second." : " Seconds.";
  return text;
}

std::string FormatDuration(bool wholeSeconds, bool allUnits, double totalSeconds) {
  return FormatDuration(wholeSeconds, allUnits, totalSeconds, LocaleDecimalSeparator());
}

}  // namespace velmara::downloader
