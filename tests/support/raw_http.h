// A raw HTTP client on a plain socket to 127.0.0.1, for the tests and benchmarks of the map
// service that need the exact bytes on the wire (a request cut anywhere, a head sent a byte at a
// time, a connection kept idle): an HTTP library would tidy those up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmara::test {

// A connection to 127.0.0.1:`port` whose reads give up after `readSeconds` without a byte;
// -1 when it is refused.
int ConnectToLoopback(std::uint16_t port, int readSeconds = 10);

// Sends `bytes` whole; false when the connection ended first (the service may refuse and close
// before it has read everything).
bool SendAll(int fd, std::string_view bytes);

// Everything the peer sends until it closes the connection (closed) or falls silent for the
// connection's read time (not closed).
struct Received {
  std::string bytes;
  bool closed = false;
};
Received ReadUntilClosed(int fd);

// Whether `answer` holds a whole answer: its head and, unless `headOnly`, Content-Length bytes
// of body.
bool AnswerComplete(std::string_view answer, bool headOnly = false);

// One whole answer read from `fd` (what came before the peer closed or fell silent, when it is
// not whole).
std::string ReadAnswer(int fd, bool headOnly = false);

}  // namespace velmara::test
