/*
 * Runs reverse lookups on worker threads that share one mutex-guarded queue. Add appends addresses
 * and may start a thread. Each Work loop claims the next index inside the window bounded by
 * windowStart_ + lookahead_ and askedCount_, looks it up with the lock released, and files the
 * answer in answers_ for Take. Take and MoveOnTo slide the window forward and wake waiting
 * threads, and Stop ends them.
 */
#include "main/core/host_name_prefetch.h"

#include <algorithm>
#include <utility>

namespace velmara {

// Limits of zero are raised to one, so at least one lookup can run and the window always admits
// the next address.
HostNamePrefetch::HostNamePrefetch(ReverseLookup lookup,
                                   std::function<void(std::size_t index)> resolved,
                                   std::size_t maxConcurrent, std::size_t lookahead)
    : lookup_(std::move(lookup)),
      resolved_(std::move(resolved)),
      maxConcurrent_(std::max<std::size_t>(maxConcurrent, 1)),
      lookahead_(std::max<std::size_t>(lookahead, 1)) {}

HostNamePrefetch::~HostNamePrefetch() {
  Stop();
  // Joining after Stop lets each lookup under way finish, and its answer and callback still arrive
  // before the object goes.
  for (std::thread& thread : threads_) thread.join();
}

std::size_t HostNamePrefetch::Add(std::string address) {
  std::lock_guard lock(mutex_);
  addresses_.push_back(std::move(address));
  // A thread more while there is work for it and the limit allows: threads are made as the
  // lookahead fills, never more than kMaxConcurrent.
  if (!stopping_ && idle_ == 0 && threads_.size() < maxConcurrent_ &&
      threads_.size() < addresses_.size()) {
    threads_.emplace_back([this] { Work(); });
  }
  wake_.notify_one();
  return addresses_.size() - 1;
}

std::optional<HostNamePrefetch::Answer> HostNamePrefetch::Take(std::size_t index) {
  std::lock_guard lock(mutex_);
  const auto answer = answers_.find(index);
  if (answer == answers_.end()) return std::nullopt;
  Answer name = std::move(answer->second);
  answers_.erase(answer);
  // Taking index 9 while windowStart_ is 5 moves it to 10, so with a lookahead of 256 lookups may
  // reach index 265; an earlier index never moves it back.
  if (index + 1 > windowStart_) {
    windowStart_ = index + 1;
    wake_.notify_all();
  }
  return name;
}

std::optional<std::chrono::steady_clock::time_point> HostNamePrefetch::StartedAt(
    std::size_t index) const {
  std::lock_guard lock(mutex_);
  const auto started = started_.find(index);
  if (started == started_.end()) return std::nullopt;
  return started->second;
}

void HostNamePrefetch::MoveOnTo(std::size_t index) {
  std::lock_guard lock(mutex_);
  if (index <= windowStart_) return;
  windowStart_ = index;
  wake_.notify_all();
}

void HostNamePrefetch::AskOnlyFirst(std::size_t count) {
  std::lock_guard lock(mutex_);
  // The limit only shrinks: a later, larger count does not restore addresses already cut off.
  askedCount_ = std::min(askedCount_, count);
}

void HostNamePrefetch::Stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
}

bool HostNamePrefetch::Idle() const {
  std::lock_guard lock(mutex_);
  return underWay_ == 0 && (stopping_ || next_ >= std::min(addresses_.size(), askedCount_));
}

std::size_t HostNamePrefetch::mostAtOnce() const {
  std::lock_guard lock(mutex_);
  return mostAtOnce_;
}

void HostNamePrefetch::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // idle_ counts waiting threads, so Add and this loop start a thread only when none is free for
    // the work.
    ++idle_;
    wake_.wait(lock, [this] {
      return stopping_ || (next_ < addresses_.size() && next_ < windowStart_ + lookahead_ &&
                           next_ < askedCount_);
    });
    --idle_;
    if (stopping_) return;
    const std::size_t index = next_++;
    // Further threads join while the queue holds more than the running ones take.
    if (idle_ == 0 && threads_.size() < maxConcurrent_ && next_ < addresses_.size() &&
        next_ < windowStart_ + lookahead_ && next_ < askedCount_) {
      threads_.emplace_back([this] { Work(); });
    }
    // Copied under the lock, since an Add during the lookup may grow addresses_ and move its
    // elements.
    const std::string address = addresses_[index];
    mostAtOnce_ = std::max(mostAtOnce_, ++underWay_);
    started_[index] = std::chrono::steady_clock::now();
    lock.unlock();
    std::optional<std::string> name;
    // As the locate command converts: an unreadable text is asked as all ones.
    try {
      name = lookup_(ResolverAddress(address));
    } catch (...) {
      name.reset();  // a resolver that fails knows no name
    }
    lock.lock();
    --underWay_;
    started_.erase(index);
    // An empty answer is stored too, so Take can tell a finished lookup without a name from one
    // not yet done.
    answers_[index] = std::move(name);
    lock.unlock();
    // The callback runs unlocked, so it may call Take or other members without deadlock.
    if (resolved_) resolved_(index);
    lock.lock();
  }
}

}  // namespace velmara
