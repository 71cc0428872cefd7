// The map service's HTTP server: one GNU libmicrohttpd daemon on 127.0.0.1 with its limits spelled
// out as options. The library reads request heads and writes answers on its own epoll thread, so
// an idle, slow or non-reading client holds a socket and a bounded amount of memory, never a
// thread. On top of it this unit adds, through the library's own calls only (its options, its
// per-connection timeout, the access handler's first call, which comes once a head is in and
// before any body byte is read), what the library leaves to its user: a deadline for a whole
// request head, room made by giving the connection that has waited longest for a request the
// library's shortest timeout, the size limits of the request line and headers, refusing control
// bytes in the target and the headers and every request body, and closing the connection after
// every refusal. It never touches the library's sockets, never hands a handler a request it
// refused, and never answers after Stop has returned.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmara::mapservice {

// The map service's limits on what a request may bring and how long it may take: the one place
// they are written. No request here takes a body: a Content-Length above 0 is refused (413),
// any Transfer-Encoding too (400), as soon as the head is in and before a body byte is read.
struct HttpLimits {
  // Sizes, line ends included. Past one, the request is refused: 414 for the request line, 431
  // for the headers.
  std::size_t requestLineBytes = 8 * 1024;
  std::size_t headerBytes = 16 * 1024;  // all header lines
  std::size_t headerLineBytes = 8 * 1024;
  // A request head must be whole within this time from the moment its connection was ready for
  // it (its start, or the end of the answer before), else 408.
  std::chrono::milliseconds headDeadline{10'000};
  // A connection on which nothing moves (no request, no answer read) this long is closed.
  std::chrono::seconds idleTimeout{10};
  // Connections held at once. One more is taken to make room: the connection that has waited
  // longest for a request line gets a timeout of 1 s, so it closes once it has been silent that
  // long (at once when it has been); until one closes, new connections wait in the listen queue.
  std::size_t connections = 512;
  // The memory each connection may use for its request head and the head of its answer. It
  // holds the longest request line with the most header bytes, and no more: libmicrohttpd maps a
  // bigger one afresh for each connection, which triples the cost of a fresh connection.
  std::size_t memoryPerConnection = 32 * 1024;
};

struct HttpRequest {
  std::string_view method;
  std::string_view path;    // the target up to "?", "%XX" decoded
  std::string_view target;  // as sent: "/maps/geo?q=..."
  // Every header line as name and value, in the order sent.
  std::vector<std::pair<std::string_view, std::string_view>> headers;

  // The value of the only header of this name (any case); empty when there is none.
  std::string_view Header(std::string_view name) const;
  std::size_t HeaderCount(std::string_view name) const;
};

struct HttpReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  // The body: `stored` when it lives as long as the daemon (sent as it is, never copied),
  // `body` otherwise.
  std::string body;
  std::string_view stored;
  bool useStored = false;
  // The request cannot be answered yet: it waits, holding no thread, until the daemon's
  // `mayAnswer` says it can, then the handler is asked again.
  bool later = false;
};

class HttpDaemon {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  // `mayAnswer` is asked, while requests wait (HttpReply::later), whether they can be answered
  // now; it must not block.
  HttpDaemon(HttpLimits limits, Handler handler, std::function<bool()> mayAnswer);
  ~HttpDaemon();  // stops
  HttpDaemon(const HttpDaemon&) = delete;
  HttpDaemon& operator=(const HttpDaemon&) = delete;

  // Listens on 127.0.0.1:`port` (0: a free port) and serves. Returns the port; 0 when it cannot
  // listen.
  std::uint16_t Start(std::uint16_t port);
  // Closes every connection, answers under way or not, and waits for the daemon's threads.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmara::mapservice
