// Percent-decoding, the one decoder of URL and query texts: "+" stands for a blank and "%" with
// two hexadecimal digits for that byte. Its callers differ only in what a "%" that starts no such
// escape means: tolvek refuses the download URL it was given, while the map service reads a
// query the way a lenient server does and takes the "%" as written.
#pragma once

#include <string>
#include <string_view>

namespace velmara {

enum class BadEscape {
  // "%%" stands for "%"; any other "%" without two hexadecimal digits raises, naming the
  // position of the "%" counted from 1: UrlEncodingError "Error decoding URL style (%XX) encoded
  // string at position N" when fewer than two characters follow it, ConvertError "Invalid URL
  // encoded character (%zz) at position N" when they are not hexadecimal digits.
  kRaise,
  // A "%" without two hexadecimal digits after it stays as it is ("%%" stays "%%").
  kKeep,
};

std::string PercentDecode(std::string_view text, BadEscape onBadEscape);

}  // namespace velmara
