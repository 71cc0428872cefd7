// Fetches one gzip file (http or https with libcurl; a file URL's file read in steps, only a
// regular file) and unpacks it while it arrives into a file the caller holds open, checking the
// whole gzip stream: each member's CRC-32 and length, and that the stream ends where the transfer
// ends. Certificates are checked; the time and the sizes are bounded. It never writes anywhere
// but the caller's file, and a failure says what failed in words for the user.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "common/atomic_file.h"

namespace velmara::update {

struct DownloadLimits {
  // Name lookup and connection together.
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  // A transfer that brings fewer than `lowSpeed` bytes per second, averaged over the last
  // `stallWindow`, fails (waiting for the answer counts too). Tests shorten the window.
  std::chrono::milliseconds stallWindow{std::chrono::seconds(60)};
  std::uint64_t lowSpeed = 1024;
  // The most the compressed file (a larger Content-Length, or more bytes received) and the
  // unpacked data may hold.
  std::uint64_t maxCompressed = 1ull << 30;
  std::uint64_t maxUnpacked = 1ull << 30;
};

struct DownloadProgress {
  std::uint64_t received = 0;  // compressed bytes so far
  std::uint64_t total = 0;     // the compressed size, 0 while it is not known
};

enum class Fetched {
  kDone,      // the whole file arrived, unpacked and checked
  kNotFound,  // the server has no such file (HTTP 404, or no such local file)
};

// Downloads `url` and appends the unpacked bytes to `out`. Raises UpdateError ("Cannot download
// <url>: <why>": "not a whole gzip file: <why>", "stalled: ...", "Couldn't open file <path>:
// not a regular file", ...) on any other outcome. `progress`, when given, is called as bytes
// arrive.
Fetched DownloadGzip(const std::string& url, AtomicFile& out, const DownloadLimits& limits,
                     const std::function<void(const DownloadProgress&)>& progress = {});

}  // namespace velmara::update
