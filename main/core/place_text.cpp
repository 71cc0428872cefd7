/*
 * Appends a line, choosing whether CR LF goes after it or before it.
 */
#include "main/core/place_text.h"

namespace velmara {

void PlaceText::AddLine(std::string_view line) {
  if (text_.empty() || text_.ends_with("\r\n")) {
    text_.append(line);
    text_.append("\r\n");
  } else {
    text_.append("\r\n");
    text_.append(line);
  }
}

}  // namespace velmara
