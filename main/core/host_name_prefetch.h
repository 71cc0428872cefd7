// The host names of a list of addresses, asked of the resolver ahead of the locate command and
// several at once, so that the window never waits on the resolver while it locates a list: at
// most 16 lookups run at the same time (each as the system resolver itself bounds it), and only
// for addresses up to 256 ahead of the one being located, so that a list stopped early has not
// asked about all the rest. A list may move on past an address whose answer has not come (a
// resolver that takes seconds to give up); that answer still comes, for the row to take later.
// Results wait until they are taken; a result taken is forgotten.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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

  // The answer for one address: its name, or none (the resolver knows no name).
  using Answer = std::optional<std::string>;

  // Queues an address; returns its index (0, 1, 2, ... in the order of the calls).
  std::size_t Add(std::string address);
  // The lookup's answer for the address at `index` once it has come (an empty answer: the
  // resolver knows no name), and nothing before. Taking it forgets it and lets the lookups go on
  // up to kLookahead past it.
  std::optional<Answer> Take(std::size_t index);
  // When the lookup for the address at `index` began, while it is under way; nothing before it
  // begins and once it has answered.
  std::optional<std::chrono::steady_clock::time_point> StartedAt(std::size_t index) const;
  // The list has gone on to the address at `index` (its rows before it are made, with their
  // answers or without): the lookups go on up to kLookahead past it.
  void MoveOnTo(std::size_t index);
  // Only the first `count` addresses are still asked about (those of the rows made); no lookup
  // starts for the others.
  void AskOnlyFirst(std::size_t count);
  // No lookup starts after this; those under way finish.
  void Stop();
  // True when no lookup is under way and none is left to start.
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
  std::size_t next_ = 0;               // the next address to look up
  std::size_t windowStart_ = 0;        // lookups go up to windowStart_ + lookahead_
  std::size_t askedCount_ = SIZE_MAX;  // lookups go up to this index at most
  std::map<std::size_t, std::optional<std::string>> answers_;
  std::map<std::size_t, std::chrono::steady_clock::time_point> started_;  // lookups under way
  std::size_t underWay_ = 0;
  std::size_t mostAtOnce_ = 0;
  std::size_t idle_ = 0;  // threads waiting for work
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace velmara
