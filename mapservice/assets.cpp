#include "mapservice/assets.h"

namespace velmara::mapservice {

std::string_view FindAsset(std::string_view name) {
  for (const Asset& asset : EmbeddedAssets()) {
    if (asset.name == name) return asset.bytes;
  }
  return {};
}

std::string_view ContentTypeFor(std::string_view name) {
  auto endsWith = [name](std::string_view suffix) {
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
  };
  if (endsWith(".js")) return "text/javascript; charset=utf-8";
  if (endsWith(".css")) return "text/css; charset=utf-8";
  if (endsWith(".png")) return "image/png";
  if (endsWith(".json")) return "application/json";
  return "application/octet-stream";
}

}  // namespace velmara::mapservice
