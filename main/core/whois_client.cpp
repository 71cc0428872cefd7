/*
 * Runs one whois query from start to finish and normalises reply line ends. WhoIs computes two
 * steady-clock deadlines once and passes them down. The resolver, by default SystemLookup run on a
 * detached thread by ResolveWithDeadline, yields addresses. Connect tries them without blocking,
 * SendAll writes the query line, and a poll loop reads until the server closes, the deadline
 * passes or the size cap is exceeded. Failures surface as SocketError codes mapped from errno or
 * getaddrinfo. Socket closes the descriptor on every way out once a connection exists.
 */
#include "main/core/whois_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "common/exception.h"
#include "common/socket_error.h"
#include "common/text_bytes.h"

namespace velmara {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one socket so that every way out of a query disconnects.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is refused so that exactly one object closes the descriptor; a copy would close it
  // twice.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Deleter for the getaddrinfo list, so the list is freed on every path out of SystemLookup,
// including a throwing push_back.
struct AddrInfoFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

// Names under the reserved "invalid" top-level domain never exist, so they are answered at once
// instead of asking a name server about them.
bool IsReservedInvalidName(std::string_view host) {
  // A trailing dot is dropped so the fully qualified form matches too: "a.INVALID." becomes
  // "a.INVALID", whose last seven characters match ignoring case and are preceded by '.', so it is
  // reserved; "notinvalid" is not, since 't' precedes them.
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  constexpr std::string_view kTld = "invalid";
  if (host.size() < kTld.size()) return false;
  if (!EqualsIgnoringAsciiCase(host.substr(host.size() - kTld.size()), kTld)) return false;
  return host.size() == kTld.size() || host[host.size() - kTld.size() - 1] == '.';
}

int MillisecondsUntil(Clock::time_point deadline, std::chrono::milliseconds cap) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min(left, cap).count());
}

// Waits for `events` on fd; false when the deadline passed first.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Polling in steps of at most a second re-reads the clock each time, so EINTR and empty polls
    // recompute the remaining wait rather than reuse a stale one.
    int wait = MillisecondsUntil(deadline, std::chrono::milliseconds(1000));
    if (wait <= 0) return false;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, wait);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return true;  // the following call reports the fault
  }
}

// What a lookup on its own thread hands back; shared, so that a lookup given up at the deadline
// can still finish into it.
struct LookupOutcome {
  // All fields are written under mutex; finished is the wait predicate, so a spurious wakeup
  // cannot pass for completion.
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::vector<ServerAddress> addresses;
  std::exception_ptr error;
};

// Tries the server's addresses in order until one accepts; the last failure is reported.
int Connect(const std::vector<ServerAddress>& addresses, Clock::time_point deadline) {
  // Returns a descriptor (>= 0) or a negated error code. Starting from host-not-found makes an
  // empty address list report that.
  int lastError = wsa::kHostNotFound;
  for (const ServerAddress& a : addresses) {
    // Checked before each address, so a deadline passing between attempts ends the search even
    // with addresses left.
    if (Clock::now() >= deadline) return -wsa::kTimedOut;
    int fd = ::socket(a.family, a.socketType | SOCK_NONBLOCK | SOCK_CLOEXEC, a.protocol);
    if (fd < 0) {
      lastError = WsaFromErrno(errno);
      continue;
    }
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a.address), a.length);
    if (rc == 0) return fd;
    int err = errno;
    // A non-blocking connect normally reports EINPROGRESS, and after EINTR it also goes on
    // asynchronously; writability then signals completion, and SO_ERROR holds its result.
    if (err == EINPROGRESS || err == EINTR) {
      if (!WaitFor(fd, POLLOUT, deadline)) {
        ::close(fd);
        return -wsa::kTimedOut;
      }
      socklen_t len = sizeof err;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      if (err == 0) return fd;
    }
    ::close(fd);
    lastError = WsaFromErrno(err);
  }
  return -lastError;
}

// Partial sends drop the sent prefix and loop. MSG_NOSIGNAL turns a closed peer into an EPIPE
// error instead of a SIGPIPE signal.
void SendAll(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd, POLLOUT, deadline)) throw SocketError(wsa::kTimedOut);
      continue;
    }
    // A zero-byte send with data left is reported as EPIPE.
    throw SocketError(WsaFromErrno(n < 0 ? errno : EPIPE));
  }
}

}  // namespace

std::vector<ServerAddress> SystemLookup(const std::string& host, std::uint16_t port) {
  if (IsReservedInvalidName(host)) throw SocketError(wsa::kHostNotFound);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // The service is the decimal port string, so numeric-only service parsing suffices.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) throw SocketError(WsaFromGaiError(rc));
  AddrInfoList owned(list);
  std::vector<ServerAddress> addresses;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    // An address too large for sockaddr_storage is skipped rather than truncated.
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    ServerAddress address;
    address.family = a->ai_family;
    address.socketType = a->ai_socktype;
    address.protocol = a->ai_protocol;
    std::memcpy(&address.address, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    addresses.push_back(address);
  }
  return addresses;
}

std::vector<ServerAddress> ResolveWithDeadline(const std::string& host, std::uint16_t port,
                                               WhoisClock::time_point deadline,
                                               BlockingLookup lookup) {
  // Shared so the outcome outlives this call when the deadline passes first; the detached thread
  // still writes into it later.
  auto outcome = std::make_shared<LookupOutcome>();
  std::thread([outcome, lookup = std::move(lookup), host, port] {
    std::vector<ServerAddress> addresses;
    std::exception_ptr error;
    try {
      addresses = lookup(host, port);
    } catch (...) {
      error = std::current_exception();
    }
    // The lock is taken only after the lookup, so a slow lookup never holds the mutex the waiter
    // needs.
    const std::lock_guard<std::mutex> lock(outcome->mutex);
    outcome->addresses = std::move(addresses);
    outcome->error = error;
    outcome->finished = true;
    outcome->done.notify_all();
  }).detach();

  std::unique_lock<std::mutex> lock(outcome->mutex);
  if (!outcome->done.wait_until(lock, deadline, [&] { return outcome->finished; }))
    throw SocketError(wsa::kTimedOut);
  // The lookup's own exception, such as SystemLookup's SocketError, is rethrown on the caller's
  // thread.
  if (outcome->error) std::rethrow_exception(outcome->error);
  return std::move(outcome->addresses);
}

WhoisClient::WhoisClient(WhoisLimits limits, WhoisResolver resolver)
    : limits_(limits), resolver_(std::move(resolver)) {
  // An empty resolver becomes ResolveWithDeadline with its default SystemLookup.
  if (!resolver_) {
    resolver_ = [](const std::string& host, std::uint16_t port, WhoisClock::time_point deadline) {
      return ResolveWithDeadline(host, port, deadline);
    };
  }
}

std::string WhoisClient::WhoIs(std::string_view query) const {
  if (host_.empty()) throw ProtocolError("");
  const auto start = Clock::now();
  // With the defaults (10 s connect, 30 s query) the connect deadline is start plus 10 s; a 5 s
  // query limit would pull it to start plus 5 s.
  const auto queryDeadline = start + limits_.queryTimeout;
  // The name lookup counts as part of connecting: both together within the connect limit.
  const auto connectDeadline = std::min(queryDeadline, start + limits_.connectTimeout);

  const std::vector<ServerAddress> addresses = resolver_(host_, limits_.port, connectDeadline);
  int fd = Connect(addresses, connectDeadline);
  // An empty address list arrives here as host-not-found.
  if (fd < 0) throw SocketError(-fd);
  Socket socket(fd);

  std::string line(query);
  line += "\r\n";
  // Sending is bounded by the query deadline, not the connect one.
  SendAll(socket.fd(), line, queryDeadline);

  std::string reply;
  char buffer[65536];
  for (;;) {
    int wait = MillisecondsUntil(queryDeadline, limits_.readStep);
    // What arrived until the time limit goes with the error, as a read error would leave it.
    if (wait <= 0) throw WhoisTimedOut(std::move(reply));
    pollfd p{socket.fd(), POLLIN, 0};
    int r = ::poll(&p, 1, wait);
    // Each poll waits at most readStep (250 ms by default), so the deadline is re-checked at least
    // that often.
    if (r == 0) continue;
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
    // Zero bytes is the server's orderly close: the normal end of the reply.
    if (n == 0) break;
    if (n < 0) {
      // The socket is non-blocking, so a read can still find nothing after poll; it is retried.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      break;  // a read error ends the reply; what arrived stands
    }
    reply.append(buffer, static_cast<std::size_t>(n));
    // The cap is checked after appending: a reply of exactly maxReplyBytes (4194304 by default) is
    // returned, one byte more throws and the partial reply is discarded.
    if (reply.size() > limits_.maxReplyBytes)
      throw ResourceError(std::string(kMemoCapacityMessage));
  }
  return reply;
}

std::string WithCrLfLineEnds(std::string_view text) {
  std::string out;
  // The extra sixteenth is room for the CRs that bare LFs will gain.
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      // A CR followed by LF is consumed as one pair, so "a\rb\nc\r\n" becomes "a\r\nb\r\nc\r\n"
      // without doubling the last line end.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace velmara
