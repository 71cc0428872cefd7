#include "mapservice/bounded_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace velmara::mapservice {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// After the last answer the connection is closed for writing and its reading side drained this
// long, so that a request still arriving does not turn the close into a reset that destroys the
// answer before the client has read it.
constexpr milliseconds kLingerTime{1000};
// Waits are cut into steps of this length, so that stopping the server is never held up.
constexpr int kStopCheckMs = 100;
constexpr std::size_t kAcceptsPerRound = 64;
constexpr std::size_t kMaxAnswerHeadBytes = 16 * 1024;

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

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsLower(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(),
                    [](char a, char b) { return LowerAscii(a) == b; });
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsTokenChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte <= 0x20 || byte >= 0x7f) return false;
  return std::string_view("\"(),/:;<=>?@[\\]{}").find(c) == std::string_view::npos;
}

const char* ReasonFor(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    default:
      return "Request Header Fields Too Large";
  }
}

// What follows a complete request head: the length of its body, or the status that refuses it.
struct Framing {
  int refusal = 0;
  std::size_t bodyBytes = 0;
};

Framing FramingOf(std::string_view head, std::size_t maxBodyBytes) {
  Framing framing;
  bool haveLength = false;
  std::size_t start = head.find('\n') + 1;  // past the request line
  while (start < head.size()) {
    std::size_t end = head.find('\n', start);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    // A header name with blanks, or a folded line, may be a header to one reader and not to
    // another: a body could hide behind it, so it is refused.
    const std::size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    if (colon == std::string_view::npos || name.empty() ||
        !std::all_of(name.begin(), name.end(), IsTokenChar)) {
      return {400, 0};
    }
    if (EqualsLower(name, "transfer-encoding")) return {411, 0};
    if (!EqualsLower(name, "content-length")) continue;
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (value.empty() || value.size() > 18 ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return {400, 0};
    }
    const std::size_t length = std::stoull(std::string(value));
    if (haveLength && length != framing.bodyBytes) return {400, 0};
    haveLength = true;
    framing.bodyBytes = length;
  }
  if (framing.bodyBytes > maxBodyBytes) framing.refusal = 413;
  return framing;
}

// One whole request head, already read, and the answer's way out: each write is sent whole
// before the answer's deadline, or the answer fails. It notes the answer's status and whether
// the answer says it closes the connection.
class AnswerStream final : public httplib::Stream {
 public:
  AnswerStream(int fd, std::string_view head, Clock::time_point deadline,
               const std::atomic<bool>& stopping)
      : fd_(fd), head_(head), deadline_(deadline), stopping_(stopping) {}

  int status() const { return status_; }
  bool saysClose() const { return saysClose_; }

  bool is_readable() const override { return next_ < head_.size(); }
  bool is_writable() const override { return !failed_; }

  // The head and nothing after it: a body never reaches the request handling.
  ssize_t read(char* ptr, size_t size) override {
    const std::size_t take = std::min(size, head_.size() - next_);
    std::copy_n(head_.data() + next_, take, ptr);
    next_ += take;
    return static_cast<ssize_t>(take);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (failed_) return -1;
    Watch(std::string_view(ptr, size));
    std::size_t sent = 0;
    while (sent < size) {
      const ssize_t n = ::send(fd_, ptr + sent, size - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitWritable()) {
        continue;
      } else {
        failed_ = true;
        return -1;
      }
    }
    return static_cast<ssize_t>(size);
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
  bool WaitWritable() const {
    while (!stopping_) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline_ - Clock::now());
      if (left.count() <= 0) return false;
      pollfd entry{fd_, POLLOUT, 0};
      const int ready =
          ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), kStopCheckMs)));
      if (ready > 0) return true;  // an error shows in the next send
      if (ready < 0 && errno != EINTR) return false;
    }
    return false;
  }

  // Reads the answer's head as it leaves (after any interim "100 Continue").
  void Watch(std::string_view data) {
    if (headSeen_) return;
    answerHead_.append(data.substr(0, kMaxAnswerHeadBytes - answerHead_.size()));
    while (true) {
      const std::size_t end = answerHead_.find("\r\n\r\n");
      if (end == std::string::npos) {
        headSeen_ = answerHead_.size() >= kMaxAnswerHeadBytes;
        return;
      }
      int status = 0;
      if (answerHead_.rfind("HTTP/1.", 0) == 0 && answerHead_.size() > 12) {
        for (std::size_t i = 9; i < 12 && answerHead_[i] >= '0' && answerHead_[i] <= '9'; ++i)
          status = status * 10 + (answerHead_[i] - '0');
      }
      if (status >= 100 && status < 200) {
        answerHead_.erase(0, end + 4);
        continue;
      }
      std::string lower(answerHead_, 0, end + 2);
      std::transform(lower.begin(), lower.end(), lower.begin(), LowerAscii);
      status_ = status;
      saysClose_ = lower.find("\r\nconnection: close\r\n") != std::string::npos;
      headSeen_ = true;
      return;
    }
  }

  const int fd_;
  const std::string_view head_;
  const Clock::time_point deadline_;
  const std::atomic<bool>& stopping_;
  std::size_t next_ = 0;
  bool failed_ = false;
  std::string answerHead_;
  bool headSeen_ = false;
  int status_ = 0;
  bool saysClose_ = false;
};

}  // namespace

struct BoundedServer::Connection {
  enum class Phase {
    kIdle,     // waiting for a request's first byte
    kHead,     // a request head arriving
    kBody,     // dropping the rest of a body
    kWorking,  // with a worker
    kClosing,  // answered for the last time, draining until the peer closes
  };
  enum class Step { kMore, kDone, kRefused };

  Connection(int socket, std::atomic<std::size_t>& open) : fd(socket), openCount(open) {
    ++openCount;
  }
  ~Connection() {
    ::close(fd);
    --openCount;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Enter(Phase next, Clock::time_point now, milliseconds limit) {
    phase = next;
    since = now;
    deadline = now + limit;
  }

  void BeginHead() {
    headPart_ = HeadPart::kRequestLine;
    lineBytes_ = 0;
    headerBytes_ = 0;
    previous_ = '\0';
    scanned = 0;
  }

  // Counts one byte of the head against the limits.
  Step Take(char c, const ServerLimits& limits) {
    const char before = previous_;
    previous_ = c;
    ++lineBytes_;
    if (headPart_ == HeadPart::kRequestLine) {
      if (lineBytes_ > limits.requestLineBytes) {
        refusal = 414;
        return Step::kRefused;
      }
      if (c == '\n') {
        headPart_ = HeadPart::kHeaders;
        lineBytes_ = 0;
      }
      return Step::kMore;
    }
    // The blank line that closes the head is not a header line: it never counts.
    const bool blank = c == '\n' && (lineBytes_ == 1 || (lineBytes_ == 2 && before == '\r'));
    const bool blankSoFar = lineBytes_ == 1 && c == '\r';
    if (!blank && !blankSoFar) {
      headerBytes_ += lineBytes_ == 2 && before == '\r' ? 2 : 1;
      if (lineBytes_ > limits.headerLineBytes || headerBytes_ > limits.headerBytes) {
        refusal = 431;
        return Step::kRefused;
      }
    }
    if (c != '\n') return Step::kMore;
    lineBytes_ = 0;
    return blank ? Step::kDone : Step::kMore;
  }

  const int fd;
  std::atomic<std::size_t>& openCount;
  Phase phase = Phase::kIdle;
  Clock::time_point since;
  Clock::time_point deadline;
  std::string received;     // read and not yet handed on: the head arriving, a next request
  std::size_t scanned = 0;  // bytes of `received` counted so far
  std::size_t bodyLeft = 0;
  std::string head;         // the whole head, for the worker
  bool closeAfter = false;  // the request brought a body
  bool keepAlive = false;   // the worker's verdict
  std::size_t answered = 0;
  int refusal = 0;

 private:
  enum class HeadPart { kRequestLine, kHeaders };
  HeadPart headPart_ = HeadPart::kRequestLine;
  std::size_t lineBytes_ = 0;
  std::size_t headerBytes_ = 0;
  char previous_ = '\0';
};

// The thread that accepts connections and reads their request heads.
class BoundedServer::Loop {
 public:
  Loop(BoundedServer& server, int listenFd)
      : server_(server), limits_(server.limits_), listenFd_(listenFd) {}

  void Run() {
    std::vector<pollfd> watched;
    while (!server_.stopping_) {
      TakeBack();
      auto now = Clock::now();
      watched.clear();
      watched.push_back({server_.wakeFd_, POLLIN, 0});
      const bool accepting = now >= acceptPausedUntil_;
      watched.push_back({accepting ? listenFd_ : -1, POLLIN, 0});
      auto wake = now + milliseconds(1000);
      if (!accepting) wake = std::min(wake, acceptPausedUntil_);
      for (const auto& connection : connections_) {
        watched.push_back({connection->fd, POLLIN, 0});
        wake = std::min(wake, connection->deadline);
      }
      const auto wait = std::chrono::duration_cast<milliseconds>(wake - now).count() + 1;
      if (::poll(watched.data(), watched.size(),
                 static_cast<int>(std::max<std::int64_t>(wait, 0))) < 0 &&
          errno != EINTR) {
        break;
      }
      if (watched[0].revents != 0) {
        std::uint64_t count;
        [[maybe_unused]] const auto drained = ::read(server_.wakeFd_, &count, sizeof count);
      }
      now = Clock::now();
      const std::size_t held = connections_.size();
      for (std::size_t i = 0; i < held; ++i) {
        auto& slot = connections_[i];
        if (slot && watched[i + 2].revents != 0) Read(slot, now);
        if (slot && now >= slot->deadline) Expire(slot, now);
      }
      Compact();
      if (accepting && watched[1].revents != 0) Accept(now);
      Compact();
    }
  }

 private:
  using Slot = std::unique_ptr<Connection>;

  void Compact() {
    connections_.erase(std::remove(connections_.begin(), connections_.end(), nullptr),
                       connections_.end());
  }

  // Connections the workers have answered.
  void TakeBack() {
    std::vector<Slot> back;
    {
      std::lock_guard lock(server_.mutex_);
      back.swap(server_.handed_);
    }
    const auto now = Clock::now();
    for (auto& connection : back) {
      if (!connection->keepAlive) {
        connection->received.clear();
        connection->Enter(Connection::Phase::kClosing, now, kLingerTime);
        connections_.push_back(std::move(connection));
        continue;
      }
      connection->Enter(Connection::Phase::kIdle, now, limits_.keepAliveWait);
      connections_.push_back(std::move(connection));
      // A request sent right behind the last one is already here.
      if (!connections_.back()->received.empty()) StartHead(connections_.back(), now);
    }
    Compact();
  }

  void Accept(Clock::time_point now) {
    for (std::size_t i = 0; i < kAcceptsPerRound; ++i) {
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: an idle connection makes room, or accepting pauses a moment.
          if (!MakeRoom()) acceptPausedUntil_ = now + milliseconds(kStopCheckMs);
        }
        return;
      }
      auto connection = std::make_unique<Connection>(fd, server_.open_);
      if (server_.open_ > limits_.connections && !MakeRoom()) continue;  // closes the new one
      // Headers and body leave in separate writes: without this the body waits for the
      // client's delayed acknowledgement, some 40 ms a request.
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      connection->Enter(Connection::Phase::kIdle, now, limits_.firstRequestWait);
      connections_.push_back(std::move(connection));
    }
  }

  // Closes one connection to make room: a closing one, else the longest idle one, else the one
  // whose request head has been arriving longest. False when every connection is with a worker.
  bool MakeRoom() {
    Slot* victim = nullptr;
    auto rank = [](const Connection& c) {
      switch (c.phase) {
        case Connection::Phase::kClosing:
          return 0;
        case Connection::Phase::kIdle:
          return 1;
        default:
          return 2;
      }
    };
    for (auto& slot : connections_) {
      if (!slot) continue;
      if (!victim || rank(*slot) < rank(**victim) ||
          (rank(*slot) == rank(**victim) && slot->since < (*victim)->since)) {
        victim = &slot;
      }
    }
    if (!victim) return false;
    victim->reset();
    return true;
  }

  void Read(Slot& slot, Clock::time_point now) {
    Connection& c = *slot;
    char buffer[16 * 1024];
    const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0) {
      slot.reset();  // closed by the peer, or failed
      return;
    }
    const auto size = static_cast<std::size_t>(got);
    switch (c.phase) {
      case Connection::Phase::kClosing:
        return;  // drained
      case Connection::Phase::kBody:
        c.bodyLeft -= std::min(c.bodyLeft, size);
        if (c.bodyLeft == 0) Dispatch(slot);
        return;
      default:
        c.received.append(buffer, size);
        if (c.phase == Connection::Phase::kIdle) {
          StartHead(slot, now);
        } else {
          Scan(slot, now);
        }
    }
  }

  void StartHead(Slot& slot, Clock::time_point now) {
    slot->BeginHead();
    slot->Enter(Connection::Phase::kHead, now, limits_.headDeadline);
    Scan(slot, now);
  }

  void Scan(Slot& slot, Clock::time_point now) {
    Connection& c = *slot;
    while (c.scanned < c.received.size()) {
      switch (c.Take(c.received[c.scanned++], limits_)) {
        case Connection::Step::kMore:
          break;
        case Connection::Step::kRefused:
          Refuse(slot, c.refusal, now);
          return;
        case Connection::Step::kDone:
          HeadComplete(slot, now);
          return;
      }
    }
  }

  void HeadComplete(Slot& slot, Clock::time_point now) {
    Connection& c = *slot;
    c.head = c.received.substr(0, c.scanned);
    c.received.erase(0, c.scanned);
    c.scanned = 0;
    const Framing framing = FramingOf(c.head, limits_.bodyBytes);
    if (framing.refusal != 0) {
      Refuse(slot, framing.refusal, now);
      return;
    }
    c.closeAfter = framing.bodyBytes > 0;
    if (c.closeAfter) {
      // The body is dropped, and with it whatever follows: the connection ends after the
      // answer, so nothing sent behind a body is ever taken for a request.
      c.bodyLeft = framing.bodyBytes - std::min(framing.bodyBytes, c.received.size());
      c.received.clear();
      if (c.bodyLeft > 0) {
        c.phase = Connection::Phase::kBody;  // within the head's deadline
        return;
      }
    }
    Dispatch(slot);
  }

  void Dispatch(Slot& slot) {
    slot->phase = Connection::Phase::kWorking;
    {
      std::lock_guard lock(server_.mutex_);
      server_.ready_.push_back(std::move(slot));
    }
    server_.readyChanged_.notify_one();
  }

  // Answers from here, then closes: the refusal is small and a fresh connection's buffer
  // takes it whole.
  void Refuse(Slot& slot, int status, Clock::time_point now) {
    Connection& c = *slot;
    const std::string reason = ReasonFor(status);
    const std::string body = reason + "\n";
    const std::string reply =
        "HTTP/1.1 " + std::to_string(status) + " " + reason +
        "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    [[maybe_unused]] const auto sent =
        ::send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(c.fd, SHUT_WR);
    c.received.clear();
    c.Enter(Connection::Phase::kClosing, now, kLingerTime);
  }

  void Expire(Slot& slot, Clock::time_point now) {
    switch (slot->phase) {
      case Connection::Phase::kHead:
      case Connection::Phase::kBody:
        Refuse(slot, 408, now);
        return;
      default:
        slot.reset();
    }
  }

  BoundedServer& server_;
  const ServerLimits& limits_;
  const int listenFd_;
  std::vector<Slot> connections_;
  Clock::time_point acceptPausedUntil_{};
};

BoundedServer::BoundedServer(ServerLimits limits) : limits_(limits) {
  // What the answers announce to clients that keep connections.
  set_keep_alive_max_count(limits_.requestsPerConnection);
  set_keep_alive_timeout(
      std::chrono::duration_cast<std::chrono::seconds>(limits_.keepAliveWait).count());
}

BoundedServer::~BoundedServer() {
  const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
  if (sock != INVALID_SOCKET) ::close(sock);
}

void BoundedServer::Serve() {
  const socket_t listenFd = svr_sock_;
  {
    std::lock_guard lock(mutex_);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  if (listenFd != INVALID_SOCKET && wakeFd_ >= 0 && !stopping_) {
    ::fcntl(listenFd, F_SETFL, ::fcntl(listenFd, F_GETFL) | O_NONBLOCK);
    // Room for a burst of connections while the loop is busy.
    ::listen(listenFd, SOMAXCONN);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < std::max<std::size_t>(limits_.workers, 1); ++i)
      workers.emplace_back([this] { Work(); });
    serving_ = true;
    {
      Loop loop(*this, listenFd);
      loop.Run();
    }
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    readyChanged_.notify_all();
    for (auto& worker : workers) worker.join();
  }
  std::lock_guard lock(mutex_);
  ready_.clear();
  handed_.clear();
  const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
  if (sock != INVALID_SOCKET) {
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
  serving_ = false;
  stopping_ = false;
}

void BoundedServer::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  readyChanged_.notify_all();
  Wake();
}

void BoundedServer::Wake() {
  std::lock_guard lock(mutex_);
  if (wakeFd_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

std::unique_ptr<BoundedServer::Connection> BoundedServer::NextReady() {
  std::unique_lock lock(mutex_);
  readyChanged_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
  if (stopping_) return nullptr;
  auto connection = std::move(ready_.front());
  ready_.pop_front();
  return connection;
}

void BoundedServer::Hand(std::unique_ptr<Connection> connection) {
  {
    std::lock_guard lock(mutex_);
    handed_.push_back(std::move(connection));
  }
  Wake();
}

void BoundedServer::Work() {
  while (auto connection = NextReady()) {
    Answer(*connection);
    Hand(std::move(connection));
  }
}

void BoundedServer::Answer(Connection& connection) {
  const bool last = connection.answered + 1 >= limits_.requestsPerConnection;
  AnswerStream stream(connection.fd, connection.head, Clock::now() + limits_.answerDeadline,
                      stopping_);
  bool closed = false;
  const bool ok =
      process_request(stream, connection.closeAfter || last, closed, [](httplib::Request&) {});
  ++connection.answered;
  connection.head.clear();
  // Every refusal ends the connection, whatever else the request asked for.
  const int status = stream.status();
  connection.keepAlive = ok && !closed && !connection.closeAfter && !last && status >= 200 &&
                         status < 400 && !stream.saysClose() && !stopping_;
  if (!connection.keepAlive) ::shutdown(connection.fd, SHUT_WR);
}

}  // namespace velmara::mapservice
