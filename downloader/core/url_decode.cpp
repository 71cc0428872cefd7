#include "downloader/core/url_decode.h"

#include <cstdio>

#include "common/exception.h"
#include "common/text_bytes.h"

namespace velmara::downloader {

std::string HttpDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else if (i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      ++i;
    } else if (i + 2 >= text.size()) {
      char message[96];
      std::snprintf(message, sizeof message,
                    "Error decoding URL style (%%XX) encoded string at position %zu", i + 1);
      throw UrlEncodingError(message);
    } else {
      const int high = HexDigitValue(text[i + 1]), low = HexDigitValue(text[i + 2]);
      if (high < 0 || low < 0) {
        char message[96];
        std::snprintf(message, sizeof message,
                      "Invalid URL encoded character (%%%c%c) at position %zu", text[i + 1],
                      text[i + 2], i + 1);
        throw ConvertError(message);
      }
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return out;
}

std::vector<std::string> SplitPathElements(std::string_view text) {
  std::vector<std::string> elements;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) {
      elements.emplace_back(text.substr(start));
      break;
    }
    elements.emplace_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  return elements;
}

std::string UrlFileName(std::string_view url) {
  std::vector<std::string> elements = SplitPathElements(HttpDecode(Trim(url)));
  for (std::string& element : elements) element = HttpDecode(element);
  if (elements.empty()) throw RangeError("List index out of bounds (-1)");
  return elements.back();
}

}  // namespace velmara::downloader
