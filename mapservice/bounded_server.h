// The map service's HTTP server: cpp-httplib's request handling behind a connection layer of our
// own. One thread watches every connection and reads request heads as their bytes arrive, so an
// idle or slow client holds a socket but never a worker; a head goes to a worker only once it is
// whole. No connection may make the service hold more than the limits allow, wait longer than
// the deadlines, or read a body as a request of its own.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace velmara::mapservice {

struct ServerLimits {
  // Sizes, line ends included. Past one, the request is refused (414 for the request line, 431
  // for the headers) without reading further.
  std::size_t requestLineBytes = 8 * 1024;
  std::size_t headerBytes = 16 * 1024;  // all header lines
  std::size_t headerLineBytes = 8 * 1024;
  // No request here takes a body: one of at most this size is read and dropped, a larger one is
  // refused (413), one without a length (Transfer-Encoding) too (411). The connection is closed
  // after any request that brought a body.
  std::size_t bodyBytes = 64 * 1024;
  // A whole request head (and its body) must arrive within this time from its first byte.
  std::chrono::milliseconds headDeadline{10'000};
  // How long a connection may wait for its first request, and between requests.
  std::chrono::milliseconds firstRequestWait{10'000};
  std::chrono::milliseconds keepAliveWait{5'000};
  // Writing one whole answer.
  std::chrono::milliseconds answerDeadline{10'000};
  std::size_t requestsPerConnection = 100;
  // Connections held at once. A new one beyond that closes an idle one (waiting between
  // requests), the oldest first; only when none is idle, the oldest unfinished request head.
  std::size_t connections = 256;
  std::size_t workers = 8;
};

class BoundedServer : public httplib::Server {
 public:
  explicit BoundedServer(ServerLimits limits);
  ~BoundedServer() override;
  BoundedServer(const BoundedServer&) = delete;
  BoundedServer& operator=(const BoundedServer&) = delete;

  // Serves the socket bound by bind_to_port or bind_to_any_port on the calling thread (and
  // workers of its own) until Shutdown, then closes every connection and the socket. Use this,
  // not listen_after_bind, which bypasses the connection layer.
  void Serve();
  // Ends Serve; a call from any thread.
  void Shutdown();
  bool serving() const { return serving_; }

 private:
  struct Connection;
  class Loop;

  // Workers: answer one whole request, then hand the connection back to the loop.
  void Work();
  void Answer(Connection& connection);
  std::unique_ptr<Connection> NextReady();
  void Hand(std::unique_ptr<Connection> connection);  // to the loop
  void Wake();

  const ServerLimits limits_;
  std::atomic<bool> serving_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> open_{0};  // connections open, with the loop or a worker
  int wakeFd_ = -1;  // wakes the loop when a worker hands a connection back, or on Shutdown

  std::mutex mutex_;
  std::condition_variable readyChanged_;
  std::deque<std::unique_ptr<Connection>> ready_;    // whole heads waiting for a worker
  std::vector<std::unique_ptr<Connection>> handed_;  // answered, back to the loop
};

}  // namespace velmara::mapservice
