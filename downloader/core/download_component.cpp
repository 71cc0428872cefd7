#include "downloader/core/download_component.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

#include "common/exception.h"
#include "common/text_bytes.h"
#include "downloader/core/system_message.h"
#include "downloader/core/url_decode.h"

namespace velmara::downloader {

const std::array<const char*, 34> kBindStatusText{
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

std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  std::string folder(path, static_cast<std::size_t>(n));
  folder.erase(folder.find_last_of('/') + 1);
  return folder;
}

// ---- DownloadComponent

DownloadComponent::DownloadComponent(TComponent* owner) : TComponent(owner) {}

void DownloadComponent::DoResourceShortage() {
  if (onResourceShortage_) onResourceShortage_(this);
}

void DownloadComponent::DoBegin() {
  if (OnBegin) OnBegin(this);
}

void DownloadComponent::DoEnd(bool aborted, bool error, HRESULT errorCode,
                              const std::string& errorText) {
  if (OnEnd) OnEnd(this, aborted, error, errorCode, errorText);
}

void DownloadComponent::DoProgress(std::int32_t position, std::int32_t max, TDownloadStatus status,
                                   const std::string& statusStr, const std::string& extraInfoStr,
                                   bool& cancel) {
  if (OnProgress) OnProgress(this, position, max, status, statusStr, extraInfoStr, cancel);
}

void DownloadComponent::DoDownloading(std::int32_t size, bool& cancel) {
  if (OnDownloading) OnDownloading(this, size, cancel);
}

HRESULT DownloadComponent::CallUrlDownloadToFile(const std::string& url,
                                                 const std::string& destination,
                                                 IBindStatusCallback* callback) {
  return UrlDownloadToFile(url, destination, callback, limits_);
}

bool DownloadComponent::Download() {
  if (destinationFolder_.empty()) destinationFolder_ = ProgramFolder();
  lastStatus_ = S_OK;
  failureText_.clear();

  // The callback lives as long as a reference to it does: ours, released however this ends,
  // and the ones the download call takes while it runs.
  auto* callBack = new DownloadCallback();
  callBack->SetCaching(caching_);
  ComPtr<IBindStatusCallback> callBackRef(callBack);
  callBack->SetDownloader(this);

  // The URL is decoded even when a full destination path makes the name unused: a malformed
  // URL is refused before any transfer either way.
  const std::string fileName = UrlFileName(url_);
  std::string destination;
  if (filePath_.empty()) {
    // The name comes from the URL: it must stay a plain name inside the destination folder.
    if (fileName.empty() || fileName == "." || fileName == ".." ||
        fileName.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
      throw Exception("Invalid file name \"" + fileName + "\" in the URL", "EInOutError");
    destination = std::string(Trim(destinationFolder_));
    if (destination.empty() || destination.back() != '/') destination += '/';
    destination += fileName;
  } else {
    destination = filePath_;
  }

  const HRESULT status = CallUrlDownloadToFile(url_, destination, callBackRef.get());
  lastStatus_ = status;
  if (status == E_OUTOFMEMORY) throw Exception(SystemMessageText(status), "EOSError");
  const bool result = status == S_OK;
  if (callBack->caught()) throw Exception(callBack->caughtMessage(), callBack->caughtClass());
  return result;
}

// ---- DownloadCallback

void DownloadCallback::CatchError(const std::exception& error) {
  caught_ = true;
  if (const auto* own = dynamic_cast<const Exception*>(&error)) {
    caughtMessage_ = own->message();
    caughtClass_ = own->className();
  } else {
    caughtMessage_ = error.what();
    caughtClass_ = "Exception";
  }
}

HRESULT DownloadCallback::QueryInterface(const GUID& iid, void** object) {
  if (object == nullptr) return E_INVALIDARG;
  if (iid == IID_IUnknown || iid == IID_IBindStatusCallback) {
    *object = static_cast<IBindStatusCallback*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT DownloadCallback::OnStartBinding(std::uint32_t, IUnknown*) {
  try {
    downloader_->DoBegin();
  } catch (const std::exception& error) {
    CatchError(error);
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT DownloadCallback::GetPriority(std::int32_t*) { return E_NOTIMPL; }

HRESULT DownloadCallback::OnLowResource(std::uint32_t) {
  try {
    downloader_->DoResourceShortage();
  } catch (const std::exception& error) {
    CatchError(error);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT DownloadCallback::OnProgress(std::uint32_t progress, std::uint32_t progressMax,
                                     std::uint32_t statusCode, const char* statusText) {
  bool cancel = false;
  try {
    if (statusCode == dsDownloadingdata && !sizeReported_) {
      downloader_->DoDownloading(static_cast<std::int32_t>(progressMax), cancel);
      sizeReported_ = true;
      if (cancel) return E_ABORT;
    }
    const std::uint32_t code = statusCode > 33 ? 0 : statusCode;
    downloader_->DoProgress(static_cast<std::int32_t>(progress),
                            static_cast<std::int32_t>(progressMax),
                            static_cast<TDownloadStatus>(code), kBindStatusText[code],
                            statusText != nullptr ? statusText : "", cancel);
  } catch (const std::exception& error) {
    cancel = true;
    CatchError(error);
  }
  return cancel ? E_ABORT : S_OK;
}

HRESULT DownloadCallback::OnStopBinding(HRESULT result, const char* failureText) {
  lastResult_ = result;
  downloader_->failureText_ = failureText != nullptr ? failureText : "";
  const std::string text = SystemMessageText(result);
  try {
    downloader_->DoEnd(result == E_ABORT, result != S_OK && result != E_ABORT, result, text);
  } catch (const std::exception& error) {
    CatchError(error);
  }
  return S_OK;
}

HRESULT DownloadCallback::GetBindInfo(std::uint32_t*, BindInfo*) {
  if (caching_) return E_NOTIMPL;
  DeleteUrlCacheEntry(downloader_->Url());
  return S_OK;
}

HRESULT DownloadCallback::OnDataAvailable(std::uint32_t, std::uint32_t, void*, void*) {
  return E_NOTIMPL;
}

HRESULT DownloadCallback::OnObjectAvailable(const GUID&, IUnknown*) { return E_NOTIMPL; }

}  // namespace velmara::downloader
