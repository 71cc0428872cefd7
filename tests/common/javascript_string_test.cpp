/*
 * Checks that JavaScriptString turns any byte text into a double-quoted JavaScript literal that
 * can sit inside an HTML script element. Quotes, backslashes, control characters, <, > and &, and
 * the two line separators become escapes. Valid UTF-8 is kept, and other bytes are read as
 * Latin-1.
 */
#include "common/javascript_string.h"

#include <gtest/gtest.h>

namespace velmara {
namespace {

TEST(JavaScriptString, NothingInTheTextEndsTheStringOrTheScript) {
  const struct {
    const char* name;
    const char* text;
    const char* literal;
  } cases[] = {
      {"plain", "map.panTo(x)", R"js("map.panTo(x)")js"},
      {"quotes and backslashes", R"js(a"b\c'd)js", R"js("a\"b\\c'd")js"},
      {"control characters", "a\nb\r\tc\x01\x7f", R"js("a\u000ab\u000d\u0009c\u0001\u007f")js"},
      {"script element", "</script><!--&", R"js("\u003c/script\u003e\u003c!--\u0026")js"},
      {"UTF-8 kept", "K\xC3\xB6ln \xE2\x82\xAC", "\"K\xC3\xB6ln \xE2\x82\xAC\""},
      {"line separators",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       R"js("a\u2028b\u2029")js"},
      {"Latin-1 as its characters", "S\xE3o Paulo", "\"S\xC3\xA3o Paulo\""},
      {"empty", "", R"js("")js"},
  };
  for (const auto& c : cases) EXPECT_EQ(JavaScriptString(c.text), c.literal) << c.name;
}

}  // namespace
}  // namespace velmara
