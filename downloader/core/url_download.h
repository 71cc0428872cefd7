// The URL download: one transfer of an http:// or file:// URL into a file, reported to a
// DownloadObserver on the calling thread. libcurl's multi interface runs an http transfer in
// steps of at most 50 ms, and a file is read in steps of 64 KiB (only a regular file: a named
// pipe or a device is refused before a byte is read), so the observer hears from it
// (TransferWaiting) even while no byte arrives, and a cancel is answered at once in every state.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "common/atomic_file.h"
#include "common/exception.h"
#include "downloader/core/download_events.h"

namespace velmara::downloader {

struct TransferLimits {
  // Name lookup and connection together.
  std::chrono::seconds connect{30};
  // A transfer that receives fewer than `lowSpeed` bytes per second averaged over any `stall`
  // window fails as timed out ("Operation too slow. ..."), however the bytes are spread.
  std::chrono::seconds stall{60};
  std::uint64_t lowSpeed = 1024;
  // The most the resource may hold: a larger Content-Length (or file size) fails the transfer
  // before the observer hears of the size, and more bytes received fail it at once.
  std::uint64_t maxBytes = 1ull << 30;
};

struct TransferOptions {
  TransferLimits limits{};
  // Ask every cache on the way for a fresh copy ("Cache-Control: no-cache", "Pragma: no-cache").
  bool fresh = true;
  // Put a complete download in place of the destination before TransferEnded; with false it
  // stays unnamed in TransferOutcome::file for the caller to check and put in place.
  bool commit = true;
};

struct TransferOutcome {
  DownloadResult result = DownloadResult::kSuccess;
  // What failed, in words, when more is known than the result ("The server answered 404 Not
  // Found", libcurl's description of a refused connection...); empty after a success or cancel.
  std::string failure{};
  // The last error an observer call raised, as our own error (its class kept; a standard
  // error's what() as the message of an Exception), to be raised again by the caller.
  std::exception_ptr observerError{};
  // With TransferOptions::commit false, a successful transfer's data, not yet in place.
  std::unique_ptr<AtomicFile> file{};
};

// Downloads `url` (leading and trailing blanks ignored) into `destination`.
//
// Reports, in order: TransferBegun; TransferProgress with kFindingResource (detail: the host),
// kConnecting (the address; http only), kSendingRequest (a file: once it is open),
// kRedirecting (the new location; then again from kConnecting), kMimeTypeAvailable (the content
// type, when the server names one),
// kBeginDownloadData (0 of the total; the URL), kDownloadingData after every piece received
// (bytes so far, total; 0 when the size is not known), kEndDownloadData (the destination); and
// TransferEnded. Results from libcurl's:
//   CURLE_OK and, for http, a 2xx answer       kSuccess
//   the observer answered "cancel" or raised    kCancelled
//   CURLE_OUT_OF_MEMORY                         kOutOfMemory
//   CURLE_COULDNT_RESOLVE_HOST                  kHostNotFound
//   CURLE_COULDNT_CONNECT                       kCannotConnect
//   CURLE_OPERATION_TIMEDOUT, a stall           kTimedOut
//   CURLE_URL_MALFORMAT, a URL that does not parse                       kInvalidUrl
//   a scheme other than http and file (redirects lead to http only)      kUnknownProtocol
//   the destination cannot be created, written or renamed                kAccessDenied
//   an answer of 300 or more (without a redirect), a body cut short, a reset, a resource larger
//   than the limit, a file that cannot be read or is no regular file, any other failure
//                                                                        kFailed
// The data goes to an unnamed file beside the destination (AtomicFile), so a failed, cancelled
// or killed transfer leaves nothing behind. Redirects are followed (at most 10, to http only);
// no proxy is used and nothing is read from the environment.
TransferOutcome UrlDownload(const std::string& url, const std::string& destination,
                            DownloadObserver* observer, const TransferOptions& options = {});

}  // namespace velmara::downloader
