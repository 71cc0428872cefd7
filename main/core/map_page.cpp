/*
 * Builds the text pieces for the map page. This covers the HTML page, which is joined from fixed
 * lines with the host placed into its script line. It also covers the re-ended stream text the
 * browser receives and the JavaScript statements the window runs on the page. IsPlainDecimal is
 * the check that coordinates pass before they go into a statement.
 */
#include "main/core/map_page.h"

#include <array>

namespace velmara {

std::string MapPageHtml(std::string_view mapHost) {
  const std::string loader = "    <script src=\"http://" + std::string(mapHost) +
                             "/maps?file=api&amp;v=2\" type=\"text/javascript\"></script>";
  // The size must match the initializers: with fewer, the rest would be empty views and add empty
  // lines.
  const std::array<std::string_view, 29> lines = {
      "<html>",
      "  <head>",
      "    <meta http-equiv=\"content-type\" content=\"text/html\"/>",
      "    <title>Google Maps JavaScript API Example</title>",
      loader,
      "    <script type=\"text/javascript\">",
      "",
      "      var map;",
      "    //<![CDATA[",
      "",
      "    function load() {",
      "      if (GBrowserIsCompatible()) {",
      "        map = new GMap2(document.getElementById(\"map\"));",
      "        map.addControl(new GLargeMapControl());",
      "        map.addControl(new GMapTypeControl());",
      "        map.addControl(new GScaleControl());",
      "        map.enableScrollWheelZoom();",
      "        map.setCenter(new GLatLng(37.05173494, -122.03160858), 13);",
      "      }",
      "    }",
      "",
      "    //]]>",
      "    </script>",
      "  </head>",
      "",
      "  <body onload=\"load()\" onunload=\"GUnload()\" style=\"margin:0\">",
      "    <div id=\"map\" style=\"width: 100%; height: 300px\"></div>",
      "  </body>",
      "</html>",
  };
  std::string page;
  for (const std::string_view line : lines) {
    // The separator comes before every line but the first, so no CR LF trails. This relies on the
    // first line being non-empty.
    if (!page.empty()) page += "\r\n";
    page += line;
  }
  return page;
}

std::string PageStreamText(std::string_view pageText) {
  std::string text;
  text.reserve(pageText.size() + 64);
  while (!pageText.empty()) {
    // npos marks a last line with no end, and substr(0, npos) then takes the rest.
    const std::size_t end = pageText.find_first_of("\r\n");
    text.append(pageText.substr(0, end));
    text += "\r\n";
    if (end == std::string_view::npos) break;
    // CR LF is consumed as one end, a lone CR or LF as one. "a\r\nb\n" gives "a\r\nb\r\n", and
    // "a\n\rb" gives "a\r\n\r\nb\r\n". A trailing end empties the view, so no extra line follows.
    const bool crLf =
        pageText[end] == '\r' && end + 1 < pageText.size() && pageText[end + 1] == '\n';
    pageText.remove_prefix(end + (crLf ? 2 : 1));
  }
  return text;
}

// The height goes in as a bare number, with no "px".
std::string FitMapStatement(int height) {
  return "if (document) {   if (document.body) {     var m = document.getElementById(\"map\");"
         "     if (typeof(m) != \"undefined\") {       m.style.height = " +
         std::to_string(height) + "; " + "    } " + "  } " + "} ";
}

std::string AddMarkerStatement(std::string_view latitude, std::string_view longitude) {
  return "map.addOverlay(new GMarker(new GLatLng(\"" + std::string(latitude) + "\", \"" +
         std::string(longitude) + "\")))";
}

std::string PanToStatement(std::string_view latitude, std::string_view longitude) {
  return "map.panTo(new GLatLng(\"" + std::string(latitude) + "\", \"" + std::string(longitude) +
         "\"))";
}

bool IsPlainDecimal(std::string_view text) {
  // Only one sign is stripped: "+-1" fails at the second sign.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  int digits = 0;
  int points = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      if (++points > 1) return false;
    } else {
      return false;
    }
  }
  // Requiring a digit rejects "", "+" and ".", while "5." and ".5" pass.
  return digits > 0;
}

}  // namespace velmara
