// The host[:port] that the map page loads its script from and that the geocoder asks: the build
// setting when one was given, else the embedded map service that orvane starts at program start.
// Nothing here is kept between calls: the window is given its hosts when it is created.
#pragma once

#include <string>
#include <string_view>

namespace velmara {

// True when the build names no map host, so orvane runs its own map service.
bool UsesEmbeddedMapService();
// The map host in effect: the build's when it names one, else embeddedHost (the embedded map
// service's "127.0.0.1:PORT").
std::string MapHostInEffect(std::string_view embeddedHost);

}  // namespace velmara
