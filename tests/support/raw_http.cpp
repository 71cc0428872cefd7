/*
 * Socket helpers for tests that need the exact bytes on the wire. A test connects to a loopback
 * port with a receive timeout, writes every byte, then reads either until the peer closes or until
 * one HTTP answer is complete. ReadAnswer loops until AnswerComplete finds the blank line that
 * ends the head and, unless headOnly, as many body bytes as Content-Length announces.
 */
#include "tests/support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace velmara::test {

int ConnectToLoopback(std::uint16_t port, int readSeconds) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // The receive timeout makes each recv in the read helpers give up after readSeconds of silence,
  // so a stuck service ends a test instead of hanging it.
  timeval timeout{readSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

bool SendAll(int fd, std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE, so a
    // refusal shows up as false.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

Received ReadUntilClosed(int fd) {
  Received received;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      received.bytes.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    // Zero is an orderly close, and a reset counts as closed too; any other failure, such as the
    // receive timeout running out, leaves closed false.
    received.closed = n == 0 || errno == ECONNRESET;
    return received;
  }
}

bool AnswerComplete(std::string_view answer, bool headOnly) {
  const std::size_t end = answer.find("\r\n\r\n");
  if (end == std::string_view::npos) return false;
  if (headOnly) return true;
  for (const std::string_view name : {"Content-Length: ", "Content-length: "}) {
    const std::size_t at = answer.find(name);
    if (at == std::string_view::npos || at > end) continue;
    // Body bytes are those after the four bytes of the blank line. A head ending at 50 in a
    // 60-byte answer with Content-Length 6 holds 60-50-4 = 6 bytes, so the answer is complete. A
    // Content-Length found only in the body fails the at > end check and is skipped.
    return answer.size() - end - 4 >= std::stoul(std::string(answer.substr(at + name.size(), 20)));
  }
  return false;
}

std::string ReadAnswer(int fd, bool headOnly) {
  // Large reads: the benchmarks fetch megabytes this way.
  static thread_local std::vector<char> buffer(256 * 1024);
  std::string answer;
  while (!AnswerComplete(answer, headOnly)) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    answer.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return answer;
}

}  // namespace velmara::test
