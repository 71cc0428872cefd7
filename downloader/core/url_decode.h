// The file name that a download takes from its URL's last path element. Malformed escapes are
// errors, raised before anything is transferred.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmara::downloader {

// Splits at every "/": the stretch between two adjacent slashes is an (empty) element of its
// own, nothing after a final slash forms one.
std::vector<std::string> SplitPathElements(std::string_view text);

// The URL trimmed of blanks and control characters, percent-decoded (BadEscape::kRaise, so a
// malformed escape raises), split into elements, each decoded once more; the last element.
// Raises "List index out of bounds (-1)" when there is none.
std::string UrlFileName(std::string_view url);

}  // namespace velmara::downloader
