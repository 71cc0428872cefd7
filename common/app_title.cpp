/*
 * Cuts the program path down to a title and makes sure error box text ends in a full stop unless
 * its last character's code is at or below that of the full stop.
 */
#include "common/app_title.h"

#include "common/text_bytes.h"

namespace velmara {

std::string ApplicationTitleFor(std::string_view programPath) {
  if (auto slash = programPath.find_last_of('/'); slash != std::string_view::npos)
    programPath.remove_prefix(slash + 1);
  if (auto dot = programPath.find('.'); dot != std::string_view::npos)
    programPath = programPath.substr(0, dot);
  std::string title(programPath);
  for (std::size_t i = 1; i < title.size(); ++i) title[i] = AsciiLower(title[i]);
  return title;
}

std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  // The cast to unsigned char makes UTF-8 bytes count as above '.'; "Done!" and "a," stay as they
  // are ('!' and ',' are below '.'), while "Not found" becomes "Not found.".
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

}  // namespace velmara
