#include "mapservice/http_daemon.h"

#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "common/percent_decode.h"
#include "common/text_bytes.h"

namespace velmara::mapservice {

namespace {

using Clock = std::chrono::steady_clock;

// How often the requests that wait for the first gazetteer build are looked at.
constexpr std::chrono::milliseconds kHeldStep{50};
// The idle time, in libmicrohttpd's whole seconds, after which a connection closed to make room
// ends: the least the library allows.
constexpr unsigned int kMakeRoomSeconds = 1;

bool IsTokenChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte <= 0x20 || byte >= 0x7f) return false;
  return std::string_view("\"(),/:;<=>?@[\\]{}").find(c) == std::string_view::npos;
}

bool IsControlByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// A control byte (a NUL, a line end, ...) in a header value: a reader that stops at it sees
// another value than one that does not.
bool HoldsControlByte(std::string_view value) {
  return std::any_of(value.begin(), value.end(),
                     [](char c) { return IsControlByte(c) && c != '\t'; });
}

// A request target that holds a control byte, as sent or once its path is "%XX" decoded: a
// "%00" would cut the path short for a reader that stops at it ("/x.js%00.png" read as "/x.js").
bool TargetHoldsControlByte(std::string_view target) {
  if (std::any_of(target.begin(), target.end(), IsControlByte)) return true;
  const std::string path = PercentDecode(target.substr(0, target.find('?')), BadEscape::kKeep);
  return std::any_of(path.begin(), path.end(), IsControlByte);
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
  // One connection (the daemon's socket context) with its request under way (the daemon's
  // request context). The daemon's thread alone uses these.
  struct Connection {
    MHD_Connection* handle = nullptr;
    Clock::time_point readySince;  // ready for a request since: its start, or the last answer
    bool requestLine = false;      // the request line of the next request has come
    bool shortened = false;        // given the short timeout that makes room
    std::list<Connection*>::iterator place;
    // The request under way.
    std::string target;
    bool begun = false;
    bool answered = false;
  };

  State(HttpLimits l, Handler h, std::function<bool()> m)
      : limits(l), handler(std::move(h)), mayAnswer(std::move(m)) {}

  const HttpLimits limits;
  const Handler handler;
  const std::function<bool()> mayAnswer;
  MHD_Daemon* daemon = nullptr;
  std::atomic<bool> stopping{false};
  // Oldest first; the daemon's thread alone uses it.
  std::list<Connection*> connections;

  std::mutex mutex;  // guards `held` and `resumeEnds`
  std::condition_variable wake;
  std::vector<MHD_Connection*> held;  // suspended until `mayAnswer`
  bool resumeEnds = false;
  std::thread resumer;

  // ---- the daemon's callbacks, all on its one thread ----

  static void OnConnection(void* cls, MHD_Connection* handle, void** context,
                           MHD_ConnectionNotificationCode code) {
    auto& s = *static_cast<State*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* c = new Connection;
      c->handle = handle;
      c->readySince = Clock::now();
      c->place = s.connections.insert(s.connections.end(), c);
      *context = c;
      // The daemon takes one connection more than the limit, to make room.
      if (s.connections.size() > s.limits.connections) s.MakeRoom();
      return;
    }
    auto* c = static_cast<Connection*>(*context);
    if (!c) return;
    *context = nullptr;
    s.connections.erase(c->place);
    delete c;
  }

  static Connection* ConnectionOf(MHD_Connection* handle) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(handle, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Connection*>(info->socket_context) : nullptr;
  }

  // The request line is in: a head is under way.
  static void* OnRequestLine(void*, const char* uri, MHD_Connection* handle) {
    Connection* c = ConnectionOf(handle);
    if (!c) return nullptr;
    c->target = uri;
    c->begun = c->answered = false;
    c->requestLine = true;
    return c;
  }

  static void OnRequestDone(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
    auto* c = static_cast<Connection*>(*context);
    if (!c) return;
    *context = nullptr;
    c->target.clear();
    c->target.shrink_to_fit();
    c->requestLine = false;
    c->readySince = Clock::now();
  }

  static MHD_Result OnRequest(void* cls, MHD_Connection* handle, const char* url,
                              const char* method, const char* version, const char*,
                              std::size_t* uploadSize, void** context) {
    auto& s = *static_cast<State*>(cls);
    auto* c = static_cast<Connection*>(*context);
    if (!c || s.stopping) return MHD_NO;
    if (!c->begun) {
      // The first call comes once the head is in, before any body byte is read: a refusal
      // queued now is sent at once, and the daemon closes the connection after it.
      c->begun = true;
      if (c->shortened) {
        MHD_set_connection_option(handle, MHD_CONNECTION_OPTION_TIMEOUT,
                                  static_cast<unsigned int>(s.limits.idleTimeout.count()));
        c->shortened = false;
      }
      if (const int refusal = s.Screen(handle, method, version, *c)) {
        c->answered = true;
        return Refuse(handle, refusal);
      }
      // The answer comes at the next call, once the daemon has read the request whole: one
      // queued now would end the connection.
      return MHD_YES;
    }
    // No request with a body gets this far.
    if (*uploadSize > 0) return MHD_NO;
    if (c->answered) return MHD_YES;
    return s.Answer(handle, *c, url, method);
  }

  // The status that refuses the request (0: none), from its head alone.
  int Screen(MHD_Connection* handle, std::string_view method, std::string_view version,
             const Connection& c) const {
    const std::size_t requestLine = method.size() + c.target.size() + version.size() + 4;
    if (requestLine > limits.requestLineBytes) return 414;
    // The head came too slowly: counted from the moment the connection was ready for it.
    if (Clock::now() - c.readySince > limits.headDeadline) return 408;
    if (TargetHoldsControlByte(c.target)) return 400;
    struct Scan {
      const HttpLimits& limits;
      std::size_t headerBytes = 0;
      int refusal = 0;
      bool lineTooLong = false;
      bool transferEncoding = false;
      std::optional<std::uint64_t> length{};
      bool badLength = false;
    };
    Scan scan{.limits = limits};
    MHD_get_connection_values_n(
        handle, MHD_HEADER_KIND,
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
          if (EqualsIgnoringAsciiCase(name, "transfer-encoding")) seen.transferEncoding = true;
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
        MHD_get_connection_info(handle, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    if (!head || head->header_size != requestLine + scan.headerBytes + 2) return 400;
    if (scan.refusal != 0 || scan.badLength || scan.transferEncoding) return 400;
    // No request here takes a body: one announced is refused before a byte of it is read, so
    // that a client sending it slowly holds nothing.
    if (scan.length && *scan.length > 0) return 413;
    return 0;
  }

  static MHD_Result Queue(MHD_Connection* handle, const HttpReply& reply, bool close) {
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
        MHD_queue_response(handle, static_cast<unsigned int>(reply.status), response);
    MHD_destroy_response(response);
    return queued;
  }

  static MHD_Result Refuse(MHD_Connection* handle, int status) {
    HttpReply reply;
    reply.status = status;
    reply.body = ReasonFor(status) + "\n";
    reply.headers = {{"Content-Type", "text/plain"}, {"X-Content-Type-Options", "nosniff"}};
    return Queue(handle, reply, true);
  }

  MHD_Result Answer(MHD_Connection* handle, Connection& c, const char* url, const char* method) {
    HttpRequest request{.method = method, .path = url, .target = c.target, .headers = {}};
    MHD_get_connection_values_n(
        handle, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, std::size_t keySize, const char* value,
           std::size_t valueSize) {
          static_cast<HttpRequest*>(cls)->headers.emplace_back(
              std::string_view(key, keySize), std::string_view(value ? value : "", valueSize));
          return MHD_YES;
        },
        &request);
    const HttpReply reply = handler(request);
    if (reply.later) {
      // Held without a thread; the resumer resumes it once it can be answered, and the daemon
      // then asks again.
      MHD_suspend_connection(handle);
      std::lock_guard lock(mutex);
      held.push_back(handle);
      wake.notify_one();
      return MHD_YES;
    }
    c.answered = true;
    // Every refusal ends the connection, whatever else the request asked for.
    return Queue(handle, reply, reply.status >= 400);
  }

  // Over the limit: the connection that has waited longest for a request whose line has not
  // come gets the library's shortest timeout, so that the library closes it once it has been
  // silent for a second (at once when it has been). A client that goes on sending keeps it.
  void MakeRoom() {
    std::size_t leaving = 0;
    for (const Connection* c : connections) leaving += c->shortened ? 1 : 0;
    if (connections.size() - leaving <= limits.connections) return;
    for (Connection* c : connections) {  // oldest first
      if (c->requestLine || c->shortened || c == connections.back()) continue;
      MHD_set_connection_option(c->handle, MHD_CONNECTION_OPTION_TIMEOUT, kMakeRoomSeconds);
      c->shortened = true;
      return;
    }
  }

  // ---- the resumer, on a thread of its own: only MHD_resume_connection, which may be called
  // from any thread ----

  void Resume() {
    std::unique_lock lock(mutex);
    while (!resumeEnds) {
      if (held.empty()) {
        wake.wait(lock, [this] { return resumeEnds || !held.empty(); });
      } else {
        wake.wait_for(lock, kHeldStep, [this] { return resumeEnds; });
      }
      if (resumeEnds || held.empty() || !mayAnswer()) continue;
      std::vector<MHD_Connection*> ready;
      ready.swap(held);
      // Resumed outside the lock: the daemon's thread may be waiting for it in a callback.
      lock.unlock();
      for (MHD_Connection* handle : ready) MHD_resume_connection(handle);
      lock.lock();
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
  s.resumeEnds = false;
  // One thread and its epoll set serve every connection: the daemon reads each request head as
  // its bytes come and writes each answer as the client takes it, never waiting on one client.
  // Every client is on the loopback, the browser too: a limit per address would shut the
  // browser out with the client that reached it, so there is none.
  s.daemon = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_TURBO, port, nullptr,
      nullptr, &State::OnRequest, &s,
      // Loopback only.
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr*>(&address),
      // One more than the limit: the one that makes room.
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned int>(s.limits.connections + 1),
      // A request head that does not fit is refused by the daemon itself (414 or 431).
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, s.limits.memoryPerConnection,
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned int>(s.limits.idleTimeout.count()),
      MHD_OPTION_LISTEN_BACKLOG_SIZE, static_cast<unsigned int>(SOMAXCONN),
      MHD_OPTION_NOTIFY_CONNECTION, &State::OnConnection, &s, MHD_OPTION_URI_LOG_CALLBACK,
      &State::OnRequestLine, &s, MHD_OPTION_NOTIFY_COMPLETED, &State::OnRequestDone, &s,
      MHD_OPTION_END);
  if (!s.daemon) return 0;
  s.resumer = std::thread([&s] { s.Resume(); });
  return MHD_get_daemon_info(s.daemon, MHD_DAEMON_INFO_BIND_PORT)->port;
}

void HttpDaemon::Stop() {
  State& s = *state_;
  if (!s.daemon) return;
  s.stopping = true;
  std::vector<MHD_Connection*> held;
  {
    std::lock_guard lock(s.mutex);
    s.resumeEnds = true;
    held.swap(s.held);
  }
  s.wake.notify_all();
  if (s.resumer.joinable()) s.resumer.join();
  // A held request is let go unanswered: resumed, the daemon asks again and is refused.
  for (MHD_Connection* handle : held) MHD_resume_connection(handle);
  MHD_stop_daemon(s.daemon);
  s.daemon = nullptr;
  for (auto* c : s.connections) delete c;
  s.connections.clear();
}

}  // namespace velmara::mapservice
