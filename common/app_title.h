// The application title rule and the error box's text rule, shared by both programs.
#pragma once

#include <string>
#include <string_view>

namespace velmara {

// The program file's name without its folder, cut before its first full stop, every character
// after the first in lower case: "/opt/velmara/ORVANE.bin" gives "Orvane".
std::string ApplicationTitleFor(std::string_view programPath);

// The error box's text: the message, with a full stop appended when the message is not empty and
// the code of its last character is above that of the full stop.
std::string ErrorBoxText(std::string_view message);

}  // namespace velmara
