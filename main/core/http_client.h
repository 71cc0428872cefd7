// The HTTP client of the main window (the geocoder's transport): plain HTTP/1.1 GET on one
// libcurl handle kept for the run, so the connection and the cookies outlive each request.
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmara {

// Bounds of one request. The window uses the defaults; tests shrink them.
struct HttpLimits {
  std::chrono::milliseconds connectTimeout{10'000};
  // The whole request: name lookup, connect, request and the complete reply.
  std::chrono::milliseconds requestTimeout{30'000};
  std::size_t maxBodyBytes = std::size_t{4} << 20;
};

inline constexpr std::string_view kConnectionClosedGracefully = "Connection Closed Gracefully.";

// Cookies that replies set ("Set-Cookie", "Set-Cookie2"), held in memory and offered back on
// later requests to the host and path they were set for. Plain HTTP only, so cookies marked
// secure are kept but never sent.
class CookieJar {
 public:
  // `header` is the header's value; `host` the request's host name without port.
  void Store(std::string_view header, std::string_view host, std::string_view requestPath,
             std::time_t now);
  // The value of the Cookie header for a request ("a=1; b=2"), empty when none applies.
  std::string HeaderFor(std::string_view host, std::string_view requestPath, std::time_t now) const;
  bool empty() const { return cookies_.empty(); }

 private:
  struct Cookie {
    std::string name;
    std::string value;
    std::string domain;
    bool hostOnly = true;
    std::string path;
    bool secure = false;
    std::optional<std::time_t> expires;
    unsigned long long created = 0;
  };
  std::vector<Cookie> cookies_;
  unsigned long long nextCreated_ = 0;
};

class HttpClient {
 public:
  explicit HttpClient(HttpLimits limits = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // GETs `url` ("http://host[:port]/path?query", sent as given) and returns the body byte for
  // byte. Raises SocketError for name lookup, connect and transfer failures and for the time
  // limits (10060). Raises ProtocolError "Connection Closed Gracefully." when the server closes
  // before the status line or in the middle of the body, with the status line as received for
  // any status that is not 2xx (redirects are not followed), for a body over the limit and for
  // any other failure of the transfer (libcurl's text).
  std::string Get(const std::string& url);

  const HttpLimits& limits() const { return limits_; }

 private:
  struct Transfer;
  HttpLimits limits_;
  void* handle_ = nullptr;  // CURL*
  CookieJar cookies_;
};

}  // namespace velmara
