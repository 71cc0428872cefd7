// The place text that the geocoder is asked about: the text as bytes, lines joined by CR LF the
// way the locate command builds it. It never converts or trims what it is given.
#pragma once

#include <string>
#include <string_view>

namespace velmara {

class PlaceText {
 public:
  void Clear() { text_.clear(); }
  // Adds a line: on an empty text "x" gives "x\r\n"; after a text without a final line end the
  // line end comes first ("x" then "y" gives "x\r\ny").
  void AddLine(std::string_view line);
  void SetText(std::string_view text) { text_.assign(text); }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace velmara
