/*
 * Links each component into its owner's list when it is created and out of it when it is
 * destroyed, so deleting an owner frees its whole tree.
 */
#include "downloader/core/component.h"

#include <algorithm>

namespace velmara::downloader {

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_ != nullptr) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  while (!components_.empty()) delete components_.back();  // each one unlinks itself
  if (owner_ != nullptr) std::erase(owner_->components_, this);
}

}  // namespace velmara::downloader
