/*
 * Supplies the texts for transfer stages and results, finds the running program's folder, and runs
 * one DownloadComponent transfer. Download clears the last result, builds the destination path
 * from the folder and the URL's file name, and passes it with the options to the overridable
 * Transfer. It records the outcome's result, failure text and file before raising an out-of-memory
 * or observer error.
 */
#include "downloader/core/download_component.h"

#include <unistd.h>

#include <array>
#include <climits>

#include "common/exception.h"
#include "common/text_bytes.h"
#include "downloader/core/url_decode.h"

namespace velmara::downloader {

namespace {

// Indexed by the numeric value of DownloadStage, so the order must match the enum exactly and the
// size must be kStageCount.
constexpr std::array<const char*, kStageCount> kStageTexts{
    "NULL",
    "Finding resource",
    "Connecting",
    "Redirecting",
    "Begin download data",
    "Downloading data",
    "End download data",
    "Begin download components",
    "Installing components",
    "End download components",
    "Using cached copy",
    "Sending request",
    "Classid available",
    "Mime type available",
    "Cache filename available",
    "Begin sync operation",
    "End sync operation",
    "Begin upload data",
    "Uploading data",
    "End uploading data",
    "Protocol classid",
    "Encoding",
    "Verfied mime type available",
    "Class install location",
    "Decoding",
    "Loading mime handler",
    "Content disposition attach",
    "Filter report mime type",
    "Clsid can instantiate",
    "Iunknown available",
    "Direct bind",
    "Raw mime type",
    "Proxy detecting",
    "Accept ranges",
};

}  // namespace

const char* StageText(DownloadStage stage) {
  const auto index = static_cast<std::size_t>(stage);
  // A value past the table, such as a stage cast from a stray number, gets the "NULL" text instead
  // of reading out of bounds.
  return index < kStageTexts.size() ? kStageTexts[index] : kStageTexts[0];
}

const char* ResultText(DownloadResult result) {
  switch (result) {
    case DownloadResult::kSuccess: return "The operation completed successfully";
    case DownloadResult::kCancelled: return "Operation aborted";
    case DownloadResult::kOutOfMemory:
      return "Not enough memory resources are available to complete this operation";
    case DownloadResult::kInvalidUrl: return "The address of the archive is not valid";
    case DownloadResult::kUnknownProtocol:
      return "The address of the archive is neither http nor file";
    case DownloadResult::kHostNotFound: return "The server's name is not known";
    case DownloadResult::kCannotConnect: return "Cannot connect to the server";
    case DownloadResult::kTimedOut: return "The server did not answer in time";
    case DownloadResult::kFailed: return "The download failed";
    case DownloadResult::kAccessDenied: return "Access is denied";
  }
  // Reached only for a value outside the named enumerators, which the switch does not cover.
  return "The download failed";
}

std::string ProgramFolder() {
  char path[PATH_MAX];
  // readlink does not add a terminator; the string below is built from the returned length, so
  // none is needed.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  std::string folder(path, static_cast<std::size_t>(n));
  // Keeps the last slash, so "/usr/bin/app" gives "/usr/bin/".
  folder.erase(folder.find_last_of('/') + 1);
  return folder;
}

TransferOutcome DownloadComponent::Transfer(const std::string& url, const std::string& destination,
                                            const TransferOptions& options) {
  return UrlDownload(url, destination, observer_, options);
}

bool DownloadComponent::Download() {
  // An empty folder is filled in once and stays set for later calls.
  if (destinationFolder_.empty()) destinationFolder_ = ProgramFolder();
  lastResult_ = DownloadResult::kSuccess;
  failureText_.clear();
  downloadedFile_.reset();

  // The name comes from the URL: it must stay a plain name inside the destination folder.
  const std::string fileName = UrlFileName(url_);
  // Rejects names that would point outside the folder or at it; the two-character view is needed
  // so that the NUL byte is searched for as well.
  if (fileName.empty() || fileName == "." || fileName == ".." ||
      fileName.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    throw FileError("Invalid file name \"" + fileName + "\" in the URL");
  std::string destination(Trim(destinationFolder_));
  // "downloads" plus "cities.zip" gives "downloads/cities.zip"; a folder that already ends in '/'
  // gets no second slash.
  if (destination.empty() || destination.back() != '/') destination += '/';
  destination += fileName;

  // The second and third options are the inverses of the caching and keep-file settings.
  TransferOutcome outcome = Transfer(url_, destination, {limits_, !caching_, !keepDownloadedFile_});
  lastResult_ = outcome.result;
  failureText_ = std::move(outcome.failure);
  downloadedFile_ = std::move(outcome.file);
  // The result and failure text are stored first, so LastResult still reports the failure after
  // the throw.
  if (outcome.result == DownloadResult::kOutOfMemory)
    throw ResourceError(ResultText(DownloadResult::kOutOfMemory));
  // The result stays recorded, but the file is dropped before the observer's own exception is
  // raised again.
  if (outcome.observerError) {
    downloadedFile_.reset();  // nothing of a transfer whose observer failed is put in place
    std::rethrow_exception(outcome.observerError);
  }
  return outcome.result == DownloadResult::kSuccess;
}

}  // namespace velmara::downloader
