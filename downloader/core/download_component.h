// The URL download component: downloads one URL into one file and reports the transfer through
// events (begin, the total size once, progress, end); a handler can cancel, and an error raised
// in a handler surfaces again from Download with its class and message.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "downloader/core/bind_status.h"
#include "downloader/core/component.h"
#include "downloader/core/url_download.h"

namespace velmara::downloader {

// One value per binding status code; 0 also stands for every code above 33.
enum TDownloadStatus : std::uint8_t {
  dsNULL,
  dsFindingresource,
  dsConnecting,
  dsRedirecting,
  dsBegindownloaddata,
  dsDownloadingdata,
  dsEnddownloaddata,
  dsBegindownloadcomponents,
  dsInstallingcomponents,
  dsEnddownloadcomponents,
  dsUsingcachedcopy,
  dsSendingrequest,
  dsClassidavailable,
  dsMimetypeavailable,
  dsCachefilenameavailable,
  dsBeginsyncoperation,
  dsEndsyncoperation,
  dsBeginuploaddata,
  dsUploadingdata,
  dsEnduploadingdata,
  dsProtocolclassid,
  dsEncoding,
  dsVerfiedmimetypeavailable,
  dsClassinstalllocation,
  dsDecoding,
  dsLoadingmimehandler,
  dsContentdispositionattach,
  dsFilterreportmimetype,
  dsClsidcaninstantiate,
  dsIunknownavailable,
  dsDirectbind,
  dsRawmimetype,
  dsProxydetecting,
  dsAcceptranges,
};

// The text of each status, reported with it as statusStr.
extern const std::array<const char*, 34> kBindStatusText;

// Events: a callable bound to its owner (an object and one of its methods); assigned when set.
using NotifyEvent = std::function<void(TObject* sender)>;
using DownloadingEvent = std::function<void(TObject* sender, std::int32_t size, bool& cancel)>;
using ProgressEvent = std::function<void(TObject* sender, std::int32_t position, std::int32_t max,
                                         TDownloadStatus status, const std::string& statusStr,
                                         const std::string& extraInfoStr, bool& cancel)>;
using EndEvent = std::function<void(TObject* sender, bool aborted, bool error, HRESULT errorCode,
                                    const std::string& errorText)>;

class DownloadComponent : public TComponent {
 public:
  explicit DownloadComponent(TComponent* owner);

  bool Caching() const { return caching_; }
  void SetCaching(bool value) { caching_ = value; }
  const std::string& Url() const { return url_; }
  void SetUrl(const std::string& value) { url_ = value; }
  const std::string& DestinationFolder() const { return destinationFolder_; }
  void SetDestinationFolder(const std::string& value) { destinationFolder_ = value; }
  // A full destination path; when set, the file name taken from the URL is not used.
  const std::string& FilePath() const { return filePath_; }
  void SetFilePath(const std::string& value) { filePath_ = value; }

  NotifyEvent OnBegin;
  DownloadingEvent OnDownloading;
  ProgressEvent OnProgress;
  EndEvent OnEnd;

  virtual void DoResourceShortage();
  virtual void DoBegin();
  virtual void DoEnd(bool aborted, bool error, HRESULT errorCode, const std::string& errorText);
  virtual void DoProgress(std::int32_t position, std::int32_t max, TDownloadStatus status,
                          const std::string& statusStr, const std::string& extraInfoStr,
                          bool& cancel);
  // Runs one transfer; true exactly when the download call returned S_OK.
  virtual bool Download();
  void DoDownloading(std::int32_t size, bool& cancel);

  // Limits of the transfer (connect 30 s; less than 1 KiB/s over 60 s; 1 GiB); tests make
  // them smaller.
  void SetTransferLimits(const TransferLimits& limits) { limits_ = limits; }

  // The status the last Download's call returned, and what the download call said about a
  // failure ("The server answered 404 Not Found"; empty after a success or a cancel, and when
  // it said nothing).
  HRESULT LastStatus() const { return lastStatus_; }
  const std::string& FailureText() const { return failureText_; }

 protected:
  // Runs the URL download call; tests override it to show failures a real transfer cannot be
  // made to produce.
  virtual HRESULT CallUrlDownloadToFile(const std::string& url, const std::string& destination,
                                        IBindStatusCallback* callback);

 private:
  std::string url_;
  NotifyEvent onResourceShortage_;  // not settable from outside; nothing assigns it
  std::string destinationFolder_;
  std::string filePath_;
  bool caching_ = false;
  TransferLimits limits_;
  HRESULT lastStatus_ = S_OK;
  std::string failureText_;

  friend class DownloadCallback;  // keeps the failure text of the end of the binding
};

// The binding status callback of one transfer: turns each call of the download call into a
// component event and catches what a handler raises, so that nothing crosses that boundary.
class DownloadCallback final : public TInterfacedObject, public IBindStatusCallback {
 public:
  DownloadCallback() = default;

  void SetCaching(bool value) { caching_ = value; }
  void SetDownloader(DownloadComponent* value) { downloader_ = value; }
  void CatchError(const std::exception& error);

  HRESULT QueryInterface(const GUID& iid, void** object) override;
  std::uint32_t AddRef() override { return AddRefImpl(); }
  std::uint32_t Release() override { return ReleaseImpl(); }

  HRESULT OnStartBinding(std::uint32_t reserved, IUnknown* binding) override;
  HRESULT GetPriority(std::int32_t* priority) override;
  HRESULT OnLowResource(std::uint32_t reserved) override;
  HRESULT OnProgress(std::uint32_t progress, std::uint32_t progressMax, std::uint32_t statusCode,
                     const char* statusText) override;
  HRESULT OnStopBinding(HRESULT result, const char* error) override;
  HRESULT GetBindInfo(std::uint32_t* bindFlags, BindInfo* bindInfo) override;
  HRESULT OnDataAvailable(std::uint32_t flags, std::uint32_t size, void* format,
                          void* medium) override;
  HRESULT OnObjectAvailable(const GUID& iid, IUnknown* object) override;

  // The last error a handler raised, kept to be raised again once the download call returns.
  bool caught() const { return caught_; }
  const std::string& caughtMessage() const { return caughtMessage_; }
  const std::string& caughtClass() const { return caughtClass_; }
  // The status OnStopBinding last received.
  HRESULT lastResult() const { return lastResult_; }

 private:
  bool caught_ = false;
  std::string caughtMessage_;
  std::string caughtClass_;  // the error's class name; raised again as that class
  DownloadComponent* downloader_ = nullptr;
  HRESULT lastResult_ = S_OK;
  bool sizeReported_ = false;
  bool caching_ = false;
};

// The folder of the running program, ending in "/".
std::string ProgramFolder();

}  // namespace velmara::downloader
