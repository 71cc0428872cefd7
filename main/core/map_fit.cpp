#include "main/core/map_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace velmara {

namespace {

constexpr double kTileSize = 256;
// Web Mercator's edge: beyond it the map draws nothing.
constexpr double kMaxLatitude = 85.0511287798;

// World coordinates from 0 to 1: x west to east, y north to south.
double WorldX(double longitude) { return (longitude + 180.0) / 360.0; }
double WorldY(double latitude) {
  const double phi = std::clamp(latitude, -kMaxLatitude, kMaxLatitude) * std::numbers::pi / 180.0;
  return 0.5 - std::log(std::tan(std::numbers::pi / 4 + phi / 2)) / (2 * std::numbers::pi);
}
double LatitudeOfWorldY(double y) {
  return std::atan(std::sinh((0.5 - y) * 2 * std::numbers::pi)) * 180.0 / std::numbers::pi;
}

}  // namespace

std::optional<MapFit> FitPoints(const std::vector<GeoPoint>& points, int width, int height) {
  if (points.empty()) return std::nullopt;
  double west = WorldX(points.front().longitude);
  double east = west;
  double north = WorldY(points.front().latitude);
  double south = north;
  for (const GeoPoint& point : points) {
    west = std::min(west, WorldX(point.longitude));
    east = std::max(east, WorldX(point.longitude));
    north = std::min(north, WorldY(point.latitude));
    south = std::max(south, WorldY(point.latitude));
  }
  const double roomX = std::max(width - 2 * kListFitMarginX, 1);
  const double roomY = std::max(height - kListFitMarginTop - kListFitMarginBottom, 1);
  // The largest zoom at which the span still fits the room: the world is 256 * 2^zoom pixels.
  double zoom = kListFitMaxZoom;
  if (east > west) zoom = std::min(zoom, std::log2(roomX / (kTileSize * (east - west))));
  if (south > north) zoom = std::min(zoom, std::log2(roomY / (kTileSize * (south - north))));
  MapFit view;
  view.zoom = std::clamp(static_cast<int>(std::floor(zoom)), kListFitMinZoom, kListFitMaxZoom);
  view.longitude = (west + east) / 2 * 360.0 - 180.0;
  // The margins are uneven: the centre moves up by half their difference, so the pins fit too.
  const double worldPixels = kTileSize * std::exp2(view.zoom);
  const double shift = (kListFitMarginTop - kListFitMarginBottom) / 2.0 / worldPixels;
  view.latitude = LatitudeOfWorldY((north + south) / 2 - shift);
  return view;
}

MapPixel PixelOf(const MapFit& view, const GeoPoint& point, int width, int height) {
  const double worldPixels = kTileSize * std::exp2(view.zoom);
  return {width / 2.0 + (WorldX(point.longitude) - WorldX(view.longitude)) * worldPixels,
          height / 2.0 + (WorldY(point.latitude) - WorldY(view.latitude)) * worldPixels};
}

std::string SetCenterStatement(const MapFit& view) {
  char text[128];
  std::snprintf(text, sizeof text, "map.setCenter(new GLatLng(\"%.6f\", \"%.6f\"), %d)",
                view.latitude, view.longitude, view.zoom);
  return text;
}

}  // namespace velmara
