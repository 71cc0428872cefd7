// The component base classes the download component builds on: an object that events name as
// their sender, a component that frees the components it owns, and a reference-counted base that
// deletes itself when its last reference goes. Nothing here knows about downloads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace velmara::downloader {

// Base of every object that events name as their Sender.
class TObject {
 public:
  virtual ~TObject() = default;
};

// A component: it carries a name and a tag, and its owner (when it has one) frees it.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner);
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
