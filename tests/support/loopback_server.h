// A fake TCP server on 127.0.0.1 for network tests: it records every byte it receives and lets
// the test script each connection (read a request, answer canned bytes, stall, close).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmara::test {

class LoopbackServer;

class Connection {
 public:
  Connection(int fd, LoopbackServer& server) : fd_(fd), server_(server) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Reads until `delimiter` has arrived (returned with it) or the peer closes or time runs out
  // (what arrived is returned).
  std::string ReadUntil(std::string_view delimiter,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Reads whatever arrives within `timeout`, at most one chunk.
  std::string ReadSome(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // An HTTP request head (up to the blank line) and then a body of Content-Length bytes.
  std::string ReadHttpRequest(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Waits until the peer closes its side; false when time ran out first.
  bool WaitForPeerClose(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // False once the bytes cannot go out (the peer has gone).
  bool Send(std::string_view bytes);
  void Close();
  // Closes with a reset (RST) instead of an orderly end.
  void Reset();
  bool stopping() const;

 private:
  int fd_;
  LoopbackServer& server_;
  std::string pending_;
};

class LoopbackServer {
 public:
  using Session = std::function<void(Connection&)>;

  // Listens on 127.0.0.1 with a free port (or `port`; std::runtime_error when it is taken);
  // every accepted connection runs `session` on a thread of its own and is closed when the
  // session returns.
  explicit LoopbackServer(Session session, std::uint16_t port = 0);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string received() const;  // every byte received, all connections in arrival order
  // The HTTP GET request lines received ("GET /path HTTP/1.1"), each followed by "\n".
  std::string requestLines() const;
  int connectionCount() const { return connections_.load(); }
  bool stopping() const { return stop_.load(); }

  void Record(std::string_view bytes);

 private:
  void AcceptLoop();

  Session session_;
  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::string received_;
  std::thread acceptThread_;
  std::vector<std::thread> sessions_;
};

// A port on 127.0.0.1 where nothing listens (bound once, then released).
std::uint16_t UnusedLoopbackPort();

// The map API a map page loads: "GET /maps?file=api&v=2" is answered with `script` as
// JavaScript, anything else with 404, and each connection closed after its answer.
std::unique_ptr<LoopbackServer> StartMapApiServer(std::string script);

}  // namespace velmara::test
