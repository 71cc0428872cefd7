// The binding status callback contract between the URL download call and its caller: the
// download's failure statuses, the status codes it reports while it runs, and the callback
// interface the caller implements. It holds no behaviour; the call is in url_download.h.
#pragma once

#include <cstdint>

#include "downloader/core/interface_shim.h"

namespace velmara::downloader {

// The download call's own failure statuses.
inline constexpr HRESULT INET_E_INVALID_URL = static_cast<HRESULT>(0x800C0002u);
inline constexpr HRESULT INET_E_CANNOT_CONNECT = static_cast<HRESULT>(0x800C0004u);
inline constexpr HRESULT INET_E_RESOURCE_NOT_FOUND = static_cast<HRESULT>(0x800C0005u);
inline constexpr HRESULT INET_E_DOWNLOAD_FAILURE = static_cast<HRESULT>(0x800C0008u);
inline constexpr HRESULT INET_E_CONNECTION_TIMEOUT = static_cast<HRESULT>(0x800C000Bu);
inline constexpr HRESULT INET_E_UNKNOWN_PROTOCOL = static_cast<HRESULT>(0x800C000Du);

// Binding status codes that the download call reports through OnProgress.
enum BindStatusCode : std::uint32_t {
  BINDSTATUS_FINDINGRESOURCE = 1,
  BINDSTATUS_CONNECTING = 2,
  BINDSTATUS_REDIRECTING = 3,
  BINDSTATUS_BEGINDOWNLOADDATA = 4,
  BINDSTATUS_DOWNLOADINGDATA = 5,
  BINDSTATUS_ENDDOWNLOADDATA = 6,
  BINDSTATUS_SENDINGREQUEST = 11,
  BINDSTATUS_MIMETYPEAVAILABLE = 13,
};

inline constexpr GUID IID_IBindStatusCallback{
    0x79EAC9C1, 0xBAF9, 0x11CE, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};

// What the download call passes to GetBindInfo; the caller may leave it as it is.
struct BindInfo {
  std::uint32_t cbSize = sizeof(BindInfo);
  std::uint32_t dwBindVerb = 0;
};

// The methods in the order of the interface's slots, which the download call relies on. Texts
// are 8-bit (UTF-8 or as received).
class IBindStatusCallback : public IUnknown {
 public:
  virtual HRESULT OnStartBinding(std::uint32_t reserved, IUnknown* binding) = 0;
  virtual HRESULT GetPriority(std::int32_t* priority) = 0;
  virtual HRESULT OnLowResource(std::uint32_t reserved) = 0;
  // statusText is nullptr when the call has no text for this report.
  virtual HRESULT OnProgress(std::uint32_t progress, std::uint32_t progressMax,
                             std::uint32_t statusCode, const char* statusText) = 0;
  virtual HRESULT OnStopBinding(HRESULT result, const char* error) = 0;
  virtual HRESULT GetBindInfo(std::uint32_t* bindFlags, BindInfo* bindInfo) = 0;
  virtual HRESULT OnDataAvailable(std::uint32_t flags, std::uint32_t size, void* format,
                                  void* medium) = 0;
  virtual HRESULT OnObjectAvailable(const GUID& iid, IUnknown* object) = 0;

 protected:
  ~IBindStatusCallback() = default;
};

}  // namespace velmara::downloader
