// Reading a request's query the way the geocoder's client writes it: parameters split at "&",
// "+" standing for a space and "%XX" for one byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmara::mapservice {

// The decoded value of the first parameter called `name` in the query of a request target
// ("/path?a=1&b=2"); nullopt when the target has no such parameter. "q" and "q=" both give "".
// Names and values are percent-decoded with BadEscape::kKeep: a "%" without two hexadecimal
// digits after it stays as it is.
std::optional<std::string> QueryParameter(std::string_view target, std::string_view name);

}  // namespace velmara::mapservice
