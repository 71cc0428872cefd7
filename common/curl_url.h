// What every libcurl user of ours needs before its first transfer: libcurl's process-wide set-up,
// done once, and a URL split into its parts by libcurl's own parser, so that a URL is read the
// same way where it is checked and where it is fetched. tolvek's download, orvane's HTTP client
// and velmara-update's download use it. It never starts a transfer and keeps libcurl's header out
// of its users' headers.
#pragma once

#include <optional>
#include <string>

namespace velmara {

// Runs curl_global_init once in the process (it is not safe to run twice, nor from two threads at
// once) and returns what that one call returned, as an int CURLcode: 0 (CURLE_OK) when libcurl
// is ready. Every later call returns the same without running it again.
int InitCurlOnce();

// A URL's parts as libcurl reads them, unchanged (no case folding); all empty when libcurl does
// not take the text as a URL.
struct UrlParts {
  std::string scheme;
  std::string host;  // without the port
  std::string path;  // without the query
};
UrlParts SplitUrl(const std::string& url);

// The file a file:// URL names, its path "%XX"-decoded as libcurl decodes it; nullopt when the
// text is no file URL libcurl takes (another host than the local one), or its path decodes to
// a control byte (a NUL would cut the name short).
std::optional<std::string> FileUrlPath(const std::string& url);

}  // namespace velmara
