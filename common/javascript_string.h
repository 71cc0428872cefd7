// A text as a JavaScript string literal, for the scripts the programs write: the map service's
// settings in the map script, the map statements the window sends to its page. The literal can
// neither end the string nor the script element it stands in, whatever the text holds.
#pragma once

#include <string>
#include <string_view>

namespace velmara {

// The text in double quotes, in UTF-8. The text is read as UTF-8 where it is valid UTF-8 and as
// Latin-1 otherwise, as the windows show stored texts. Quotes and backslashes get a backslash;
// control characters, '<', '>', '&' and the line and paragraph separators (U+2028, U+2029) become
// \uXXXX escapes.
std::string JavaScriptString(std::string_view text);

}  // namespace velmara
