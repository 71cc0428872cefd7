/*
 * Checks FitPoints, which picks a map view (centre and zoom) for a list of coordinates, and
 * SetCenterStatement, which turns such a view into a script call. Each case fits a 536 by 300 map
 * and then projects the same points back to pixels with PixelOf under that view. The checks
 * therefore hold against the projection the view itself implies, not against fixed coordinates. A
 * fitted view must keep every point inside the pin margins, and below the closest allowed zoom,
 * one step closer must no longer fit.
 */
#include "main/core/map_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velmara {
namespace {

// The map area every fit is computed for; the margins are taken off these sizes.
constexpr int kWidth = 536;
constexpr int kHeight = 300;

// True when each point lies at least kListFitMarginX from both sides, kListFitMarginTop below the
// top and kListFitMarginBottom above the bottom; only strict comparisons reject, so a pixel
// exactly on a margin line counts as inside.
bool AllInside(const MapFit& view, const std::vector<GeoPoint>& points) {
  for (const GeoPoint& point : points) {
    const MapPixel pixel = PixelOf(view, point, kWidth, kHeight);
    // The pin rises above its point: the point must leave room for it at the top.
    if (pixel.x < kListFitMarginX || pixel.x > kWidth - kListFitMarginX ||
        pixel.y < kListFitMarginTop || pixel.y > kHeight - kListFitMarginBottom) {
      return false;
    }
  }
  return true;
}

// The list's places all show, pins included, at the closest zoom at which they do, within 2..13.
TEST(FitPoints, ShowsEveryPointAtTheClosestZoomThatDoes) {
  // Cases with zoom -1 are held only to the general rules in the loop: within range, all inside,
  // and not fitting one step closer.
  const struct {
    const char* name;
    std::vector<GeoPoint> points;
    int zoom;  // -1: whatever the closest fitting zoom is
  } cases[] = {
      {"one point: the page's own zoom", {{51.5142, -0.0931}}, kListFitMaxZoom},
      {"one place many times", {{41.9, 12.5}, {41.9, 12.5}, {41.9, 12.5}}, kListFitMaxZoom},
      {"two streets apart: no closer than 13", {{51.5142, -0.0931}, {51.5143, -0.0932}}, 13},
      {"London and Paris", {{51.5142, -0.0931}, {48.8566, 2.3522}}, -1},
      {"Europe's corners", {{64.1, -21.9}, {38.7, -9.1}, {55.7, 37.6}, {35.3, 25.1}}, -1},
      {"US coasts", {{37.386, -122.0838}, {40.7128, -74.006}}, -1},
      {"far north and south", {{70.0, 25.0}, {-54.8, -68.3}}, -1},
      {"around the world: no further out than 2",
       {{-33.9, 151.2}, {64.1, -21.9}, {-54.8, -68.3}, {61.2, -149.9}},
       kListFitMinZoom},
  };
  for (const auto& c : cases) {
    const auto view = FitPoints(c.points, kWidth, kHeight);
    ASSERT_TRUE(view.has_value()) << c.name;
    EXPECT_GE(view->zoom, kListFitMinZoom) << c.name;
    EXPECT_LE(view->zoom, kListFitMaxZoom) << c.name;
    if (c.zoom >= 0) {
      EXPECT_EQ(view->zoom, c.zoom) << c.name;
    }
    // At the widest zoom the points may not fit at all, so containment is only asserted above
    // kListFitMinZoom, which the around-the-world case depends on.
    if (view->zoom > kListFitMinZoom) {
      EXPECT_TRUE(AllInside(*view, c.points)) << c.name << " at zoom " << view->zoom;
    }
    if (view->zoom < kListFitMaxZoom) {
      // One step closer every distance doubles: then the places no longer fit the room.
      double left = kWidth, right = 0, top = kHeight, bottom = 0;
      // Pixel bounding box of all points; left and top start at the far edges so the first point
      // sets every side.
      for (const GeoPoint& point : c.points) {
        const MapPixel pixel = PixelOf(*view, point, kWidth, kHeight);
        left = std::min(left, pixel.x);
        right = std::max(right, pixel.x);
        top = std::min(top, pixel.y);
        bottom = std::max(bottom, pixel.y);
      }
      // Example: a span 200 px wide at this zoom becomes 400 px one step closer; that must exceed
      // the width less both side margins, or the doubled height must exceed the height less top
      // and bottom margins.
      EXPECT_TRUE(2 * (right - left) > kWidth - 2 * kListFitMarginX ||
                  2 * (bottom - top) > kHeight - kListFitMarginTop - kListFitMarginBottom)
          << c.name << ": fits one step closer than zoom " << view->zoom;
    }
  }
  // An empty list yields no view rather than a default one.
  EXPECT_EQ(FitPoints({}, kWidth, kHeight), std::nullopt);
}

// The span is centred within the margins: horizontally London and Paris sit equally far from the
// two edges, and vertically London's distance below the top margin equals Paris's distance above
// the bottom margin.
TEST(FitPoints, CentresTheSpanWithTheStatementTheMapTakes) {
  const auto view = FitPoints({{51.5142, -0.0931}, {48.8566, 2.3522}}, kWidth, kHeight);
  ASSERT_TRUE(view.has_value());
  const MapPixel london = PixelOf(*view, {51.5142, -0.0931}, kWidth, kHeight);
  const MapPixel paris = PixelOf(*view, {48.8566, 2.3522}, kWidth, kHeight);
  EXPECT_NEAR(london.x + paris.x, kWidth, 1e-6);  // as far from the left edge as from the right
  EXPECT_NEAR((london.y - kListFitMarginTop) - (kHeight - kListFitMarginBottom - paris.y), 0, 1e-6);
  // The statement writes latitude and longitude as quoted strings with six decimals and the zoom
  // as a bare integer; negative values keep their sign.
  EXPECT_EQ(SetCenterStatement({50.25, 1.125, 7}),
            "map.setCenter(new GLatLng(\"50.250000\", \"1.125000\"), 7)");
  EXPECT_EQ(SetCenterStatement({-33.8688, -151.2093, 2}),
            "map.setCenter(new GLatLng(\"-33.868800\", \"-151.209300\"), 2)");
}

}  // namespace
}  // namespace velmara
