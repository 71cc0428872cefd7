// The place text the geocoder is asked about: lines added the way the locate command adds them.
#include "main/core/place_text.h"

#include <gtest/gtest.h>

namespace velmara {
namespace {

TEST(PlaceText, AddLineEndsEachLineInCrLf) {
  PlaceText memo;
  memo.AddLine("Rome, 07, Italy");
  EXPECT_EQ(memo.Text(), "Rome, 07, Italy\r\n");
  memo.AddLine("b");
  EXPECT_EQ(memo.Text(), "Rome, 07, Italy\r\nb\r\n");
  memo.SetText("x");
  memo.AddLine("y");
  EXPECT_EQ(memo.Text(), "x\r\ny");
  memo.Clear();
  EXPECT_EQ(memo.Text(), "");
}

}  // namespace
}  // namespace velmara
