#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "common/text_bytes.h"

namespace velmara::test {

namespace {

// With port 0 the kernel picks a free port, and getsockname writes it back through the reference.
int MakeListener(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen on 127.0.0.1 failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

Connection::~Connection() { Close(); }

bool Connection::stopping() const { return server_.stopping(); }

std::string Connection::ReadSome(std::chrono::milliseconds timeout) {
  // Leftover bytes from ReadUntil are returned whole, before the socket is read and whatever the
  // timeout.
  if (!pending_.empty()) return std::exchange(pending_, {});
  if (fd_ < 0) return {};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!stopping()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    if (r <= 0) continue;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return {};
    // Each chunk is recorded before it is returned, so received() holds every byte any read took.
    server_.Record(std::string_view(buf, static_cast<std::size_t>(n)));
    return std::string(buf, static_cast<std::size_t>(n));
  }
  return {};
}

std::string Connection::ReadUntil(std::string_view delimiter, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string got = std::exchange(pending_, {});
  while (got.find(delimiter) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd_ < 0 || stopping()) return got;
    std::string more = ReadSome(left);
    // An empty read means a timeout or a closed peer. On a readable socket, a peek returning 0 or
    // an error tells a close from data still to come.
    if (more.empty()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) {
        char c;
        if (::recv(fd_, &c, 1, MSG_PEEK) <= 0) return got;  // peer closed
      }
      continue;
    }
    got += more;
  }
  // The rest goes back to pending_: "A\r\n\r\nB" read up to "\r\n\r\n" returns "A\r\n\r\n" and
  // keeps "B".
  const auto end = got.find(delimiter) + delimiter.size();
  pending_ = got.substr(end);
  got.resize(end);
  return got;
}

std::string Connection::ReadHttpRequest(std::chrono::milliseconds timeout) {
  std::string head = ReadUntil("\r\n\r\n", timeout);
  std::size_t length = 0;
  // Header names are matched without regard to case at each line start. A later Content-Length
  // overrides an earlier one, and without one the body length is 0.
  for (std::size_t pos = 0; (pos = head.find("\r\n", pos)) != std::string::npos;) {
    pos += 2;
    static constexpr std::string_view kName = "content-length:";
    if (head.size() - pos > kName.size() &&
        StartsWithIgnoringAsciiCase(std::string_view(head).substr(pos), kName))
      length = std::strtoul(head.c_str() + pos + kName.size(), nullptr, 10);
  }
  std::string body = std::exchange(pending_, {});
  while (body.size() < length) {
    std::string more = ReadSome(timeout);
    if (more.empty()) break;
    body += more;
  }
  // Bytes beyond the body stay pending for a following request on the same connection.
  if (body.size() > length) {
    pending_ = body.substr(length);
    body.resize(length);
  }
  return head + body;
}

// Returns true only when recv reports a close or an error; data arriving meanwhile is recorded and
// then dropped.
bool Connection::WaitForPeerClose(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (fd_ >= 0 && std::chrono::steady_clock::now() < deadline && !stopping()) {
    // In steps of at most 50 ms, to see a stop of the server; never past the deadline.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50))) <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return true;
    server_.Record(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  return false;
}

bool Connection::Send(std::string_view bytes) {
  while (!bytes.empty() && fd_ >= 0) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE.
    // Partial sends loop over the remaining bytes.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return fd_ >= 0;
}

void Connection::Reset() {
  if (fd_ < 0) return;
  // Lingering on with a zero timeout makes close reset the connection instead of ending it
  // normally.
  const linger abort{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  Close();
}

void Connection::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

LoopbackServer::LoopbackServer(Session session, std::uint16_t port)
    : session_(std::move(session)), port_(port) {
  listenFd_ = MakeListener(port_);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
  // The stop flag ends the accept loop within one 50 ms poll. sessions_ is joined only after the
  // accept thread, the only thread that appends to it.
  stop_ = true;
  acceptThread_.join();
  ::close(listenFd_);
  for (auto& t : sessions_) t.join();
}

void LoopbackServer::AcceptLoop() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    sessions_.emplace_back([this, fd] {
      Connection c(fd, *this);
      session_(c);
    });
  }
}

void LoopbackServer::Record(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  received_.append(bytes);
}

std::string LoopbackServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::string LoopbackServer::requestLines() const {
  std::string lines;
  const std::string all = received();
  // Each "GET " up to the next CRLF becomes one line. A GET without a CRLF yet, and anything after
  // it, is left out.
  for (std::size_t pos = 0; (pos = all.find("GET ", pos)) != std::string::npos;) {
    const auto end = all.find("\r\n", pos);
    if (end == std::string::npos) break;
    lines += all.substr(pos, end - pos) + "\n";
    pos = end;
  }
  return lines;
}

// The port is free when its listener closes, but another socket can take it before the caller
// binds it.
std::uint16_t UnusedLoopbackPort() {
  std::uint16_t port = 0;
  int fd = MakeListener(port);
  ::close(fd);
  return port;
}

std::unique_ptr<LoopbackServer> StartMapApiServer(std::string script) {
  return std::make_unique<LoopbackServer>([script = std::move(script)](Connection& connection) {
    const std::string request = connection.ReadHttpRequest();
    if (request.empty()) return;
    // Only this exact request line, as a prefix, gets the script; any other request gets an empty
    // 404.
    if (request.rfind("GET /maps?file=api&v=2 HTTP/1.1\r\n", 0) == 0) {
      connection.Send("HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nContent-Length: " +
                      std::to_string(script.size()) + "\r\nConnection: close\r\n\r\n" + script);
    } else {
      connection.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
  });
}

}  // namespace velmara::test
