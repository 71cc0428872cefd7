/*
 * Decodes '+' and '%XX' escapes byte by byte; a '%' without two hex digits after it is kept, or in
 * raise mode read as '%%' or reported with its position counted from 1.
 */
#include "common/percent_decode.h"

#include <cstdio>

#include "common/exception.h"
#include "common/text_bytes.h"

namespace velmara {

std::string PercentDecode(std::string_view text, BadEscape onBadEscape) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
      continue;
    }
    if (c != '%') {
      out += c;
      continue;
    }
    // Two characters must follow the '%': for "a%4" (size 3) at i = 1, 1 + 2 < 3 fails, so the
    // escape counts as cut short.
    const bool twoFollow = i + 2 < text.size();
    const int high = twoFollow ? HexDigitValue(text[i + 1]) : -1;
    const int low = twoFollow ? HexDigitValue(text[i + 2]) : -1;
    if (high >= 0 && low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (onBadEscape == BadEscape::kKeep) {
      out += '%';
    } else if (i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      ++i;
    } else if (!twoFollow) {
      char message[96];
      std::snprintf(message, sizeof message,
                    "Error decoding URL style (%%XX) encoded string at position %zu", i + 1);
      throw UrlEncodingError(message);
    } else {
      char message[96];
      std::snprintf(message, sizeof message,
                    "Invalid URL encoded character (%%%c%c) at position %zu", text[i + 1],
                    text[i + 2], i + 1);
      throw ConvertError(message);
    }
  }
  return out;
}

}  // namespace velmara
