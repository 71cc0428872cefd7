// Loopback HTTP answers for the downloader tests: canned responses, served whole, slowly in
// chunks, cut short or stalled, over the recording fake server of tests/support.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/loopback_server.h"
#include "tests/support/temp_folder.h"

namespace velmara::test {

struct HttpAnswer {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  // Content-Length announced; -1 announces the body's true length.
  long long announcedLength = -1;
  // The body goes out in pieces of this size with a pause after each (0: in one piece); a client
  // that closes during a pause ends the answer.
  std::size_t chunk = 0;
  std::chrono::milliseconds pause{0};
  // The connection is closed after this many body bytes (-1: the whole body).
  long long cutAfter = -1;
  // After the head, nothing more is sent until the client gives up.
  bool stallAfterHead = false;
  // Not even the head is sent: the request is read and then nothing, until the client gives up.
  bool silent = false;
  // The connection ends with a reset (RST) after `cutAfter` bytes instead of an orderly close.
  bool reset = false;
  // The body is sent again and again, without end, until the client goes away (announce no
  // length with announcedLength -2).
  bool endless = false;
};

// Serves the answers in order, one per request (the last one again for further requests).
class HttpFixtureServer {
 public:
  // On a free port, or on `port` (std::runtime_error when it is taken).
  explicit HttpFixtureServer(std::vector<HttpAnswer> answers, std::uint16_t port = 0);
  explicit HttpFixtureServer(HttpAnswer answer, std::uint16_t port = 0)
      : HttpFixtureServer(std::vector<HttpAnswer>{std::move(answer)}, port) {}

  std::string Url(const std::string& path) const;
  std::string received() const { return server_->received(); }
  int connectionCount() const { return server_->connectionCount(); }
  std::uint16_t port() const { return server_->port(); }

 private:
  std::vector<HttpAnswer> answers_;
  std::atomic<int> next_{0};
  std::unique_ptr<LoopbackServer> server_;
};

// A host name that fails to resolve on this machine without any query leaving it: a label longer
// than 63 characters is refused by the resolver before it asks anyone.
std::string UnresolvableHost();

}  // namespace velmara::test
