// The URL download call on libcurl: one blocking HTTP(S) transfer of a URL into a file, reported
// through the binding status callback on the calling thread, so the component's event handlers
// run on the thread that started the download.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "downloader/core/bind_status.h"

namespace velmara::downloader {

struct TransferLimits {
  // Name lookup and connection together.
  std::chrono::seconds connect{30};
  // A transfer that receives less than `lowSpeed` bytes per second over `stall` fails as a
  // time-out.
  std::chrono::seconds stall{60};
  std::uint64_t lowSpeed = 1024;
  // The most the resource may hold: a larger Content-Length, or more bytes received, fail the
  // transfer at once (INET_E_DOWNLOAD_FAILURE).
  std::uint64_t maxBytes = 1ull << 30;
};

// Downloads `url` into `destination` and returns S_OK or the failure status.
//
// Calls on `callback`, in order: OnStartBinding; GetBindInfo; OnProgress with
//   1 "Finding resource" (text: the host), 2 "Connecting" (the address),
//   11 "Sending request", 3 "Redirecting" (the new location; then again from 2),
//   13 "Mime type available" (the content type, when the server names one),
//   4 "Begin download data" (0 of the total; the URL), 5 "Downloading data" after every piece
//   received (bytes so far, total; 0 when the server sends no length),
//   6 "End download data" (the destination);
// and OnStopBinding with the final status and, on a failure, a text that says what failed ("The
// server answered 404 Not Found", libcurl's description of a refused connection...). An OnProgress
// answer other than S_OK aborts the transfer with E_ABORT. Failures before the binding starts (a
// malformed URL, an unknown scheme, a destination that cannot be created) return at once and call
// nothing.
//
// Statuses, from libcurl's results:
//   CURLE_OK and a 2xx answer                       S_OK
//   a callback answered "abort"                     E_ABORT
//   CURLE_OUT_OF_MEMORY                             E_OUTOFMEMORY
//   CURLE_COULDNT_RESOLVE_HOST (and _PROXY)         INET_E_RESOURCE_NOT_FOUND 0x800C0005
//   CURLE_COULDNT_CONNECT                           INET_E_CANNOT_CONNECT     0x800C0004
//   CURLE_OPERATION_TIMEDOUT, a stalled transfer     INET_E_CONNECTION_TIMEOUT 0x800C000B
//   an answer of 400 or more, a body cut short, a reset, a resource larger than the limit,
//   any other transfer failure
//                                                   INET_E_DOWNLOAD_FAILURE   0x800C0008
//   CURLE_URL_MALFORMAT, a URL that does not parse  INET_E_INVALID_URL        0x800C0002
//   a scheme other than http and https              INET_E_UNKNOWN_PROTOCOL   0x800C000D
//   the destination cannot be written or renamed    E_ACCESSDENIED
//
// The data goes to a staged file beside the destination (StagedFile: unnamed while it is
// written) that is renamed over it only after a complete transfer, so a failed, cancelled or
// killed one leaves no partial file.
// Leading and trailing blanks of the URL are ignored, redirects are followed (at most 10),
// no proxy is used, and nothing is read from the environment.
HRESULT UrlDownloadToFile(const std::string& url, const std::string& destination,
                          IBindStatusCallback* callback, const TransferLimits& limits = {});

// There is no local cache of downloads here. Deleting a URL's cache entry means that the next
// transfer of that URL on this thread must not be served from any cache on the way: it then asks
// with "Cache-Control: no-cache" and "Pragma: no-cache". Returns true.
bool DeleteUrlCacheEntry(const std::string& url);

}  // namespace velmara::downloader
