// The web assets of the map service (Leaflet, the world map data, the map script), compiled into
// the program at build time so that nothing is fetched when the map is drawn.
#pragma once

#include <span>
#include <string_view>

namespace velmara::mapservice {

struct Asset {
  std::string_view name;  // "leaflet.js", "images/marker-icon.png", ...
  std::string_view bytes;
};

std::span<const Asset> EmbeddedAssets();
// The asset of that name; empty bytes when there is none.
std::string_view FindAsset(std::string_view name);
// The Content-Type for an asset name, by its extension.
std::string_view ContentTypeFor(std::string_view name);

}  // namespace velmara::mapservice
