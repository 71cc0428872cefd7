// The binding status callback contract between the URL download call and its caller: status
// codes, the callback interface with its reference counting, and the component base classes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmara::downloader {

using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
// The URL moniker's own failure statuses.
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

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::array<std::uint8_t, 8> Data4;
  friend bool operator==(const GUID&, const GUID&) = default;
};

inline constexpr GUID IID_IUnknown{
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID IID_IBindStatusCallback{
    0x79EAC9C1, 0xBAF9, 0x11CE, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

// What the download call passes to GetBindInfo; the caller may leave it as it is.
struct BindInfo {
  std::uint32_t cbSize = sizeof(BindInfo);
  std::uint32_t dwBindVerb = 0;
};

// Slot order as the download call knows it. Texts are 8-bit (UTF-8 or as received).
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

// An interface reference: AddRef on taking, Release on letting go.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* object) : object_(object) {
    if (object_) object_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.object_) {}
  ComPtr& operator=(ComPtr other) {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ComPtr() { Reset(); }
  void Reset() {
    if (T* object = std::exchange(object_, nullptr)) object->Release();
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// Base of every object that events name as their Sender.
class TObject {
 public:
  virtual ~TObject() = default;
};

// A component: it carries a name and a tag, and its owner (when it has one) frees it.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  std::string Name;
  std::intptr_t Tag = 0;

 private:
  TComponent* owner_;
  std::vector<TComponent*> components_;  // owned, freed with this one
};

// Reference-counted base: the object deletes itself when its last reference is released.
class TInterfacedObject : public TObject {
 public:
  std::uint32_t RefCount() const { return refCount_.load(); }

 protected:
  std::uint32_t AddRefImpl() { return ++refCount_; }
  std::uint32_t ReleaseImpl() {
    const std::uint32_t left = --refCount_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<std::uint32_t> refCount_{0};
};

}  // namespace velmara::downloader
