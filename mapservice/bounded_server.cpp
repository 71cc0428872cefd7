#include "mapservice/bounded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace velmara::mapservice {

namespace {

// Waits until `fd` is ready for `events`, at most `milliseconds`; false on time-out or error.
bool WaitFor(int fd, short events, int milliseconds) {
  pollfd entry{fd, events, 0};
  while (true) {
    const int ready = ::poll(&entry, 1, milliseconds);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

void AddressOf(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

// One connection. While a request's head arrives it counts the bytes it hands on: past a limit
// it ends the reading with an error and remembers the status the request deserves.
class BoundedStream final : public httplib::Stream {
 public:
  BoundedStream(int fd, const RequestLimits& limits, time_t readSeconds, time_t writeSeconds)
      : fd_(fd),
        limits_(limits),
        readMs_(static_cast<int>(readSeconds * 1000)),
        writeMs_(static_cast<int>(writeSeconds * 1000)) {}

  void BeginRequest() {
    phase_ = Phase::kRequestLine;
    lineBytes_ = 0;
    headerBytes_ = 0;
    refusal_ = 0;
  }
  int refusal() const { return refusal_; }
  bool HasBuffered() const { return begin_ < end_; }

  bool is_readable() const override { return HasBuffered() || WaitFor(fd_, POLLIN, readMs_); }
  bool is_writable() const override { return refusal_ == 0 && WaitFor(fd_, POLLOUT, writeMs_); }

  ssize_t read(char* ptr, size_t size) override {
    if (refusal_ != 0) return -1;
    if (!HasBuffered()) {
      if (!WaitFor(fd_, POLLIN, readMs_)) return -1;
      ssize_t got;
      do {
        got = ::recv(fd_, buffer_, sizeof buffer_, 0);
      } while (got < 0 && errno == EINTR);
      if (got <= 0) return got;
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    std::size_t take = std::min(size, end_ - begin_);
    if (phase_ != Phase::kBody) take = Count(take);
    if (refusal_ != 0) return -1;
    std::copy_n(buffer_ + begin_, take, ptr);
    begin_ += take;
    return static_cast<ssize_t>(take);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (refusal_ != 0) return -1;  // the refusal is written by the connection, not the server
    return Send(ptr, size);
  }

  ssize_t Send(const char* ptr, size_t size) {
    if (!WaitFor(fd_, POLLOUT, writeMs_)) return -1;
    ssize_t sent;
    do {
      sent = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      AddressOf(address, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      AddressOf(address, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  enum class Phase { kRequestLine, kHeaders, kBody };

  // Accounts for up to `take` buffered bytes of the head; returns how many may be handed on
  // (fewer when the head ends among them, so the body starts a fresh read).
  std::size_t Count(std::size_t take) {
    for (std::size_t i = 0; i < take; ++i) {
      const char c = buffer_[begin_ + i];
      const char before = previous_;
      previous_ = c;
      ++lineBytes_;
      if (phase_ == Phase::kRequestLine) {
        if (lineBytes_ > limits_.requestLineBytes) {
          refusal_ = 414;
          return 0;
        }
        if (c == '\n') {
          phase_ = Phase::kHeaders;
          lineBytes_ = 0;
        }
        continue;
      }
      // The blank line that closes the head is not a header line: it never counts.
      const bool blank = c == '\n' && (lineBytes_ == 1 || (lineBytes_ == 2 && before == '\r'));
      const bool blankSoFar = lineBytes_ == 1 && c == '\r';
      if (!blank && !blankSoFar) {
        headerBytes_ += lineBytes_ == 2 && before == '\r' ? 2 : 1;
        if (lineBytes_ > limits_.headerLineBytes || headerBytes_ > limits_.headerBytes) {
          refusal_ = 431;
          return 0;
        }
      }
      if (c == '\n') {
        lineBytes_ = 0;
        if (blank) {
          phase_ = Phase::kBody;
          return i + 1;
        }
      }
    }
    return take;
  }

  const int fd_;
  const RequestLimits limits_;
  const int readMs_;
  const int writeMs_;
  char buffer_[4096];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  Phase phase_ = Phase::kRequestLine;
  std::size_t lineBytes_ = 0;
  std::size_t headerBytes_ = 0;
  char previous_ = '\0';
  int refusal_ = 0;
};

void SendRefusal(BoundedStream& stream, int status) {
  const std::string reason = status == 414 ? "URI Too Long" : "Request Header Fields Too Large";
  const std::string body = reason + "\n";
  const std::string reply =
      "HTTP/1.1 " + std::to_string(status) + " " + reason +
      "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  stream.Send(reply.data(), reply.size());
}

}  // namespace

bool BoundedServer::process_and_close_socket(socket_t sock) {
  BoundedStream stream(sock, limits_, read_timeout_sec_, write_timeout_sec_);
  bool ok = false;
  for (std::size_t remaining = keep_alive_max_count_; remaining > 0; --remaining) {
    if (!stream.HasBuffered()) {
      // Waiting for a request (the first one, or the next on a kept-alive connection; browsers
      // also open connections ahead of need) goes in short steps, so that stopping the server
      // is never held up by an idle connection.
      const time_t seconds =
          remaining == keep_alive_max_count_ ? read_timeout_sec_ : keep_alive_timeout_sec_;
      bool more = false;
      for (time_t step = 0; step < seconds * 10 && !more; ++step) {
        if (svr_sock_ == INVALID_SOCKET) break;
        more = WaitFor(sock, POLLIN, 100);
      }
      if (!more) break;
    }
    if (svr_sock_ == INVALID_SOCKET) break;
    stream.BeginRequest();
    bool closed = false;
    ok = process_request(stream, remaining == 1, closed, [](httplib::Request&) {});
    if (stream.refusal() != 0) {
      SendRefusal(stream, stream.refusal());
      ok = false;
      break;
    }
    if (!ok || closed) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace velmara::mapservice
