// The host names of a list of addresses, asked of the resolver ahead of the locate command and
// several at once, so that the window never waits on the resolver while it locates a list: at
// most 16 lookups run at the same time (each as the system resolver itself bounds it), and only
// for addresses up to 256 ahead of the one being located, so that a list stopped early has not
// asked about all the rest. Results wait until they are taken; a result taken is forgotten.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/core/locate.h"

namespace velmara {

class HostNamePrefetch {
 public:
  static constexpr std::size_t kMaxConcurrent = 16;
  static constexpr std::size_t kLookahead = 256;

  // `resolved` is called on a lookup thread after each answer, with the address's index. The
  // lookup is the one the locate command uses (the system resolver unless a test gives another).
  HostNamePrefetch(ReverseLookup lookup, std::function<void(std::size_t index)> resolved,
                   std::size_t maxConcurrent = kMaxConcurrent, std::size_t lookahead = kLookahead);
  // Starts no further lookup and waits for those under way.
  ~HostNamePrefetch();
  HostNamePrefetch(const HostNamePrefetch&) = delete;
  HostNamePrefetch& operator=(const HostNamePrefetch&) = delete;

  // Queues an address; returns its index (0, 1, 2, ... in the order of the calls).
  std::size_t Add(std::string address);
  // The lookup's answer for the address at `index` once it has come (an empty answer: the
  // resolver knows no name), and nothing before. Taking it forgets it and lets the lookups go on
  // up to kLookahead past it.
  std::optional<std::optional<std::string>> Take(std::size_t index);
  // No lookup starts after this; those under way finish.
  void Stop();
  // True when no lookup is under way.
  bool Idle() const;
  // The most lookups that were under way at the same time so far.
  std::size_t mostAtOnce() const;

 private:
  void Work();

  ReverseLookup lookup_;
  std::function<void(std::size_t)> resolved_;
  std::size_t maxConcurrent_;
  std::size_t lookahead_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::string> addresses_;
  std::size_t next_ = 0;         // the next address to look up
  std::size_t windowStart_ = 0;  // lookups go up to windowStart_ + lookahead_
  std::map<std::size_t, std::optional<std::string>> answers_;
  std::size_t underWay_ = 0;
  std::size_t mostAtOnce_ = 0;
  std::size_t idle_ = 0;  // threads waiting for work
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace velmara
