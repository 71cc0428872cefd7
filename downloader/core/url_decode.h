// URL percent-decoding and the file name that a download takes from its URL's last path
// element. Malformed escapes are errors, raised before anything is transferred.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmara::downloader {

// "+" becomes a blank, "%%" a "%", "%" with two hexadecimal digits that byte. Raises
// Exception "Error decoding URL style (%XX) encoded string at position N" when fewer than two
// characters follow a "%", and "Invalid URL encoded character (%zz) at position N" when they
// are not hexadecimal digits; N counts from 1 and is that of the "%".
std::string HttpDecode(std::string_view text);

// Splits at every "/": the stretch between two adjacent slashes is an (empty) element of its
// own, nothing after a final slash forms one.
std::vector<std::string> SplitPathElements(std::string_view text);

// The URL trimmed of blanks and control characters, decoded, split into elements, each decoded
// once more; the last element. Raises "List index out of bounds (-1)" when there is none.
std::string UrlFileName(std::string_view url);

}  // namespace velmara::downloader
