/*
 * Picks the configured map host, or the embedded service's address when the build names none.
 */
#include "main/core/map_host.h"

#include "main/core/build_settings.h"

namespace velmara {

bool UsesEmbeddedMapService() { return ConfiguredMapHost().empty(); }

std::string MapHostInEffect(std::string_view embeddedHost) {
  return UsesEmbeddedMapService() ? std::string(embeddedHost) : ConfiguredMapHost();
}

}  // namespace velmara
