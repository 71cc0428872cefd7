#include "mapservice/http_daemon.h"

// tcp_info from the kernel's header: the C library's copy lacks tcpi_bytes_received.
#include <linux/tcp.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "common/text_bytes.h"

namespace velmara::mapservice {

namespace {

using Clock = std::chrono::steady_clock;

// How often the watch looks at the connections that wait for a request head: the head deadline
// and making room are this precise.
constexpr std::chrono::milliseconds kWatchStep{50};

// Bytes the peer has sent on `fd` since it connected; nullopt when the kernel does not say.
std::optional<std::uint64_t> BytesReceived(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
    return std::nullopt;
  }
  return info.tcpi_bytes_received;
}

bool IsTokenChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte <= 0x20 || byte >= 0x7f) return false;
  return std::string_view("\"(),/:;<=>?@[\\]{}").find(c) == std::string_view::npos;
}

// A control byte (a NUL, a line end, ...) in a header value: a reader that stops at it sees
// another value than one that does not.
bool HoldsControlByte(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
  });
}

std::optional<std::uint64_t> ParseLength(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::string ReasonFor(int status) {
  const char* reason = MHD_get_reason_phrase_for(static_cast<unsigned int>(status));
  return reason && *reason ? reason : "Error";
}

}  // namespace

std::string_view HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (EqualsIgnoringAsciiCase(key, name)) return value;
  return {};
}

std::size_t HttpRequest::HeaderCount(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(headers.begin(), headers.end(), [&](const auto& h) {
    return EqualsIgnoringAsciiCase(h.first, name);
  }));
}

struct HttpDaemon::State {
  // One connection as the watch sees it (the daemon's socket context), with its request under
  // way (the daemon's request context).
  struct Watched {
    MHD_Connection* connection = nullptr;
    int fd = -1;
    // Guarded by `mutex`: what the watch reads.
    Clock::time_point readySince;  // waiting for a request since
    std::uint64_t bytesAtReady = 0;
    std::optional<Clock::time_point> headSince;  // a head's first byte seen
    bool waiting = true;                         // for (the rest of) a request head
    bool closing = false;                        // shut down by the watch
    // The request under way; the daemon's thread alone uses these.
    std::string target;
    bool begun = false;
    bool answered = false;
    bool dropsBody = false;
  };

  State(HttpLimits l, Handler h, std::function<bool()> m)
      : limits(l), handler(std::move(h)), mayAnswer(std::move(m)) {}

  const HttpLimits limits;
  const Handler handler;
  const std::function<bool()> mayAnswer;
  MHD_Daemon* daemon = nullptr;
  std::atomic<bool> stopping{false};

  std::mutex mutex;
  std::condition_variable wake;
  std::unordered_set<Watched*> watched;
  std::size_t closing = 0;
  std::vector<MHD_Connection*> held;  // suspended until `mayAnswer`
  bool watchEnds = false;
  std::thread watch;

  // ---- the daemon's callbacks, all on its one thread ----

  static void OnConnection(void* cls, MHD_Connection* connection, void** context,
                           MHD_ConnectionNotificationCode code) {
    auto& s = *static_cast<State*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* w = new Watched;
      w->connection = connection;
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      w->fd = info ? info->connect_fd : -1;
      w->readySince = Clock::now();
      *context = w;
      std::lock_guard lock(s.mutex);
      s.watched.insert(w);
      // The daemon takes one connection more than the limit, to close a waiting one.
      if (s.watched.size() - s.closing > s.limits.connections) s.MakeRoom(w);
      // The watch sleeps only while there is nothing to watch.
      if (s.watched.size() == 1) s.wake.notify_one();
      return;
    }
    auto* w = static_cast<Watched*>(*context);
    if (!w) return;
    *context = nullptr;
    std::lock_guard lock(s.mutex);
    if (w->closing) --s.closing;
    s.watched.erase(w);
    delete w;
  }

  static Watched* WatchedOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Watched*>(info->socket_context) : nullptr;
  }

  // The request line is in: a head is under way.
  static void* OnRequestLine(void* cls, const char* uri, MHD_Connection* connection) {
    auto& s = *static_cast<State*>(cls);
    Watched* w = WatchedOf(connection);
    if (!w) return nullptr;
    w->target = uri;
    w->begun = w->answered = w->dropsBody = false;
    std::lock_guard lock(s.mutex);
    if (!w->headSince) w->headSince = Clock::now();
    return w;
  }

  static void OnRequestDone(void* cls, MHD_Connection*, void** context,
                            MHD_RequestTerminationCode) {
    auto& s = *static_cast<State*>(cls);
    auto* w = static_cast<Watched*>(*context);
    if (!w) return;
    *context = nullptr;
    w->target.clear();
    w->target.shrink_to_fit();
    const auto bytes = BytesReceived(w->fd);
    std::lock_guard lock(s.mutex);
    w->waiting = true;
    w->readySince = Clock::now();
    w->headSince.reset();
    if (bytes) w->bytesAtReady = *bytes;
  }

  static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url,
                              const char* method, const char* version, const char*,
                              std::size_t* uploadSize, void** context) {
    auto& s = *static_cast<State*>(cls);
    auto* w = static_cast<Watched*>(*context);
    if (!w || s.stopping) return MHD_NO;
    if (!w->begun) {
      w->begun = true;
      {
        std::lock_guard lock(s.mutex);
        w->waiting = false;
        w->headSince.reset();
      }
      bool hasBody = false;
      if (const int refusal = s.Screen(connection, method, version, w->target, hasBody)) {
        // Answered before any body is read: the daemon closes the connection after it.
        w->answered = true;
        return s.Refuse(connection, refusal);
      }
      // A body is read and dropped, and the connection ends after the answer, so nothing sent
      // behind it is ever taken for a request.
      w->dropsBody = hasBody;
      // The answer comes at the next call, once the daemon has read the request whole: one
      // queued now would end the connection.
      return MHD_YES;
    }
    if (*uploadSize > 0) {
      *uploadSize = 0;
      return MHD_YES;
    }
    if (w->answered) return MHD_YES;
    return s.Answer(connection, *w, url, method);
  }

  // The status that refuses the request (0: none), from its head alone.
  int Screen(MHD_Connection* connection, std::string_view method, std::string_view version,
             std::string_view target, bool& hasBody) const {
    const std::size_t requestLine = method.size() + target.size() + version.size() + 4;
    if (requestLine > limits.requestLineBytes) return 414;
    struct Scan {
      const HttpLimits& limits;
      std::size_t headerBytes = 0;
      int refusal = 0;
      bool lineTooLong = false;
      bool chunked = false;
      std::optional<std::uint64_t> length{};
      bool badLength = false;
    };
    Scan scan{.limits = limits};
    MHD_get_connection_values_n(
        connection, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, std::size_t keySize, const char* value,
           std::size_t valueSize) {
          auto& seen = *static_cast<Scan*>(cls);
          const std::string_view name(key, keySize);
          const std::string_view text(value ? value : "", value ? valueSize : 0);
          const std::size_t line = keySize + valueSize + 4;  // "name: value\r\n"
          seen.headerBytes += line;
          if (line > seen.limits.headerLineBytes) seen.lineTooLong = true;
          // A header name with blanks may be a header to one reader and not to another, and a
          // control byte may end a value early for one of them: a body or another host could
          // hide behind either.
          if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenChar) ||
              HoldsControlByte(text)) {
            seen.refusal = 400;
          }
          if (EqualsIgnoringAsciiCase(name, "transfer-encoding")) seen.chunked = true;
          if (EqualsIgnoringAsciiCase(name, "content-length")) {
            const auto length = ParseLength(Trim(text));
            if (!length || (seen.length && *seen.length != *length)) seen.badLength = true;
            seen.length = length;
          }
          return MHD_YES;
        },
        &scan);
    if (scan.lineTooLong || scan.headerBytes > limits.headerBytes) return 431;
    // The daemon ends a header value at a NUL and never shows what follows it, so the head is
    // taken only when its size is that of the lines as the daemon read them, written the usual
    // way ("Name: value" and CRLF, as browsers and HTTP libraries write them): bytes that no
    // header shows are refused, and so is a head written otherwise.
    const MHD_ConnectionInfo* head =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    if (!head || head->header_size != requestLine + scan.headerBytes + 2) return 400;
    if (scan.refusal != 0 || scan.badLength) return 400;
    if (scan.chunked) return 411;
    if (scan.length && *scan.length > limits.bodyBytes) return 413;
    hasBody = scan.length && *scan.length > 0;
    return 0;
  }

  static MHD_Result Queue(MHD_Connection* connection, const HttpReply& reply, bool close) {
    MHD_Response* response =
        reply.useStored
            ? MHD_create_response_from_buffer(reply.stored.size(),
                                              const_cast<char*>(reply.stored.data()),
                                              MHD_RESPMEM_PERSISTENT)
            : MHD_create_response_from_buffer(
                  reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    for (const auto& [name, value] : reply.headers)
      MHD_add_response_header(response, name.c_str(), value.c_str());
    if (close) MHD_add_response_header(response, "Connection", "close");
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned int>(reply.status), response);
    MHD_destroy_response(response);
    return queued;
  }

  static MHD_Result Refuse(MHD_Connection* connection, int status) {
    HttpReply reply;
    reply.status = status;
    reply.body = ReasonFor(status) + "\n";
    reply.headers = {{"Content-Type", "text/plain"}, {"X-Content-Type-Options", "nosniff"}};
    return Queue(connection, reply, true);
  }

  MHD_Result Answer(MHD_Connection* connection, Watched& w, const char* url, const char* method) {
    HttpRequest request{.method = method, .path = url, .target = w.target, .headers = {}};
    MHD_get_connection_values_n(
        connection, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, std::size_t keySize, const char* value,
           std::size_t valueSize) {
          static_cast<HttpRequest*>(cls)->headers.emplace_back(
              std::string_view(key, keySize), std::string_view(value ? value : "", valueSize));
          return MHD_YES;
        },
        &request);
    const HttpReply reply = handler(request);
    if (reply.later) {
      // Held without a thread; the watch resumes it once it can be answered, and the daemon
      // then asks again.
      MHD_suspend_connection(connection);
      std::lock_guard lock(mutex);
      held.push_back(connection);
      wake.notify_one();
      return MHD_YES;
    }
    w.answered = true;
    // Every refusal ends the connection, whatever else the request asked for.
    return Queue(connection, reply, reply.status >= 400 || w.dropsBody);
  }

  // ---- the watch, on a thread of its own ----

  // Whether the peer has sent a byte since the connection began to wait for a request.
  static bool HasSentSinceReady(const Watched& w) {
    const auto bytes = BytesReceived(w.fd);
    return !bytes || *bytes > w.bytesAtReady;
  }

  // Ends a connection from outside the daemon's thread: the daemon sees it closed by the peer
  // at its next read and lets it go. Under `mutex`, so the descriptor is still the daemon's.
  void ShutDown(Watched& w) {
    ::shutdown(w.fd, SHUT_RDWR);
    w.closing = true;
    ++closing;
  }

  // Closes the connection that has waited longest for a request without sending a byte of it
  // (not `spare`, the one just taken). False when there is none.
  bool MakeRoom(const Watched* spare) {
    Watched* victim = nullptr;
    for (Watched* w : watched) {
      if (w == spare || w->closing || !w->waiting || w->headSince) continue;
      if (victim && w->readySince >= victim->readySince) continue;
      if (HasSentSinceReady(*w)) {
        w->headSince = Clock::now();
        continue;
      }
      victim = w;
    }
    if (!victim) return false;
    ShutDown(*victim);
    return true;
  }

  // The head came too slowly: 408, then the connection ends. The answer is small and the
  // socket's buffer, empty while a head arrives, takes it whole.
  void RefuseLate(Watched& w) {
    const std::string body = ReasonFor(408) + "\n";
    const std::string reply =
        "HTTP/1.1 408 " + ReasonFor(408) +
        "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    [[maybe_unused]] const auto sent =
        ::send(w.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ShutDown(w);
  }

  void Watch() {
    std::unique_lock lock(mutex);
    while (!watchEnds) {
      if (watched.empty() && held.empty()) {
        wake.wait(lock, [this] { return watchEnds || !watched.empty() || !held.empty(); });
      } else {
        wake.wait_for(lock, kWatchStep, [this] { return watchEnds; });
      }
      if (watchEnds) break;
      const auto now = Clock::now();
      for (Watched* w : watched) {
        if (w->closing || !w->waiting) continue;
        if (!w->headSince && HasSentSinceReady(*w)) w->headSince = now;
        if (w->headSince && now - *w->headSince >= limits.headDeadline) RefuseLate(*w);
      }
      if (watched.size() - closing > limits.connections) MakeRoom(nullptr);
      if (!held.empty() && mayAnswer()) {
        std::vector<MHD_Connection*> ready;
        ready.swap(held);
        // Resumed outside the lock: the daemon's thread may be waiting for it in a callback.
        lock.unlock();
        for (MHD_Connection* connection : ready) MHD_resume_connection(connection);
        lock.lock();
      }
    }
  }
};

HttpDaemon::HttpDaemon(HttpLimits limits, Handler handler, std::function<bool()> mayAnswer)
    : state_(std::make_unique<State>(limits, std::move(handler), std::move(mayAnswer))) {}

HttpDaemon::~HttpDaemon() { Stop(); }

std::uint16_t HttpDaemon::Start(std::uint16_t port) {
  State& s = *state_;
  if (s.daemon) return MHD_get_daemon_info(s.daemon, MHD_DAEMON_INFO_BIND_PORT)->port;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  s.stopping = false;
  s.watchEnds = false;
  // One thread and its epoll set serve every connection: the daemon reads each request head as
  // its bytes come and writes each answer as the client takes it, never waiting on one client.
  s.daemon = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_TURBO, port, nullptr,
      nullptr, &State::OnRequest, &s,
      // Loopback only.
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr*>(&address),
      // One more than the limit: the one that makes the watch close a waiting connection.
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned int>(s.limits.connections + 1),
      // A request head that does not fit is refused by the daemon itself (414 or 431).
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, s.limits.memoryPerConnection,
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned int>(s.limits.idleTimeout.count()),
      MHD_OPTION_LISTEN_BACKLOG_SIZE, static_cast<unsigned int>(SOMAXCONN),
      MHD_OPTION_NOTIFY_CONNECTION, &State::OnConnection, &s, MHD_OPTION_URI_LOG_CALLBACK,
      &State::OnRequestLine, &s, MHD_OPTION_NOTIFY_COMPLETED, &State::OnRequestDone, &s,
      MHD_OPTION_END);
  if (!s.daemon) return 0;
  s.watch = std::thread([&s] { s.Watch(); });
  return MHD_get_daemon_info(s.daemon, MHD_DAEMON_INFO_BIND_PORT)->port;
}

void HttpDaemon::Stop() {
  State& s = *state_;
  if (!s.daemon) return;
  s.stopping = true;
  std::vector<MHD_Connection*> held;
  {
    std::lock_guard lock(s.mutex);
    s.watchEnds = true;
    held.swap(s.held);
  }
  s.wake.notify_all();
  if (s.watch.joinable()) s.watch.join();
  // A held request is let go unanswered: resumed, the daemon asks again and is refused.
  for (MHD_Connection* connection : held) MHD_resume_connection(connection);
  MHD_stop_daemon(s.daemon);
  s.daemon = nullptr;
  std::lock_guard lock(s.mutex);
  for (auto* w : s.watched) delete w;
  s.watched.clear();
  s.closing = 0;
}

}  // namespace velmara::mapservice
