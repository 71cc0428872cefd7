// The URL download component: downloads one URL into one file named after the URL's last path
// element and tells its observer about the transfer (begin, progress that may cancel, end). An
// error raised by the observer surfaces again from Download with its class and message, once
// the transfer has ended; an error never crosses libcurl.
#pragma once

#include <memory>
#include <string>

#include "common/atomic_file.h"
#include "downloader/core/download_events.h"
#include "downloader/core/url_download.h"

namespace velmara::downloader {

class DownloadComponent {
 public:
  // `caching` false (the window's way): every cache on the way is asked for a fresh copy.
  explicit DownloadComponent(bool caching = false) : caching_(caching) {}
  virtual ~DownloadComponent() = default;
  DownloadComponent(const DownloadComponent&) = delete;
  DownloadComponent& operator=(const DownloadComponent&) = delete;

  const std::string& Url() const { return url_; }
  void SetUrl(const std::string& value) { url_ = value; }
  // Empty: the folder of the running program, set by Download and kept.
  const std::string& DestinationFolder() const { return destinationFolder_; }
  void SetDestinationFolder(const std::string& value) { destinationFolder_ = value; }
  // Not owned; nullptr (the default) hears nothing.
  void SetObserver(DownloadObserver* observer) { observer_ = observer; }
  // Limits of the transfer (connect 30 s; fewer than 1 KiB/s over any 60 s; 1 GiB); tests make
  // them smaller.
  void SetTransferLimits(const TransferLimits& limits) { limits_ = limits; }
  // With true, a complete download is not put in place: it stays unnamed until the caller takes
  // it with TakeDownloadedFile, checks it and commits it (or drops it, which removes it).
  void SetKeepDownloadedFile(bool keep) { keepDownloadedFile_ = keep; }

  // Runs one transfer; true exactly when it succeeded. Raises the errors of the URL's decoding
  // and of a file name that is not a plain name before any transfer, ResourceError when memory ran
  // out, and the observer's error after the transfer.
  bool Download();

  // The last Download's result and what it said about a failure (empty after a success or a
  // cancel, and when nothing more than the result is known).
  DownloadResult LastResult() const { return lastResult_; }
  const std::string& FailureText() const { return failureText_; }
  // The file of the last successful Download with SetKeepDownloadedFile(true), once.
  std::unique_ptr<AtomicFile> TakeDownloadedFile() { return std::move(downloadedFile_); }

 protected:
  // Runs the transfer; tests override it to show outcomes a real transfer cannot be made to
  // produce.
  virtual TransferOutcome Transfer(const std::string& url, const std::string& destination,
                                   const TransferOptions& options);
  DownloadObserver* observer() const { return observer_; }

 private:
  std::string url_;
  std::string destinationFolder_;
  bool caching_;
  DownloadObserver* observer_ = nullptr;
  TransferLimits limits_;
  bool keepDownloadedFile_ = false;
  DownloadResult lastResult_ = DownloadResult::kSuccess;
  std::string failureText_;
  std::unique_ptr<AtomicFile> downloadedFile_;
};

// The folder of the running program, ending in "/".
std::string ProgramFolder();

}  // namespace velmara::downloader
