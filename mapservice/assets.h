// The web assets of the map service (Leaflet, the offline basemap, the map script), compiled into
// the program at build time so that nothing is fetched when the map is drawn. They are served as
// they are stored: on the loopback, compressing them would only cost time.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace velmara::mapservice {

struct Asset {
  std::string_view name;  // "leaflet.js", "images/marker-icon.png", ...
  std::string_view bytes;
  std::string_view etag;  // quoted, e.g. "\"3f2a...\"": changes whenever the bytes do
};

std::span<const Asset> EmbeddedAssets();
// The asset of that name; nullptr when there is none.
const Asset* FindEmbeddedAsset(std::string_view name);
// The asset's bytes; empty when there is none.
std::string_view FindAsset(std::string_view name);
// The Content-Type for an asset name, by its extension.
std::string_view ContentTypeFor(std::string_view name);

// A quoted entity tag for bytes put together at run time (a digest of them).
std::string EntityTagOf(std::string_view bytes);
// Whether an If-None-Match header value names `etag` (or is "*"): the client's copy is current.
// Weak tags (W/"...") match by their quoted part.
bool IfNoneMatchHolds(std::string_view ifNoneMatch, std::string_view etag);

}  // namespace velmara::mapservice
