#include "main/core/map_host.h"

#include "main/core/build_settings.h"

namespace velmara {

namespace {
std::string& EmbeddedHost() {
  static std::string host;
  return host;
}
}  // namespace

bool UsesEmbeddedMapService() { return ConfiguredMapHost().empty(); }

std::string MapHost() {
  return UsesEmbeddedMapService() ? EmbeddedHost() : ConfiguredMapHost();
}

void SetEmbeddedMapHost(std::string hostAndPort) { EmbeddedHost() = std::move(hostAndPort); }

}  // namespace velmara
