// The settings fixed when orvane is built: hosts and addresses are never read at run time.
#pragma once

#include <string>

namespace velmara {

// The map service host[:port] named at build time; empty means the embedded map service.
std::string ConfiguredMapHost();
// Online map tiles drawn over the offline map ("{z}/{x}/{y}" template); empty for none.
std::string ConfiguredTileUrl();
// The maker's web site, linked from the about box.
std::string ConfiguredHomepage();

}  // namespace velmara
