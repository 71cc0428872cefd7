// The web assets of the map service (Leaflet, the offline basemap, the map script), compiled into
// the program at build time so that nothing is fetched when the map is drawn. They are served as
// they are stored: on the loopback, compressing them would only cost time.
#pragma once

#include <array>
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
// The map page's scripts, in the order the map script holds them after Leaflet.
inline constexpr std::array<std::string_view, 7> kPageScripts = {
    "map_geo.js",       "map_base.js",     "basemap_layer.js", "label_layer.js",
    "cluster_index.js", "marker_layer.js", "gmap_api.js"};
// Whether the asset is served only inside the map script: the page's scripts are, except
// map_geo.js, which the basemap's worker (basemap_worker.js, a file of its own) reads too. The
// markers' cluster worker (cluster_worker.js) and supercluster.js, which it reads, are files of
// their own as well.
bool ServedOnlyInMapScript(std::string_view name);
// The Content-Type for an asset name, by its extension.
std::string_view ContentTypeFor(std::string_view name);

// A quoted entity tag for bytes put together at run time (a digest of them).
std::string EntityTagOf(std::string_view bytes);
// Whether an If-None-Match header value names `etag` (or is "*"): the client's copy is current.
// Weak tags (W/"...") match by their quoted part.
bool IfNoneMatchHolds(std::string_view ifNoneMatch, std::string_view etag);

}  // namespace velmara::mapservice
