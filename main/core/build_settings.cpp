/*
 * Returns the map host, tile template and homepage exactly as the build macros fix them.
 */
#include "main/core/build_settings.h"

namespace velmara {

std::string ConfiguredMapHost() { return VELMARA_MAP_HOST; }
std::string ConfiguredTileUrl() { return VELMARA_TILE_URL; }
std::string ConfiguredHomepage() { return VELMARA_HOMEPAGE; }

}  // namespace velmara
