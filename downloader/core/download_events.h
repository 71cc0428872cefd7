// What a download tells whoever started it, as plain types: the stages a transfer goes through
// (each with the status text the download window lists), the result it ended with (each with its
// own text), and the observer interface that receives them. Nothing here transfers anything or
// knows about windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmara::downloader {

// The stages a transfer reports, numbered as the status list of the legacy downloader numbered
// them; a transfer here reports only a few of them (finding the resource, connecting, sending the
// request, redirecting, the content type, beginning, receiving and ending the data).
enum class DownloadStage : std::uint8_t {
  kNull,
  kFindingResource,
  kConnecting,
  kRedirecting,
  kBeginDownloadData,
  kDownloadingData,
  kEndDownloadData,
  kBeginDownloadComponents,
  kInstallingComponents,
  kEndDownloadComponents,
  kUsingCachedCopy,
  kSendingRequest,
  kClassidAvailable,
  kMimeTypeAvailable,
  kCacheFilenameAvailable,
  kBeginSyncOperation,
  kEndSyncOperation,
  kBeginUploadData,
  kUploadingData,
  kEndUploadingData,
  kProtocolClassid,
  kEncoding,
  kVerifiedMimeTypeAvailable,
  kClassInstallLocation,
  kDecoding,
  kLoadingMimeHandler,
  kContentDispositionAttach,
  kFilterReportMimeType,
  kClsidCanInstantiate,
  kIunknownAvailable,
  kDirectBind,
  kRawMimeType,
  kProxyDetecting,
  kAcceptRanges,
};
inline constexpr std::size_t kStageCount = 34;

// "Downloading data": the status text the window lists for a stage, spelt as it always was
// ("Verfied mime type available" included).
const char* StageText(DownloadStage stage);

// How a transfer ended.
enum class DownloadResult : std::uint8_t {
  kSuccess,
  kCancelled,        // the observer answered "cancel", or one of its calls raised an error
  kOutOfMemory,      // Download raises it as an error
  kInvalidUrl,       // the address does not parse
  kUnknownProtocol,  // a scheme other than http and file
  kHostNotFound,
  kCannotConnect,
  kTimedOut,      // no connection in time, or too slow a transfer
  kFailed,        // an HTTP error, a body cut short, a reset, too large a resource...
  kAccessDenied,  // the file cannot be written or put in place
};

// The result's own text: "The operation completed successfully", "Operation aborted", ...
const char* ResultText(DownloadResult result);

enum class TransferAnswer : std::uint8_t { kContinue, kCancel };

// Receives one transfer's events, all on the thread that runs the download, in this order:
// TransferBegun once, TransferProgress any number of times (with TransferWaiting in between
// while nothing else happens), TransferEnded once. A failure before the transfer starts (a
// malformed address, an unknown scheme, a file that cannot be created) calls nothing. An error
// that a call raises cancels the transfer and is raised again by Download once it has ended.
class DownloadObserver {
 public:
  virtual void TransferBegun() = 0;
  // `received` and `total` are the byte counts as 32-bit signed numbers, as the legacy counts
  // were: a total of 2 GiB or more arrives negative. `total` is 0 while no size is known.
  // `detail` is what the stage is about: the host, the address connected to, the content type,
  // the URL, the file written.
  virtual TransferAnswer TransferProgress(DownloadStage stage, std::int32_t received,
                                          std::int32_t total, const std::string& detail) = 0;
  // `failure` says what failed, in words ("The server answered 404 Not Found"); empty after a
  // success or a cancel, and when nothing more than the result is known.
  virtual void TransferEnded(DownloadResult result, const std::string& failure) = 0;
  // Called at least every 50 ms while the transfer waits for the network and nothing else is
  // reported, so that a window can stay responsive and a cancel is answered at once.
  virtual TransferAnswer TransferWaiting() { return TransferAnswer::kContinue; }

 protected:
  ~DownloadObserver() = default;
};

}  // namespace velmara::downloader
