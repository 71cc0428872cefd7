// The whois client of the whois view: one query line to a whois server over TCP, the raw reply
// back until the server closes. Blocking, bounded in time and size.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmara {

// Bounds of one query. The product uses the defaults; tests shrink them.
struct WhoisLimits {
  std::uint16_t port = 43;
  // Connecting to the server, all of its addresses together.
  std::chrono::milliseconds connectTimeout{10'000};
  // The whole query, from the name lookup to the server's close.
  std::chrono::milliseconds queryTimeout{30'000};
  // One wait for reply data; a step without data does not end the reading.
  std::chrono::milliseconds readStep{250};
  // The reply pane's capacity in bytes; a larger reply is an error.
  std::size_t maxReplyBytes = std::size_t{4} << 20;
};

inline constexpr std::string_view kMemoCapacityMessage = "Text exceeds memo capacity";

class WhoisClient {
 public:
  explicit WhoisClient(WhoisLimits limits = {}) : limits_(limits) {}

  void setHost(std::string host) { host_ = std::move(host); }
  // The product always uses port 43; tests point the client at their own server.
  void setPort(std::uint16_t port) { limits_.port = port; }
  const std::string& host() const { return host_; }
  const WhoisLimits& limits() const { return limits_; }

  // Sends `query` and CR LF to the server and returns every byte it sent back before closing.
  // Raises velmara::Exception with no message for an empty host, SocketError for a failed name
  // lookup, connect or send and for the time limit (10060), and "Text exceeds memo capacity"
  // for a reply over the size limit. A read error ends the reply silently. The connection is
  // closed in every case.
  std::string WhoIs(std::string_view query) const;

 private:
  WhoisLimits limits_;
  std::string host_;
};

// The reply as the pane shows it: every line end (CR, LF or CR LF) made CR LF.
std::string WithCrLfLineEnds(std::string_view text);

}  // namespace velmara
