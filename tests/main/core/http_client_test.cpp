#include "main/core/http_client.h"

#include <gtest/gtest.h>

#include <string>
#include <typeindex>
#include <vector>

#include "common/exception.h"
#include "common/socket_error.h"
#include "tests/support/loopback_server.h"

namespace velmara {
namespace {

using test::Connection;
using test::LoopbackServer;

// Answers the requests of one connection with the canned replies in turn, then waits for the
// client to hang up (a kept-alive connection stays open until then).
LoopbackServer::Session Replies(std::vector<std::string> replies) {
  // The reply list is captured by value, so the session owns it. An empty read means the client
  // hung up before asking, and the remaining replies are not sent. WaitForPeerClose keeps the
  // socket open, so a client that reuses the connection still finds it there.
  return [replies](Connection& c) {
    for (const std::string& reply : replies) {
      if (c.ReadHttpRequest().empty()) return;
      c.Send(reply);
    }
    c.WaitForPeerClose();
  };
}

// Answers one request and closes the connection.
LoopbackServer::Session ReplyAndClose(std::string reply) {
  // The request is read but not checked. Returning after one send closes the connection, which is
  // what ends replies framed by connection close.
  return [reply](Connection& c) {
    c.ReadHttpRequest();
    c.Send(reply);
  };
}

// The target is appended as given, so any percent-encoding in it is what the client must put on
// the wire unchanged.
std::string UrlOf(const LoopbackServer& server, const std::string& pathAndQuery) {
  return "http://127.0.0.1:" + std::to_string(server.port()) + pathAndQuery;
}

std::string ExpectedRequest(const LoopbackServer& server, const std::string& pathAndQuery,
                            const std::string& cookie = "") {
  // These are the headers in the exact order the client must send them, with Host carrying the
  // port. A Cookie header, when there is one, comes last, and a blank line ends the head.
  std::string request = "GET " + pathAndQuery + " HTTP/1.1\r\n" +
                        "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n" +
                        "Accept: text/html, */*\r\n" + "Accept-Encoding: identity\r\n" +
                        "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
  if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
  return request + "\r\n";
}

// When nothing was thrown, type stays typeid(void) and socketCode stays 0.
struct Failure {
  std::string message;
  std::type_index type = typeid(void);  // the error's class
  int socketCode = 0;
};

// SocketError is caught first so its code is recorded, and any other Exception records code 0.
// Exceptions of other types pass through and fail the test.
template <class Fn>
Failure FailureOf(Fn&& fn) {
  try {
    fn();
  } catch (const SocketError& e) {
    return {e.message(), typeid(e), e.code()};
  } catch (const Exception& e) {
    return {e.message(), typeid(e), 0};
  }
  // Success is reported as "(no error)", so an EXPECT_EQ against that text prints the actual error
  // message when a call fails.
  return {"(no error)", typeid(void), 0};
}

// A two-byte body framed by length, so the connection stays usable for a following request.
constexpr const char* kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Targets with escapes such as %2e, %2E and dot segments must reach the server byte for byte. The
// client neither decodes nor normalizes the path and query.
TEST(HttpClient, SendsTheRequestLineAsGivenAndTheHeadersInOrder) {
  const char* targets[] = {
      "/maps/geo?q=Rome,+07,+Italy&output=csv&key=",
      "/maps/geo?q=&output=csv&key=",
      "/maps?q=S%C3%A3o+Paulo,+27,+Brazil%2F%27%25&output=csv",
      "/maps/geo?q=a%2e%2E/../b&output=csv&key=",
  };
  for (const char* target : targets) {
    LoopbackServer server(Replies({kOk}));
    HttpClient http;
    EXPECT_EQ(http.Get(UrlOf(server, target)), "ok");
    EXPECT_EQ(server.received(), ExpectedRequest(server, target)) << target;
  }
}

// The first body must be read exactly to its Content-Length, or the second reply on the same
// socket would be misread. A connectionCount of 1 shows the socket was reused.
TEST(HttpClient, KeepsOneConnectionForLaterRequests) {
  LoopbackServer server(Replies({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst",
                                 "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond"}));
  HttpClient http;
  EXPECT_EQ(http.Get(UrlOf(server, "/a")), "first");
  EXPECT_EQ(http.Get(UrlOf(server, "/b")), "second");
  EXPECT_EQ(server.connectionCount(), 1);
  EXPECT_EQ(server.received(), ExpectedRequest(server, "/a") + ExpectedRequest(server, "/b"));
}

// After a reply with Connection: close, the next Get must connect again. A connectionCount of 2
// shows the closed socket was not reused.
TEST(HttpClient, OpensANewConnectionWhenTheServerClosedTheOldOne) {
  LoopbackServer server(ReplyAndClose("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nbye"));
  HttpClient http;
  EXPECT_EQ(http.Get(UrlOf(server, "/a")), "bye");
  EXPECT_EQ(http.Get(UrlOf(server, "/a")), "bye");
  EXPECT_EQ(server.connectionCount(), 2);
}

// Every framing must hand back the same raw bytes, with zero bytes and CRLF kept. Content-Encoding
// is not undone, any 2xx counts as success, and an interim 100 reply is skipped. Chunk sizes are
// hex, so "a" is ten bytes ("4,41.9,12.") and the chunks join to "200,4,41.9,12.5".
TEST(HttpClient, DeliversTheBodyByteForByteHoweverItIsFramed) {
  const std::string binary("a\0b\xff\r\n,\x80z", 9);
  const std::string gzipStart("\x1f\x8b\x08\x00", 4);
  const struct {
    const char* name;
    std::string reply;
    std::string body;
  } cases[] = {
      {"by length", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n" + binary, binary},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n200,\r\n"
       "a\r\n4,41.9,12.\r\n1\r\n5\r\n0\r\n\r\n",
       "200,4,41.9,12.5"},
      {"until close, HTTP/1.1", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + binary, binary},
      {"until close, HTTP/1.0", "HTTP/1.0 200 OK\r\n\r\n200,4,1,2", "200,4,1,2"},
      {"not decoded",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\n" + gzipStart,
       gzipStart},
      {"2xx other than 200", "HTTP/1.1 203 Non-Authoritative\r\nContent-Length: 1\r\n\r\nx", "x"},
      {"empty", "HTTP/1.1 204 No Content\r\n\r\n", ""},
      {"after an interim reply",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\ny", "y"},
  };
  for (const auto& c : cases) {
    LoopbackServer server(ReplyAndClose(c.reply));
    HttpClient http;
    std::string body;
    const Failure failure = FailureOf([&] { body = http.Get(UrlOf(server, "/")); });
    EXPECT_EQ(failure.message, "(no error)") << c.name;
    EXPECT_EQ(body, c.body) << c.name;
  }
}

// Cookies last across Get calls and go to later requests whose path they match. PREF has path "/".
// NID comes through a lower-case set-cookie2 header and takes /maps, the path of its request. The
// third reply's Max-Age=0 removes PREF, so the last request carries only NID.
TEST(HttpClient, HoldsCookiesForTheRunAndSendsThemLast) {
  LoopbackServer server(Replies({
      "HTTP/1.1 200 OK\r\nSet-Cookie: PREF=ID=1a:TM=2; path=/; domain=127.0.0.1\r\n"
      "Content-Length: 0\r\n\r\n",
      "HTTP/1.1 200 OK\r\nset-cookie2: NID=7\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 200 OK\r\nSet-Cookie: PREF=gone; Max-Age=0; path=/\r\nContent-Length: 0\r\n\r\n",
      kOk,
  }));
  HttpClient http;
  http.Get(UrlOf(server, "/maps/geo?q=a"));
  http.Get(UrlOf(server, "/maps/geo?q=b"));
  http.Get(UrlOf(server, "/maps?q=c"));
  http.Get(UrlOf(server, "/maps/geo?q=d"));
  EXPECT_EQ(server.received(),
            ExpectedRequest(server, "/maps/geo?q=a") +
                ExpectedRequest(server, "/maps/geo?q=b", "PREF=ID=1a:TM=2") +
                // NID's path is /maps (where it was set), the longer one: it comes first.
                ExpectedRequest(server, "/maps?q=c", "NID=7; PREF=ID=1a:TM=2") +
                ExpectedRequest(server, "/maps/geo?q=d", "NID=7"));
}

// A 302 throws ProtocolError with its status line, yet its Set-Cookie is still stored, so the next
// request carries S=1. The Location is not followed.
TEST(HttpClient, KeepsCookiesFromAnErrorReply) {
  LoopbackServer server(Replies({
      "HTTP/1.1 302 Found\r\nSet-Cookie: S=1\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n",
      kOk,
  }));
  HttpClient http;
  EXPECT_EQ(FailureOf([&] { http.Get(UrlOf(server, "/x")); }).message, "HTTP/1.1 302 Found");
  EXPECT_EQ(http.Get(UrlOf(server, "/y")), "ok");
  EXPECT_EQ(server.received(),
            ExpectedRequest(server, "/x") + ExpectedRequest(server, "/y", "S=1"));
}

// Any status outside 2xx throws ProtocolError whose message is the status line exactly, odd
// spacing included. No redirect is followed and no second connection is opened. Even a 503 that
// declares 50 body bytes but sends 9 reports its status rather than a close error.
TEST(HttpClient, ReportsAStatusOtherThan2xxByItsStatusLine) {
  const struct {
    std::string reply;
    std::string message;
  } cases[] = {
      {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 302 Found"},
      {"HTTP/1.1 301 Moved Permanently\r\nLocation: /b\r\n\r\n", "HTTP/1.1 301 Moved Permanently"},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", "HTTP/1.1 404 Not Found"},
      {"HTTP/1.0 500 Internal Server Error\r\n\r\noops", "HTTP/1.0 500 Internal Server Error"},
      {"HTTP/1.1 403  Odd   reason text \r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 403  Odd   reason text "},
      {"HTTP/1.1 600 Beyond\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 600 Beyond"},
      {"HTTP/1.1 503 Busy\r\nContent-Length: 50\r\n\r\ncut short", "HTTP/1.1 503 Busy"},
      {"HTTP/1.1 300 Multiple Choices\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 300 Multiple Choices"},
  };
  for (const auto& c : cases) {
    LoopbackServer server(ReplyAndClose(c.reply));
    HttpClient http;
    const Failure failure = FailureOf([&] { http.Get(UrlOf(server, "/a")); });
    EXPECT_EQ(failure.message, c.message);
    EXPECT_TRUE(failure.type == typeid(ProtocolError)) << failure.type.name();
    // Not followed: the one request is all the server saw.
    EXPECT_EQ(server.received(), ExpectedRequest(server, "/a")) << c.message;
    EXPECT_EQ(server.connectionCount(), 1);
  }
}

// A server that hangs up before a reply is complete fails with "Connection Closed Gracefully."
// rather than returning a partial body. This holds whether it stops before the status line, inside
// the body or inside a chunk.
TEST(HttpClient, ServerClosingEarlyIsAGracefulClose) {
  const struct {
    const char* name;
    std::string sent;
  } cases[] = {
      {"nothing at all", ""},
      {"half a status line", "HTTP/1.1 20"},
      {"body shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
      {"chunks cut off", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"},
  };
  for (const auto& c : cases) {
    LoopbackServer server(ReplyAndClose(c.sent));
    HttpClient http;
    const Failure failure = FailureOf([&] { http.Get(UrlOf(server, "/")); });
    EXPECT_EQ(failure.message, "Connection Closed Gracefully.") << c.name;
  }
}

// A reply with no HTTP status line, or with an unknown HTTP version, must fail with some non-empty
// message. The exact text is not fixed.
TEST(HttpClient, AReplyThatIsNotHttpIsAnError) {
  const char* replies[] = {"hello\r\n\r\n", "200,4,41.9,12.5", "HTTP/9.9 200 OK\r\n\r\nx"};
  for (const char* reply : replies) {
    LoopbackServer server(ReplyAndClose(reply));
    HttpClient http;
    const Failure failure = FailureOf([&] { http.Get(UrlOf(server, "/")); });
    EXPECT_NE(failure.message, "(no error)") << reply;
    EXPECT_NE(failure.message, "") << reply;
  }
}

// UnusedLoopbackPort gives a port with no listener. The expected code and message are those the
// client raises for a refused connection.
TEST(HttpClient, ARefusedConnectionIsSocketError10061) {
  HttpClient http;
  const std::string url = "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) + "/";
  const Failure failure = FailureOf([&] { http.Get(url); });
  EXPECT_EQ(failure.socketCode, 10061);
  EXPECT_EQ(failure.message, "Socket Error # 10061\r\nConnection refused.");
}

// The reserved .invalid top-level name never resolves, so this case needs no outside network.
TEST(HttpClient, ANameThatDoesNotResolveIsSocketError11001) {
  HttpClient http;
  const Failure failure = FailureOf([&] { http.Get("http://nonexistent.invalid/maps/geo?q="); });
  EXPECT_EQ(failure.message, "Socket Error # 11001\r\nHost not found.");
}

// The server reads the request and then stalls for up to 10 seconds. With both limits at 300 ms,
// the client must give up on its own, both before any reply byte and partway through a body.
TEST(HttpClient, AServerThatNeverAnswersRunsIntoTheTimeLimit) {
  // Stalls after the request head, and in the second case after half the reply.
  const char* stalls[] = {"", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"};
  for (const char* stall : stalls) {
    LoopbackServer server([stall](Connection& c) {
      c.ReadHttpRequest();
      c.Send(stall);
      c.WaitForPeerClose(std::chrono::seconds(10));
    });
    HttpClient http(HttpLimits{std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
    const Failure failure = FailureOf([&] { http.Get(UrlOf(server, "/")); });
    EXPECT_EQ(failure.message, "Socket Error # 10060\r\nConnection timed out.") << stall;
  }
}

// maxBodyBytes is enforced whatever the framing. A Content-Length of 9 fails, chunks summing to 5
// + 4 = 9 fail, and a close-delimited body of 9 bytes fails. Exactly 8 bytes still passes.
TEST(HttpClient, RefusesABodyOverTheLimitHoweverItIsFramed) {
  const struct {
    const char* name;
    std::string reply;
    bool fits;
  } cases[] = {
      {"length at the limit", "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n12345678", true},
      {"length over the limit", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n123456789", false},
      {"chunks over the limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n12345\r\n4\r\n6789\r\n0\r\n\r\n",
       false},
      {"close-delimited over the limit", "HTTP/1.0 200 OK\r\n\r\n123456789", false},
  };
  for (const auto& c : cases) {
    LoopbackServer server(ReplyAndClose(c.reply));
    HttpLimits limits;
    limits.maxBodyBytes = 8;
    HttpClient http(limits);
    const Failure failure = FailureOf([&] { http.Get(UrlOf(server, "/")); });
    EXPECT_EQ(failure.message, c.fits ? "(no error)" : "The reply is larger than 8 bytes")
        << c.name;
    EXPECT_TRUE(c.fits || failure.type == typeid(ProtocolError)) << c.name;
  }
}

// The first session sends a 404 that declares 100 body bytes and then closes. The client must
// throw its status line, and the next Get must still succeed against a new session that stays
// open.
TEST(HttpClient, StaysUsableAfterAFailure) {
  int served = 0;
  LoopbackServer server([&served](Connection& c) {
    if (served++ == 0) {
      c.ReadHttpRequest();
      c.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\n");
      return;
    }
    c.ReadHttpRequest();
    c.Send(kOk);
    c.WaitForPeerClose();
  });
  HttpClient http;
  EXPECT_EQ(FailureOf([&] { http.Get(UrlOf(server, "/")); }).message, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(http.Get(UrlOf(server, "/")), "ok");
}

// ---- the cookie jar on its own, with a fixed clock ----

constexpr std::time_t kNow = 1'700'000'000;  // 2023-11-14 22:13:20 UTC

// Each case stores one Set-Cookie set on maps.example.com, then asks for another host and path at
// the same time. Host matching ignores case, and a cookie without Domain goes only to its own
// host. Domain must be the host or a parent on a dot boundary, and paths match on segment
// boundaries. Secure cookies are not offered, Max-Age overrides Expires, unreadable Max-Age or
// Expires is ignored, and names and values are trimmed.
TEST(CookieJar, OffersCookiesByHostPathAndTime) {
  const struct {
    const char* setCookie;
    const char* fromPath;  // the request that set it, on host maps.example.com
    const char* host;      // the later request
    const char* path;
    const char* sent;
  } cases[] = {
      {"a=1", "/maps/geo", "maps.example.com", "/maps/geo", "a=1"},
      {"a=1", "/maps/geo", "MAPS.Example.COM", "/maps", "a=1"},
      {"a=1", "/maps/geo", "maps.example.com", "/", ""},  // default path /maps
      {"a=1", "/maps/geo", "maps.example.com", "/mapsx", ""},
      {"a=1", "/maps/geo", "other.maps.example.com", "/maps", ""},  // host only
      {"a=1; Domain=.example.com", "/", "other.example.com", "/", "a=1"},
      {"a=1; Domain=example.com", "/", "example.com", "/", "a=1"},
      {"a=1; Domain=elsewhere.com", "/", "elsewhere.com", "/", ""},
      {"a=1; Domain=ple.com", "/", "maps.example.com", "/", ""},
      {"a=1; Path=/maps", "/", "maps.example.com", "/maps/geo", "a=1"},
      {"a=1; Path=/maps/", "/", "maps.example.com", "/maps", ""},
      {"a=1; Path=relative", "/x/y", "maps.example.com", "/x", "a=1"},
      {"a=1; Secure", "/", "maps.example.com", "/", ""},
      {"a=1; Max-Age=60", "/", "maps.example.com", "/", "a=1"},
      {"a=1; Max-Age=0", "/", "maps.example.com", "/", ""},
      {"a=1; Max-Age=-5", "/", "maps.example.com", "/", ""},
      {"a=1; Max-Age=junk", "/", "maps.example.com", "/", "a=1"},
      {"a=1; Max-Age=99999999999999999999999", "/", "maps.example.com", "/", "a=1"},
      {"a=1; Expires=Thu, 01 Jan 2099 00:00:00 GMT", "/", "maps.example.com", "/", "a=1"},
      {"a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT", "/", "maps.example.com", "/", ""},
      {"a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=60", "/", "maps.example.com", "/",
       "a=1"},
      {"a=1; Expires=not a date", "/", "maps.example.com", "/", "a=1"},
      {"  spaced  =  value  ; path=/", "/", "maps.example.com", "/", "spaced=value"},
      {"noequals", "/", "maps.example.com", "/", ""},
      {"=nameless", "/", "maps.example.com", "/", ""},
      {"e=", "/", "maps.example.com", "/", "e="},
  };
  for (const auto& c : cases) {
    CookieJar jar;
    jar.Store(c.setCookie, "maps.example.com", c.fromPath, kNow);
    EXPECT_EQ(jar.HeaderFor(c.host, c.path, kNow), c.sent)
        << c.setCookie << " -> " << c.host << c.path;
  }
}

// A cookie is identified by name, domain and path. A repeat replaces the value in its place in the
// order, while another path adds a second cookie. HeaderFor lists longer paths first, then by
// storing order. An expiry of kNow + 10 is already past at exactly that time.
TEST(CookieJar, ReplacesDeletesAndOrdersCookies) {
  CookieJar jar;
  jar.Store("a=1; path=/", "h", "/", kNow);
  jar.Store("b=2; path=/maps", "h", "/", kNow);
  jar.Store("c=3; path=/", "h", "/", kNow);
  jar.Store("a=new; path=/", "h", "/", kNow);     // same name, domain, path: replaced in place
  jar.Store("c=3; path=/other", "h", "/", kNow);  // another path: a second cookie
  EXPECT_EQ(jar.HeaderFor("h", "/maps/geo", kNow), "b=2; a=new; c=3");
  jar.Store("a=x; path=/; max-age=0", "h", "/", kNow);
  EXPECT_EQ(jar.HeaderFor("h", "/maps/geo", kNow), "b=2; c=3");
  jar.Store("t=1; path=/; max-age=10", "h", "/", kNow);
  EXPECT_EQ(jar.HeaderFor("h", "/", kNow + 9), "c=3; t=1");
  EXPECT_EQ(jar.HeaderFor("h", "/", kNow + 10), "c=3");
}

// A domain attribute on a request to an address is kept only when it equals that address. The
// cookie then matches no other host, so 10.127.0.0.1 gets nothing, and the partial domain 0.0.1 is
// dropped.
TEST(CookieJar, NeverLetsADomainCookieReachAnAddress) {
  CookieJar jar;
  jar.Store("a=1; domain=0.0.1", "127.0.0.1", "/", kNow);
  jar.Store("b=2; domain=127.0.0.1", "127.0.0.1", "/", kNow);
  EXPECT_EQ(jar.HeaderFor("127.0.0.1", "/", kNow), "b=2");
  EXPECT_EQ(jar.HeaderFor("10.127.0.0.1", "/", kNow), "");
}

}  // namespace
}  // namespace velmara
