#include "common/curl_url.h"

#include <curl/curl.h>

namespace velmara {

namespace {

// One part of a parsed URL; empty when the URL has none.
std::string Part(CURLU* handle, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(handle, which, &text, 0) != CURLUE_OK) return {};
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

}  // namespace velmara
