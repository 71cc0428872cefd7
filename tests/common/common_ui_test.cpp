#include <gtest/gtest.h>

#include <stdexcept>

#include "common/ui/display_text.h"
#include "common/ui/guard.h"
#include "tests/support/message_box_recorder.h"

namespace velmara {
namespace {

TEST(Guard, ShowsAnEscapingErrorInTheErrorBoxAndStopsTheChain) {
  test::MessageBoxRecorder boxes;
  SetApplicationTitle("orvane");
  int steps = 0;
  auto handler = Guarded([&] {
    ++steps;
    throw Exception("Cannot open file \"/x/GeoLiteCity.dat\". No such file or directory");
    ++steps;  // never reached
  });
  handler();
  EXPECT_EQ(steps, 1);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  const auto& box = boxes.boxes()[0];
  EXPECT_EQ(box.caption, "orvane");
  EXPECT_EQ(box.icon, MessageIcon::Error);
  EXPECT_EQ(box.buttons, MessageButtons::Ok);
  EXPECT_EQ(box.text, "Cannot open file \"/x/GeoLiteCity.dat\". No such file or directory.");

  boxes.Clear();
  EXPECT_FALSE(RunGuarded([] { throw std::runtime_error("plain"); }));
  EXPECT_TRUE(RunGuarded([] {}));
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "plain.");
  SetApplicationTitle({});
}

TEST(Guard, APlainMessageHasNoIconAndTheTitle) {
  test::MessageBoxRecorder boxes;
  ShowPlainMessage("Invalid key");
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].icon, MessageIcon::None);
  EXPECT_EQ(boxes.boxes()[0].text, "Invalid key");
  EXPECT_EQ(boxes.boxes()[0].caption, ApplicationTitle());
}

TEST(DisplayText, ShowsUtf8AsUtf8AndAnythingElseAsLatin1) {
  EXPECT_EQ(BytesToDisplay("S\xC3\xA3o Paulo"), QString::fromUtf8("S\xC3\xA3o Paulo"));
  EXPECT_EQ(BytesToDisplay("S\xE3o Paulo"), QString::fromLatin1("S\xE3o Paulo"));
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));        // overlong
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));    // surrogate
  EXPECT_FALSE(IsValidUtf8("\xE2\x82"));        // cut short
  EXPECT_TRUE(IsValidUtf8("\xF0\x9F\x8C\x8D")); // four bytes
  EXPECT_EQ(DisplayToBytes(BytesToDisplay("K\xC3\xB6ln")), "K\xC3\xB6ln");
}

}  // namespace
}  // namespace velmara
