/*
 * Provides the GET transport on one libcurl easy handle configured once in the constructor,
 * together with an in-memory cookie jar. Get builds the request headers, including a Cookie line
 * from CookieJar::HeaderFor, points the handle's callbacks at a Transfer on its own stack, and
 * performs the request. Transfer's header callback records the status line and passes Set-Cookie
 * lines to CookieJar::Store, and its body callback collects the body within the byte limit.
 * Afterwards Get clears every per-call option and turns the status and libcurl's result into the
 * body or an exception.
 */
#include "main/core/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "common/curl_url.h"
#include "common/exception.h"
#include "common/socket_error.h"
#include "common/text_bytes.h"

namespace velmara {

namespace {

constexpr std::string_view kAccept = "Accept: text/html, */*";
constexpr std::string_view kAcceptEncoding = "Accept-Encoding: identity";
constexpr std::string_view kUserAgent = "User-Agent: Mozilla/3.0 (compatible; Indy Library)";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsIpLiteral(std::string_view host) {
  if (!host.empty() && host.front() == '[') return true;
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return c == '.' || std::isdigit(static_cast<unsigned char>(c));
  });
}

// RFC 6265 5.1.3: the host is the domain or ends in "." and the domain (never for addresses).
bool DomainMatches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return !IsIpLiteral(host) && host.size() > domain.size() &&
         host.substr(host.size() - domain.size()) == domain &&
         host[host.size() - domain.size() - 1] == '.';
}

// RFC 6265 5.1.4.
std::string DefaultPath(std::string_view requestPath) {
  // For example, "/a/b/c" gives "/a/b", "/a" gives "/", and an empty or relative path gives "/".
  if (requestPath.empty() || requestPath.front() != '/') return "/";
  const auto last = requestPath.rfind('/');
  if (last == 0) return "/";
  return std::string(requestPath.substr(0, last));
}

bool PathMatches(std::string_view requestPath, std::string_view cookiePath) {
  // An empty request path counts as "/". Stored cookie paths always start with "/", so back() is
  // defined. With cookie path "/docs", "/docs/x" matches and "/docsx" does not, and with "/docs/"
  // the prefix alone suffices.
  if (requestPath.empty()) requestPath = "/";
  if (requestPath == cookiePath) return true;
  if (requestPath.substr(0, cookiePath.size()) != cookiePath) return false;
  return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

std::optional<long long> ParseSeconds(std::string_view text) {
  bool negative = false;
  // Accepts an optional "-" and then digits only, so "", "-", "+5" and "5s" give nothing. A value
  // too large for long long saturates at its maximum.
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
      })) {
    return std::nullopt;
  }
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) value = std::numeric_limits<long long>::max();
  return negative ? -value : value;
}

std::time_t AddClamped(std::time_t now, long long seconds) {
  constexpr auto kMax = std::numeric_limits<std::time_t>::max();
  // Called only with positive seconds. A sum that would overflow time_t is pinned to its maximum
  // instead.
  return seconds > kMax - now ? kMax : now + static_cast<std::time_t>(seconds);
}

}  // namespace

// ---- CookieJar ----

void CookieJar::Store(std::string_view header, std::string_view host, std::string_view requestPath,
                      std::time_t now) {
  const std::string requestHost = FoldCase(host);
  // Only the text before the first ";" is the name=value pair, so "a=1; Path=/" gives name "a" and
  // value "1". A pair without "=" or with an empty name is dropped.
  std::string_view pair = header.substr(0, header.find(';'));
  const auto eq = pair.find('=');
  if (eq == std::string_view::npos) return;
  Cookie cookie;
  cookie.name = TrimBlanks(pair.substr(0, eq));
  cookie.value = TrimBlanks(pair.substr(eq + 1));
  if (cookie.name.empty()) return;

  std::optional<std::time_t> expires;
  std::optional<std::time_t> maxAge;
  std::string domain;
  std::string path;
  // Walks each ";"-separated attribute after the pair. Keys compare case-insensitively, and an
  // attribute without "=" gets an empty value, so a bare "Secure" is recognised.
  for (auto pos = header.find(';'); pos != std::string_view::npos;) {
    const auto next = header.find(';', pos + 1);
    std::string_view attribute = header.substr(
        pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1);
    pos = next;
    const auto aeq = attribute.find('=');
    const std::string key = FoldCase(TrimBlanks(attribute.substr(0, aeq)));
    const std::string_view value =
        aeq == std::string_view::npos ? std::string_view() : TrimBlanks(attribute.substr(aeq + 1));
    if (key == "expires") {
      const std::string date(value);
      const std::time_t when = curl_getdate(date.c_str(), nullptr);
      // curl_getdate returns -1 for a date it cannot read, which leaves Expires unset.
      if (when != -1) expires = when;
    } else if (key == "max-age") {
      if (auto seconds = ParseSeconds(value)) {
        // A Max-Age of zero or less becomes time 0, already past, so the cookie is treated as
        // expired below.
        maxAge = *seconds <= 0 ? std::time_t{0} : AddClamped(now, *seconds);
      }
    } else if (key == "domain") {
      std::string_view d = value;
      // A leading dot is ignored, so ".example.com" and "example.com" are stored alike. An empty
      // Domain value leaves the cookie host-only.
      if (!d.empty() && d.front() == '.') d.remove_prefix(1);
      domain = FoldCase(d);
    } else if (key == "path") {
      // A Path that does not start with "/" is ignored, and the default path applies.
      if (!value.empty() && value.front() == '/') path = value;
    } else if (key == "secure") {
      cookie.secure = true;
    }
  }
  if (maxAge) expires = maxAge;  // Max-Age wins over Expires
  cookie.expires = expires;

  if (domain.empty()) {
    cookie.domain = requestHost;
  } else {
    if (!DomainMatches(requestHost, domain)) return;  // a cookie for somebody else
    cookie.domain = domain;
    cookie.hostOnly = false;
  }
  cookie.path = path.empty() ? DefaultPath(requestPath) : path;

  // An expired cookie deletes a stored one with the same name, domain and path and is otherwise
  // not kept. A live one replaces it but keeps its creation rank, so its place in the Cookie
  // header stays the same.
  const bool expired = cookie.expires && *cookie.expires <= now;
  auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
    return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
  });
  if (same != cookies_.end()) {
    if (expired) {
      cookies_.erase(same);
    } else {
      cookie.created = same->created;
      *same = std::move(cookie);
    }
    return;
  }
  if (expired) return;
  // The rank orders cookies of equal path length in HeaderFor, oldest first.
  cookie.created = nextCreated_++;
  cookies_.push_back(std::move(cookie));
}

std::string CookieJar::HeaderFor(std::string_view host, std::string_view requestPath,
                                 std::time_t now) const {
  const std::string requestHost = FoldCase(host);
  std::vector<const Cookie*> chosen;
  for (const Cookie& c : cookies_) {
    // Expired cookies are skipped here but not removed, as this method is const.
    if (c.secure || (c.expires && *c.expires <= now)) continue;
    // Host-only cookies need the exact host; the others also accept subdomains of their domain.
    if (c.hostOnly ? c.domain != requestHost : !DomainMatches(requestHost, c.domain)) continue;
    if (!PathMatches(requestPath, c.path)) continue;
    chosen.push_back(&c);
  }
  // RFC 6265 5.4: longer paths first, then the older cookie first.
  std::sort(chosen.begin(), chosen.end(), [](const Cookie* a, const Cookie* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return a->created < b->created;
  });
  std::string header;
  for (const Cookie* c : chosen) {
    if (!header.empty()) header += "; ";
    header += c->name;
    header += '=';
    header += c->value;
  }
  return header;
}

// ---- HttpClient ----

struct HttpClient::Transfer {
  CURL* handle = nullptr;
  CookieJar* jar = nullptr;
  std::string host;  // the URL's, for the cookies
  std::string path;
  std::size_t maxBody = 0;
  std::string body;
  std::string statusLine;
  // Set when the body callback refused a non-2xx reply, so Get reports its status line instead of
  // a write error.
  bool unwantedStatus = false;
  bool tooLarge = false;

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    // Nothing may be thrown through libcurl: a failure here ends the transfer instead.
    try {
      static_cast<Transfer*>(self)->TakeHeaderLine(std::string_view(data, size * count));
    } catch (...) {
      // Returning a count other than the bytes given makes libcurl abort the transfer with a write
      // error.
      return 0;
    }
    return size * count;
  }

  void TakeHeaderLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
      statusLine = line;  // the last one wins over interim 1xx replies
    } else if (StartsWithIgnoringAsciiCase(line, "set-cookie:")) {
      // 11 and 12 are the lengths of the matched prefixes. The cookie is stored against the URL's
      // host and path at the current time.
      jar->Store(line.substr(11), host, path, std::time(nullptr));
    } else if (StartsWithIgnoringAsciiCase(line, "set-cookie2:")) {
      jar->Store(line.substr(12), host, path, std::time(nullptr));
    }
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    long status = 0;
    // Body data comes only after the headers, so the final status is already known when the first
    // chunk arrives.
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      // The reply becomes an error anyway; don't read a body nobody wants.
      t.unwantedStatus = true;
      return 0;
    }
    const size_t n = size * count;
    // With maxBody 100 and 90 bytes held, a 20-byte chunk is refused whole: the 90 bytes stay, but
    // Get throws.
    if (t.body.size() + n > t.maxBody) {
      t.tooLarge = true;
      return 0;
    }
    try {
      t.body.append(data, n);
    } catch (...) {
      return 0;
    }
    return n;
  }
};

HttpClient::HttpClient(HttpLimits limits) : limits_(limits) {
  if (InitCurlOnce() != CURLE_OK) throw ResourceError("The HTTP library could not be initialised");
  CURL* h = curl_easy_init();
  if (h == nullptr) throw ResourceError("The HTTP client could not be created");
  handle_ = h;
  // Keeps libcurl from using signals, for instance for name-lookup timeouts.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // no proxy, also none from the environment
  // Any scheme other than http fails inside curl_easy_perform and reaches the default branch of
  // Get.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Redirects are not followed, so a 3xx reply reaches Get as a non-2xx status and is thrown as
  // its status line.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // The path goes out as given, with "/./" and "/../" segments left in place.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connectTimeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.requestTimeout.count()));
  // Lets libcurl refuse a reply whose announced length is over the limit before reading it; OnBody
  // still counts bytes when no length is announced.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.maxBodyBytes));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
}

HttpClient::~HttpClient() { curl_easy_cleanup(static_cast<CURL*>(handle_)); }

std::string HttpClient::Get(const std::string& url) {
  CURL* h = static_cast<CURL*>(handle_);
  Transfer t;
  t.handle = h;
  t.jar = &cookies_;
  // The host is folded to lower case because cookie domains are stored folded and compared
  // exactly.
  UrlParts parts = SplitUrl(url);
  t.host = FoldCase(parts.host);
  t.path = std::move(parts.path);
  t.maxBody = limits_.maxBodyBytes;

  // The built-in Host line comes first; these follow it in this order. Our own Cookie line
  // (rather than libcurl's cookie engine) keeps it after them.
  curl_slist* headers = nullptr;
  const std::string cookie = cookies_.HeaderFor(t.host, t.path, std::time(nullptr));
  std::vector<std::string> lines = {std::string(kAccept), std::string(kAcceptEncoding),
                                    std::string(kUserAgent)};
  if (!cookie.empty()) lines.push_back("Cookie: " + cookie);
  for (const std::string& line : lines) {
    // curl_slist_append returns null when it cannot grow the list and leaves the old list intact,
    // which is freed before throwing.
    curl_slist* grown = curl_slist_append(headers, line.c_str());
    if (grown == nullptr) {
      curl_slist_free_all(headers);
      throw std::bad_alloc();
    }
    headers = grown;
  }

  // libcurl fills this with a message on failure, and the default branch below reads it.
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  long osErrno = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
  // Nothing of this call may stay referenced by the handle.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  curl_slist_free_all(headers);

  // A final status other than 2xx is reported as such, also when the server then broke off.
  if (t.unwantedStatus || status > 299 || (rc == CURLE_OK && status < 200)) {
    throw ProtocolError(t.statusLine);
  }
  // A reply cut off by OnBody and one refused up front by libcurl give the same message, "The
  // reply is larger than 4194304 bytes" with the default limit.
  if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
    throw ProtocolError("The reply is larger than " + std::to_string(limits_.maxBodyBytes) +
                        " bytes");
  }
  switch (rc) {
    case CURLE_OK: return std::move(t.body);
    // Results map to socket error codes. For connect and transfer failures, the system errno that
    // libcurl recorded, when there is one, is converted by WsaFromErrno instead of the fixed code.
    case CURLE_COULDNT_RESOLVE_HOST: throw SocketError(wsa::kHostNotFound);
    case CURLE_OPERATION_TIMEDOUT: throw SocketError(wsa::kTimedOut);
    case CURLE_COULDNT_CONNECT:
      throw SocketError(osErrno != 0 ? WsaFromErrno(static_cast<int>(osErrno))
                                     : wsa::kConnectionRefused);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      throw SocketError(osErrno != 0 ? WsaFromErrno(static_cast<int>(osErrno))
                                     : wsa::kConnectionReset);
    // No reply at all and a body shorter than announced both read as the server closing early.
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: throw ProtocolError(std::string(kConnectionClosedGracefully));
    default:
      throw ProtocolError(errorText[0] != '\0' ? std::string(errorText)
                                               : std::string(curl_easy_strerror(rc)));
  }
}

}  // namespace velmara
