/*
 * Tests the map page's HTML text and the script statements sent into it. MapPageHtml builds a
 * fixed page into which the given host is put, port included, as the script loader's address; its
 * lines are joined by CR LF with none after the last. PageStreamText is the streamed form, with
 * every line end turned into CR LF and a final one added. The statement builders are compared as
 * exact strings, and IsPlainDecimal is checked as the test of which texts count as a bare signed
 * decimal.
 */
#include "main/core/map_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/core/map_host.h"

namespace velmara {
namespace {

// Splits at each CR LF; text without one gives a single element, and a trailing CR LF gives an
// empty last element, so the count shows whether the text ends in a line end. A lone CR or LF
// stays inside its element.
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find("\r\n", start);
    // When find returns npos, end - start wraps to a huge count and substr takes the rest of the
    // text, so the last piece is pushed before returning.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return lines;
    start = end + 2;
  }
}

TEST(MapPage, TextByteForByte) {
  const std::string expected =
      "<html>\r\n"
      "  <head>\r\n"
      "    <meta http-equiv=\"content-type\" content=\"text/html\"/>\r\n"
      "    <title>Google Maps JavaScript API Example</title>\r\n"
      "    <script src=\"http://127.0.0.1:8123/maps?file=api&amp;v=2\" "
      "type=\"text/javascript\"></script>\r\n"
      "    <script type=\"text/javascript\">\r\n"
      "\r\n"
      "      var map;\r\n"
      "    //<![CDATA[\r\n"
      "\r\n"
      "    function load() {\r\n"
      "      if (GBrowserIsCompatible()) {\r\n"
      "        map = new GMap2(document.getElementById(\"map\"));\r\n"
      "        map.addControl(new GLargeMapControl());\r\n"
      "        map.addControl(new GMapTypeControl());\r\n"
      "        map.addControl(new GScaleControl());\r\n"
      "        map.enableScrollWheelZoom();\r\n"
      "        map.setCenter(new GLatLng(37.05173494, -122.03160858), 13);\r\n"
      "      }\r\n"
      "    }\r\n"
      "\r\n"
      "    //]]>\r\n"
      "    </script>\r\n"
      "  </head>\r\n"
      "\r\n"
      "  <body onload=\"load()\" onunload=\"GUnload()\" style=\"margin:0\">\r\n"
      "    <div id=\"map\" style=\"width: 100%; height: 300px\"></div>\r\n"
      "  </body>\r\n"
      "</html>";
  // The host string goes into the loader address as given, port and all.
  EXPECT_EQ(MapPageHtml("127.0.0.1:8123"), expected);
}

TEST(MapPage, TwentyNineLinesWithoutStrayLineEnds) {
  const std::string page = MapPageHtml("maps.example.test");
  const std::vector<std::string> lines = SplitCrLf(page);
  // 29 elements means exactly 28 CR LF pairs.
  ASSERT_EQ(lines.size(), 29u);
  EXPECT_EQ(lines[28], "</html>");  // no line end after the last line
  for (const std::string& line : lines) {
    // A lone CR or LF left inside any line would show up here.
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  }
  EXPECT_EQ(lines[4],
            "    <script src=\"http://maps.example.test/maps?file=api&amp;v=2\" "
            "type=\"text/javascript\"></script>");
}

TEST(MapPage, LoaderFollowsTheMapHostInEffect) {
  // Skipped when the build names a fixed map host; otherwise MapHostInEffect is expected to hand
  // back the embedded service's address given to it.
  if (!UsesEmbeddedMapService()) GTEST_SKIP() << "this build names its map host";
  EXPECT_EQ(SplitCrLf(MapPageHtml(MapHostInEffect("127.0.0.1:4711")))[4],
            "    <script src=\"http://127.0.0.1:4711/maps?file=api&amp;v=2\" "
            "type=\"text/javascript\"></script>");
}

// Empty text stays empty; any other text ends with exactly one CR LF, and lone CRs and LFs each
// become one line end.
TEST(MapPage, StreamTextEndsEveryLineInCrLf) {
  const struct {
    const char* text;
    const char* stream;
  } cases[] = {
      {"", ""},
      {"a", "a\r\n"},
      {"a\r\nb", "a\r\nb\r\n"},
      {"a\nb\rc\r\n", "a\r\nb\r\nc\r\n"},
      {"a\n\rb", "a\r\n\r\nb\r\n"},  // LF then CR: two line ends
      {"\r\n\r\n", "\r\n\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(PageStreamText(c.text), c.stream) << c.text;
  const std::string page = MapPageHtml("h");
  // The page has no line end after its last line, so streaming adds exactly one.
  EXPECT_EQ(PageStreamText(page), page + "\r\n");
}

TEST(MapStatements, FittingStatementPieces) {
  const std::string head =
      "if (document) {   if (document.body) {     var m = document.getElementById(\"map\");     "
      "if (typeof(m) != \"undefined\") {       m.style.height = ";
  // Pins the expected head's length, so an accidental change to that literal fails here first.
  ASSERT_EQ(head.size(), 142u);
  const struct {
    int height;
    const char* number;
  } cases[] = {{296, "296"}, {0, "0"}, {-4, "-4"}, {2147483647, "2147483647"}};
  for (const auto& c : cases) {
    // After the number come "; " and the three closing braces, each with its own leading spaces.
    EXPECT_EQ(FitMapStatement(c.height), head + c.number + "; " + "    } " + "  } " + "} ")
        << c.height;
  }
}

TEST(MapStatements, MarkerAndPanTakeLatitudeFirstAsStrings) {
  // Both coordinates are passed through as given, quoted, latitude first; a leading plus sign is
  // kept.
  EXPECT_EQ(AddMarkerStatement("37.05173494", "-122.03160858"),
            "map.addOverlay(new GMarker(new GLatLng(\"37.05173494\", \"-122.03160858\")))");
  EXPECT_EQ(PanToStatement("41.9", "+12.5"), "map.panTo(new GLatLng(\"41.9\", \"+12.5\"))");
}

TEST(MapStatements, PlainDecimal) {
  const struct {
    const char* text;
    bool plain;
  } cases[] = {
      {"37.05173494", true}, {"-122.03160858", true},
      {"+12", true},         {"0", true},
      {".5", true},          {"5.", true},
      {"", false},           {"-", false},
      {"+", false},          {".", false},
      {"-.", false},         {"1,5", false},
      {"1.2.3", false},      {"--1", false},
      {"+-1", false},        {"1e5", false},
      {" 1", false},         {"1-", false},
      {"0x1F", false},       {"1\"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPlainDecimal(c.text), c.plain) << '"' << c.text << '"';
}

}  // namespace
}  // namespace velmara
