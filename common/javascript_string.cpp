/*
 * Builds a quoted JavaScript string literal, decoding by code point when the text is valid UTF-8
 * and byte by byte otherwise.
 */
#include "common/javascript_string.h"

#include "common/utf8.h"

namespace velmara {

std::string JavaScriptString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool utf8 = IsValidUtf8(text);
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = utf8 ? NextCodePoint(text, at) : static_cast<unsigned char>(text[at++]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == '&' || c == 0x2028 ||
               c == 0x2029) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 15];
    } else {
      AppendUtf8(out, c);
    }
  }
  return out + "\"";
}

}  // namespace velmara
