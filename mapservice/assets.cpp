/*
 * Looks up the embedded assets by name and supplies what serving them needs: a content type from
 * the name's ending, an entity tag from the bytes, and the If-None-Match test against that tag.
 */
#include "mapservice/assets.h"

#include <algorithm>
#include <cstdint>

#include "common/text_bytes.h"

namespace velmara::mapservice {

const Asset* FindEmbeddedAsset(std::string_view name) {
  // A linear search; the first asset with the name wins.
  for (const Asset& asset : EmbeddedAssets()) {
    if (asset.name == name) return &asset;
  }
  return nullptr;
}

std::string_view FindAsset(std::string_view name) {
  const Asset* asset = FindEmbeddedAsset(name);
  // A missing asset yields an empty view, so callers of FindAsset cannot tell it from an empty
  // asset.
  return asset ? asset->bytes : std::string_view();
}

bool ServedOnlyInMapScript(std::string_view name) {
  // True for every page script except map_geo.js.
  return name != "map_geo.js" &&
         std::find(kPageScripts.begin(), kPageScripts.end(), name) != kPageScripts.end();
}

std::string_view ContentTypeFor(std::string_view name) {
  auto endsWith = [name](std::string_view suffix) {
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
  };
  // Suffixes compare case-sensitively: "x.JS" falls through to application/octet-stream.
  if (endsWith(".js")) return "text/javascript; charset=utf-8";
  if (endsWith(".css")) return "text/css; charset=utf-8";
  if (endsWith(".png")) return "image/png";
  if (endsWith(".json")) return "application/json";
  return "application/octet-stream";
}

std::string EntityTagOf(std::string_view bytes) {
  // FNV-1a, 64 bits, over the bytes and their length.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  const auto mix = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  };
  for (const char c : bytes) mix(static_cast<unsigned char>(c));
  // The length is mixed in low byte first; a length of zero adds nothing.
  for (std::size_t size = bytes.size(); size != 0; size >>= 8)
    mix(static_cast<unsigned char>(size));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag = "\"";
  // Sixteen hex digits, most significant first, inside double quotes, as a strong entity tag.
  for (int shift = 60; shift >= 0; shift -= 4) tag += kHex[(hash >> shift) & 15];
  return tag + "\"";
}

bool IfNoneMatchHolds(std::string_view ifNoneMatch, std::string_view etag) {
  while (!ifNoneMatch.empty()) {
    const std::size_t comma = ifNoneMatch.find(',');
    // Each comma-separated item is trimmed of spaces and tabs; the loop ends when the header is
    // used up.
    std::string_view item = TrimSpacesAndTabs(ifNoneMatch.substr(0, comma));
    ifNoneMatch.remove_prefix(comma == std::string_view::npos ? ifNoneMatch.size() : comma + 1);
    if (item == "*") return true;
    // The weak prefix W/ is dropped, so a weak tag matches its strong form; empty items never
    // match.
    if (item.substr(0, 2) == "W/") item.remove_prefix(2);
    if (!item.empty() && item == etag) return true;
  }
  return false;
}

}  // namespace velmara::mapservice
