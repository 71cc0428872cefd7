#include "common/curl_url.h"

#include <curl/curl.h>

#include "common/text_bytes.h"

namespace velmara {

namespace {

// One part of a parsed URL; empty when the URL has none.
std::string Part(CURLU* handle, CURLUPart which, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(handle, which, &text, flags) != CURLUE_OK) return {};
  std::string part = text;
  curl_free(text);
  return part;
}

}  // namespace

int InitCurlOnce() {
  // A function-local static is initialised exactly once, also with threads.
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  return static_cast<int>(result);
}

UrlParts SplitUrl(const std::string& url) {
  UrlParts parts;
  CURLU* handle = curl_url();
  if (handle == nullptr) return parts;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    parts.scheme = Part(handle, CURLUPART_SCHEME);
    parts.host = Part(handle, CURLUPART_HOST);
    parts.path = Part(handle, CURLUPART_PATH);
  }
  curl_url_cleanup(handle);
  return parts;
}

std::optional<std::string> FileUrlPath(const std::string& url) {
  std::optional<std::string> path;
  CURLU* handle = curl_url();
  if (handle == nullptr) return path;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      EqualsIgnoringAsciiCase(Part(handle, CURLUPART_SCHEME), "file")) {
    // libcurl refuses to decode a control byte, so an empty part tells both apart from a path.
    std::string decoded = Part(handle, CURLUPART_PATH, CURLU_URLDECODE);
    if (!decoded.empty()) path = std::move(decoded);
  }
  curl_url_cleanup(handle);
  return path;
}

}  // namespace velmara
