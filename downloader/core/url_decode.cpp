/*
 * Takes a download's file name from its URL: the trimmed text is decoded, split at slashes, each
 * element decoded again, and the last element kept.
 */
#include "downloader/core/url_decode.h"

#include "common/exception.h"
#include "common/percent_decode.h"
#include "common/text_bytes.h"

namespace velmara::downloader {

// "/a" gives "" and "a"; "a/" gives only "a"; empty text gives no element.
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
  std::vector<std::string> elements =
      SplitPathElements(PercentDecode(Trim(url), BadEscape::kRaise));
  for (std::string& element : elements) element = PercentDecode(element, BadEscape::kRaise);
  if (elements.empty()) throw RangeError("List index out of bounds (-1)");
  return elements.back();
}

}  // namespace velmara::downloader
