// The host[:port] that the map page loads its script from and that the geocoder asks: the build
// setting when one was given, else the embedded map service that orvane starts at program start.
#pragma once

#include <string>

namespace velmara {

std::string MapHost();
// Called once the embedded map service listens ("127.0.0.1:PORT"); ignored when the build names
// a map host.
void SetEmbeddedMapHost(std::string hostAndPort);
// True when the build names no map host, so orvane runs its own map service.
bool UsesEmbeddedMapService();

}  // namespace velmara
