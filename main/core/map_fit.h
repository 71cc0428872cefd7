// The view that shows every marker of a located list: the centre and zoom level at which the
// points fit a map of a given size in pixels (Web Mercator, 256-pixel tiles, as the map page
// draws), never further out than zoom 2 nor further in than zoom 13, the map page's own
// starting zoom. Also the statement that moves the map there. No window code.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmara {

inline constexpr int kListFitMinZoom = 2;
inline constexpr int kListFitMaxZoom = 13;
// Room left free at the map's edges, in pixels: a marker's pin rises above its point.
inline constexpr int kListFitMarginX = 24;
inline constexpr int kListFitMarginTop = 48;
inline constexpr int kListFitMarginBottom = 12;

struct GeoPoint {
  double latitude = 0;
  double longitude = 0;
};

struct MapFit {
  double latitude = 0;
  double longitude = 0;
  int zoom = kListFitMaxZoom;
};

// The view for the points on a map `width` x `height` pixels; nothing without points.
std::optional<MapFit> FitPoints(const std::vector<GeoPoint>& points, int width, int height);

struct MapPixel {
  double x = 0;
  double y = 0;
};

// Where a point lies on a map of that size showing that view, in pixels from its top left corner.
MapPixel PixelOf(const MapFit& view, const GeoPoint& point, int width, int height);

// map.setCenter(new GLatLng("LAT", "LNG"), ZOOM), the coordinates to six decimals.
std::string SetCenterStatement(const MapFit& view);

}  // namespace velmara
