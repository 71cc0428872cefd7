// Reading a request's query the way the geocoder's client writes it: parameters split at "&",
// "+" standing for a space and "%XX" for one byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmara::mapservice {

// "+" becomes a space and "%XX" (two hexadecimal digits) the byte XX; a "%" without two
// hexadecimal digits after it stays as it is.
std::string DecodeQueryComponent(std::string_view text);

// The decoded value of the first parameter called `name` in the query of a request target
// ("/path?a=1&b=2"); nullopt when the target has no such parameter. "q" and "q=" both give "".
std::optional<std::string> QueryParameter(std::string_view target, std::string_view name);

}  // namespace velmara::mapservice
