// The whois client of the whois view: one query line to a whois server over TCP, the raw reply
// back until the server closes. Blocking, bounded in time and size.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/socket_error.h"

namespace velmara {

// Bounds of one query. The product uses the defaults; tests shrink them.
struct WhoisLimits {
  std::uint16_t port = 43;
  // Finding the server's addresses and connecting to them, all of them together.
  std::chrono::milliseconds connectTimeout{10'000};
  // The whole query, from the name lookup to the server's close.
  std::chrono::milliseconds queryTimeout{30'000};
  // One wait for reply data; a step without data does not end the reading.
  std::chrono::milliseconds readStep{250};
  // The reply pane's capacity in bytes; a larger reply is an error.
  std::size_t maxReplyBytes = std::size_t{4} << 20;
};

inline constexpr std::string_view kMemoCapacityMessage = "Text exceeds memo capacity";

// One address of the server, as connect() takes it.
struct ServerAddress {
  int family = 0;
  int socketType = 0;
  int protocol = 0;
  sockaddr_storage address{};
  socklen_t length = 0;
};

using WhoisClock = std::chrono::steady_clock;

// Finds the server's addresses for the port by the deadline, in the order to try them. Raises
// SocketError: the lookup's own failure (11001 "Host not found." and the like), or 10060 when the
// deadline comes first.
using WhoisResolver = std::function<std::vector<ServerAddress>(
    const std::string& host, std::uint16_t port, WhoisClock::time_point deadline)>;

// A lookup that blocks until it has an answer, raising SocketError for a failed one.
using BlockingLookup =
    std::function<std::vector<ServerAddress>(const std::string& host, std::uint16_t port)>;

// The system resolver (getaddrinfo). Names under the reserved "invalid" domain never exist and
// are answered at once.
std::vector<ServerAddress> SystemLookup(const std::string& host, std::uint16_t port);

// Runs the lookup on a thread of its own and waits for it until the deadline; then the query
// goes on without it (10060) and the lookup ends in the background, its answer dropped.
std::vector<ServerAddress> ResolveWithDeadline(const std::string& host, std::uint16_t port,
                                               WhoisClock::time_point deadline,
                                               BlockingLookup lookup = SystemLookup);

// The time limit reached while the reply was arriving: the error (10060) carries what had come.
class WhoisTimedOut : public SocketError {
 public:
  explicit WhoisTimedOut(std::string received)
      : SocketError(wsa::kTimedOut), received_(std::move(received)) {}
  const std::string& received() const { return received_; }

 private:
  std::string received_;
};

class WhoisClient {
 public:
  // The resolver finds the server's addresses; the product's is the system resolver with the
  // connect time limit as its deadline.
  explicit WhoisClient(WhoisLimits limits = {}, WhoisResolver resolver = {});

  void setHost(std::string host) { host_ = std::move(host); }
  // The product always uses port 43; tests point the client at their own server.
  void setPort(std::uint16_t port) { limits_.port = port; }
  const std::string& host() const { return host_; }
  const WhoisLimits& limits() const { return limits_; }

  // Sends `query` and CR LF to the server and returns every byte it sent back before closing.
  // Raises velmara::Exception with no message for an empty host, SocketError for a failed name
  // lookup, connect or send and for the time limits (10060; WhoisTimedOut, with the bytes that
  // had arrived, once the reply had begun to be read), and "Text exceeds memo capacity" for a
  // reply over the size limit. A read error ends the reply silently. The connection is closed in
  // every case.
  std::string WhoIs(std::string_view query) const;

 private:
  WhoisLimits limits_;
  WhoisResolver resolver_;
  std::string host_;
};

// The reply as the pane shows it: every line end (CR, LF or CR LF) made CR LF.
std::string WithCrLfLineEnds(std::string_view text);

}  // namespace velmara
