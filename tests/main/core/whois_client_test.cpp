/*
 * Tests WhoisClient against a loopback server driven by each test: the client connects, sends the
 * query and CR LF, and collects bytes until the server closes, returning them unchanged. Failures
 * arrive as exceptions with numeric codes and fixed messages; WhoisTimedOut also keeps the bytes
 * that had come in. WhoisLimits carries the port, the connect and query time limits and the reply
 * size cap. The name lookup can be injected, and ResolveWithDeadline cuts a blocking lookup off at
 * a deadline. WithCrLfLineEnds is checked on its own as the conversion of replies to CR LF.
 */
#include "main/core/whois_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/exception.h"
#include "common/socket_error.h"
#include "tests/support/expect_error.h"
#include "tests/support/loopback_server.h"
#include "tests/support/wait_for.h"

namespace velmara {
namespace {

using namespace std::chrono_literals;
using test::Connection;
using test::LoopbackServer;

WhoisClient ClientFor(std::uint16_t port, WhoisLimits limits = {}) {
  limits.port = port;
  WhoisClient client(limits);
  // Without a host the client fails before connecting (see the empty server test), so every client
  // built here gets one.
  client.setHost("127.0.0.1");
  return client;
}

TEST(WhoisClient, SendsQueryLineAndReturnsReplyBytes) {
  struct Case {
    std::string query;
    std::string expectedLine;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"192.0.2.7", "192.0.2.7\r\n", "inetnum: 192.0.2.0 - 192.0.2.255\n"},
      {"", "\r\n", "% empty query\r\n"},
      // Bytes pass as they are: no character set conversion either way, NUL included.
      {"caf\xE9 -B", "caf\xE9 -B\r\n", std::string("a\0b\xFF\xFE\r\rz", 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectedLine);
    // The server reads only up to the first CR LF, sends the reply and returns; the reply ends
    // when the server side closes.
    LoopbackServer server([&](Connection& conn) {
      conn.ReadUntil("\r\n");
      conn.Send(c.reply);
    });
    EXPECT_EQ(ClientFor(server.port()).WhoIs(c.query), c.reply);
    EXPECT_EQ(server.received(), c.expectedLine);
    // Exactly one connection per query: no retry or second connect.
    EXPECT_EQ(server.connectionCount(), 1);
  }
}

TEST(WhoisClient, ServerClosingWithoutAByteGivesEmptyReply) {
  LoopbackServer server([](Connection& conn) { conn.ReadUntil("\r\n"); });
  EXPECT_EQ(ClientFor(server.port()).WhoIs("x"), "");
}

TEST(WhoisClient, ReadsPiecesArrivingOverSeveralWaitSteps) {
  LoopbackServer server([](Connection& conn) {
    conn.ReadUntil("\r\n");
    // After each piece, silence for more than two 250 ms steps without data, unless the client
    // hangs up in it, as one that took such a step for the end would.
    for (const char* piece : {"first ", "second ", "third"}) {
      // The 600 ms pause is longer than two 250 ms wait steps, so getting all three pieces shows
      // the client keeps reading through quiet steps until the server closes; a client that hangs
      // up in a pause ends the handler early.
      if (!conn.Send(piece) || conn.WaitForPeerClose(600ms)) return;
    }
  });
  EXPECT_EQ(ClientFor(server.port()).WhoIs("q"), "first second third");
}

TEST(WhoisClient, ReadErrorEndsTheReplyWithWhatArrived) {
  // Closing with the query still unread makes the server's side reset the connection.
  LoopbackServer server([](Connection& conn) {
    // The query is never read, and the 300 ms sleep lets it arrive unread, so the close that
    // follows resets the connection.
    conn.Send("partial reply");
    std::this_thread::sleep_for(300ms);
  });
  // The reset ends the read without an error, and the bytes that came before it form the reply.
  EXPECT_EQ(ClientFor(server.port()).WhoIs("q"), "partial reply");
}

TEST(WhoisClient, ServerThatNeverClosesEndsAtTheTimeLimitAndIsDisconnected) {
  std::atomic<bool> peerClosed{false};
  LoopbackServer server([&](Connection& conn) {
    conn.ReadUntil("\r\n");
    conn.Send("never ending");
    // Records whether the client hangs up within 10 s once its own time limit has passed.
    peerClosed = conn.WaitForPeerClose(10s);
  });
  WhoisLimits limits;
  limits.queryTimeout = 600ms;
  EXPECT_ERROR(ClientFor(server.port(), limits).WhoIs("q"), std::exception,
               "Socket Error # 10060\r\nConnection timed out.");
  EXPECT_TRUE(test::WaitUntil([&] { return peerClosed.load(); }, 2s));
}

TEST(WhoisClient, ReplyOverTheSizeLimitFailsAndDisconnects) {
  struct Case {
    std::size_t replySize;
    bool fits;
  };
  // With a cap of 16, exactly 16 bytes fit and 17 fail, so the cap is inclusive.
  for (const Case c : {Case{16, true}, Case{17, false}, Case{5000, false}}) {
    SCOPED_TRACE(c.replySize);
    std::atomic<bool> peerClosed{false};
    LoopbackServer server([&](Connection& conn) {
      conn.ReadUntil("\r\n");
      conn.Send(std::string(c.replySize, 'r'));
      if (!c.fits) peerClosed = conn.WaitForPeerClose(10s);
    });
    WhoisLimits limits;
    limits.maxReplyBytes = 16;
    WhoisClient client = ClientFor(server.port(), limits);
    if (c.fits) {
      EXPECT_EQ(client.WhoIs("q"), std::string(c.replySize, 'r'));
      continue;
    }
    // Going over the cap throws and closes the connection, which the server sees as the peer
    // closing.
    EXPECT_ERROR(client.WhoIs("q"), std::exception, "Text exceeds memo capacity");
    EXPECT_TRUE(test::WaitUntil([&] { return peerClosed.load(); }, 2s));
  }
}

TEST(WhoisClient, RefusedPortIsSocketError10061) {
  // No listener on the port, so the connection is refused.
  WhoisClient client = ClientFor(test::UnusedLoopbackPort());
  EXPECT_ERROR(client.WhoIs("q"), SocketError, "Socket Error # 10061\r\nConnection refused.");
}

TEST(WhoisClient, NamesThatDoNotResolveAreSocketError11001) {
  // Names of the reserved "invalid" domain are answered without asking a name server.
  for (const char* host : {"nonexistent.invalid", "whois.NONEXISTENT.Invalid.", "invalid"}) {
    SCOPED_TRACE(host);
    // A default client with only a host; the lookup fails before any port matters.
    WhoisClient client;
    client.setHost(host);
    EXPECT_ERROR(client.WhoIs("q"), std::exception, "Socket Error # 11001\r\nHost not found.");
  }
}

// No setHost here: an empty host fails with an empty message, and the 100 ms pause gives any stray
// connect time to be counted.
TEST(WhoisClient, EmptyServerFailsWithoutMessageBeforeConnecting) {
  LoopbackServer server([](Connection& conn) { conn.ReadUntil("\r\n"); });
  WhoisLimits limits;
  limits.port = server.port();
  WhoisClient client(limits);
  EXPECT_ERROR(client.WhoIs("q"), std::exception, "");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.connectionCount(), 0);
}

TEST(WhoisClient, FailureWhileSendingIsSocketError) {
  // The server closes after the first bytes; the rest of a long query meets the reset.
  LoopbackServer server([](Connection& conn) { conn.ReadSome(); });
  // 32 << 20 is 32 MiB, far more than goes out at once, so sending is still under way when the
  // server's close resets the connection.
  const std::string query(32 << 20, 'q');
  EXPECT_ERROR(ClientFor(server.port()).WhoIs(query), std::exception,
               "Socket Error # 10054\r\nConnection reset by peer.");
}

TEST(WhoisClient, ConnectThatHangsEndsAtTheConnectLimit) {
  // A listener whose backlog is full drops further connection attempts, so connect() hangs.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Backlog 0 and no accept: the two non-blocking fillers occupy the queue, so the client's
  // connect gets no answer.
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 2; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  // Lets the fillers' handshakes settle so the queue is full before the client tries.
  std::this_thread::sleep_for(100ms);

  WhoisLimits limits;
  limits.connectTimeout = 400ms;
  // bind took port 0, so the port the system chose is read back by getsockname and turned to host
  // order.
  EXPECT_ERROR(ClientFor(ntohs(addr.sin_port), limits).WhoIs("q"), std::exception,
               "Socket Error # 10060\r\nConnection timed out.");
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}

// WhoisTimedOut keeps the bytes that arrived before the limit, code and message alongside.
TEST(WhoisClient, TheTimeLimitKeepsWhatHadArrived) {
  LoopbackServer server([&](Connection& conn) {
    conn.ReadUntil("\r\n");
    conn.Send("inetnum: 192.0.2.0\n");
    conn.WaitForPeerClose(10s);
  });
  WhoisLimits limits;
  limits.queryTimeout = 600ms;
  try {
    ClientFor(server.port(), limits).WhoIs("q");
    FAIL() << "no error";
  } catch (const WhoisTimedOut& e) {
    EXPECT_EQ(e.code(), 10060);
    EXPECT_EQ(e.message(), "Socket Error # 10060\r\nConnection timed out.");
    EXPECT_EQ(e.received(), "inetnum: 192.0.2.0\n");
  }
}

// A name lookup that hangs until the test lets it go, as a name server that never answers.
class StalledLookup {
 public:
  // Releasing on destruction lets any lookup still waiting return instead of blocking its thread
  // for good.
  ~StalledLookup() { Release(); }
  BlockingLookup lookup() {
    // The lambda copies the shared_ptr, so the future outlives this object for a lookup left
    // running in the background.
    return [gate = gate_](const std::string&, std::uint16_t) -> std::vector<ServerAddress> {
      gate->wait();
      // Once released, the lookup ends with host not found.
      throw SocketError(wsa::kHostNotFound);
    };
  }
  void Release() {
    // set_value may be called only once per promise; released_ guards the destructor's call after
    // an explicit Release.
    if (!released_) promise_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> promise_;
  // Declared after promise_, so the promise already exists when its future is taken in this
  // initializer.
  std::shared_ptr<std::shared_future<void>> gate_ =
      std::make_shared<std::shared_future<void>>(promise_.get_future().share());
  bool released_ = false;
};

TEST(ResolveWithDeadline, ALookupThatHangsIsGivenUpAtTheDeadline) {
  StalledLookup stalled;
  try {
    ResolveWithDeadline("whois.example", 43, WhoisClock::now() + 300ms, stalled.lookup());
    FAIL() << "no error";
  } catch (const SocketError& e) {
    EXPECT_EQ(e.message(), "Socket Error # 10060\r\nConnection timed out.");
  }
  stalled.Release();  // the lookup ends later, in the background; its answer goes nowhere
}

TEST(ResolveWithDeadline, AnAnswerInTimeOrTheLookupsOwnError) {
  const auto inTime = WhoisClock::now() + 10s;
  const std::vector<ServerAddress> found =
      ResolveWithDeadline("localhost", 43, inTime, [](const std::string& host, std::uint16_t port) {
        return SystemLookup(host == "localhost" ? "127.0.0.1" : host, port);
      });
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].family, AF_INET);
  // The port handed to the lookup ends up in the address, stored in network order.
  EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(&found[0].address)->sin_port), 43);
  // With no lookup given, the built-in one runs, and the name's own failure, a code starting 110,
  // comes out rather than the deadline's 10060.
  EXPECT_ERROR(ResolveWithDeadline("nonexistent.invalid", 43, inTime), SocketError,
               testing::StartsWith("Socket Error # 110"));
}

TEST(WhoisClient, TheNameLookupCountsAgainstTheConnectLimit) {
  // A server name whose lookup never answers: the query ends at the connect limit.
  StalledLookup stalled;
  WhoisLimits limits;
  limits.connectTimeout = 300ms;
  WhoisClient client(
      limits, [&](const std::string& host, std::uint16_t port, WhoisClock::time_point deadline) {
        // The resolver gets the deadline the client works out and hands it to ResolveWithDeadline,
        // so the stalled lookup is cut off there.
        return ResolveWithDeadline(host, port, deadline, stalled.lookup());
      });
  client.setHost("whois.example");
  EXPECT_ERROR(client.WhoIs("q"), std::exception, "Socket Error # 10060\r\nConnection timed out.");

  // The whole query's limit bounds it too when that is the shorter one.
  limits.connectTimeout = 10s;
  // Connect limit 10 s, query limit 300 ms: the lookup must still end near 300 ms.
  limits.queryTimeout = 300ms;
  WhoisClient shorter(
      limits, [&](const std::string& host, std::uint16_t port, WhoisClock::time_point deadline) {
        return ResolveWithDeadline(host, port, deadline, stalled.lookup());
      });
  shorter.setHost("whois.example");
  EXPECT_ERROR(shorter.WhoIs("q"), std::exception, "Socket Error # 10060\r\nConnection timed out.");
}

TEST(WhoisClient, AServerNameIsResolvedThroughItsResolver) {
  LoopbackServer server([](Connection& conn) {
    conn.ReadUntil("\r\n");
    conn.Send("by name");
  });
  std::vector<std::string> asked;
  WhoisLimits limits;
  limits.port = server.port();
  WhoisClient client(
      limits, [&](const std::string& host, std::uint16_t port, WhoisClock::time_point deadline) {
        asked.push_back(host + ":" + std::to_string(port));
        // The deadline given to the resolver is never further off than the connect limit.
        EXPECT_LE(deadline - WhoisClock::now(), limits.connectTimeout);
        return SystemLookup("127.0.0.1", port);
      });
  client.setHost("whois.example");
  EXPECT_EQ(client.WhoIs("q"), "by name");
  // One lookup, for the server name and the configured port.
  EXPECT_EQ(asked, std::vector<std::string>{"whois.example:" + std::to_string(server.port())});
}

TEST(WhoisReplyText, EveryLineEndBecomesCrLf) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Lone LF and lone CR each become CR LF, CR LF stays, LF CR and CR CR LF count as two line ends,
  // and NUL bytes pass through.
  const std::vector<Case> cases = {
      {"", ""},
      {"no line end", "no line end"},
      {"a\nb\n", "a\r\nb\r\n"},
      {"a\r\nb\r\n", "a\r\nb\r\n"},
      {"a\rb\r", "a\r\nb\r\n"},
      {"a\n\rb", "a\r\n\r\nb"},    // LF then CR: two line ends
      {"a\r\r\nb", "a\r\n\r\nb"},  // CR then CR LF: two line ends
      {"\n\n", "\r\n\r\n"},
      {std::string("x\0\ny", 4), std::string("x\0\r\ny", 5)},
  };
  for (const Case& c : cases) EXPECT_EQ(WithCrLfLineEnds(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace velmara
