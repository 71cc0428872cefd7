#include "mapservice/map_service.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "common/exception.h"
#include "common/text_bytes.h"
#include "mapservice/assets.h"
#include "mapservice/bounded_server.h"
#include "mapservice/gazetteer_source.h"
#include "mapservice/request_query.h"

namespace velmara::mapservice {

namespace {

constexpr char kLoopback[] = "127.0.0.1";

// A JavaScript string literal that cannot end the script element or the string early.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || c == '<' || c == '>' || c == '&' || byte == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// An asset bought with its version in the query (?v=TAG, the URLs the map script asks for) never
// changes: the browser keeps it for the run without asking again. Any other request for it is
// answered with its entity tag, so that the next one costs a 304 at most.
constexpr char kImmutable[] = "public, max-age=31536000, immutable";
constexpr char kRevalidate[] = "no-cache";
// The reply's bytes go out in steps of this size, so that a stopping service ends a long reply
// between two of them.
constexpr std::size_t kWriteStep = 256 * 1024;

std::string_view Unquoted(std::string_view tag) {
  if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"')
    return tag.substr(1, tag.size() - 2);
  return tag;
}

// Serves bytes that live as long as the service, as they are: never compressed (a reply with a
// sized content provider is not touched by the server's compression), never copied, with their
// entity tag; a request that already holds them gets 304 Not Modified.
void ServeStored(const httplib::Request& request, httplib::Response& response,
                 std::string_view bytes, std::string_view etag, std::string_view type) {
  const auto version = QueryParameter(request.target, "v");
  response.set_header("ETag", std::string(etag));
  response.set_header("Cache-Control",
                      version && *version == Unquoted(etag) ? kImmutable : kRevalidate);
  if (IfNoneMatchHolds(request.get_header_value("If-None-Match"), etag)) {
    response.status = 304;
    return;
  }
  response.set_content_provider(
      bytes.size(), std::string(type),
      [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(bytes.data() + offset, std::min(length, kWriteStep));
      });
}

}  // namespace

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string ViewportPage(std::string_view placeText, const std::optional<GeocodeAnswer>& answer) {
  std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Map</title></head><body>\n";
  if (answer) {
    // The span and zoom follow the answer's precision: a city, a region, a country.
    const char* span = "0.2";
    int zoom = 11;
    if (answer->accuracy == Accuracy::kRegion) {
      span = "3";
      zoom = 7;
    } else if (answer->accuracy == Accuracy::kCountry) {
      span = "12";
      zoom = 4;
    }
    page += "<script>var page = {viewport:{center:{lat:" + FormatCoordinate(answer->latitude) +
            ",lng:" + FormatCoordinate(answer->longitude) + "},span:{lat:" + span + ",lng:" + span +
            "},zoom:" + std::to_string(zoom) + "}};</script>\n";
    page += "<p>" + EscapeHtml(placeText) + "</p>\n";
  } else {
    page += "<p>We could not find the place &quot;" + EscapeHtml(placeText) + "&quot;.</p>\n";
  }
  return page + "</body></html>\n";
}

struct MapService::State {
  explicit State(MapServiceOptions o) : options(std::move(o)), gazetteer(options.databasePath) {}

  MapServiceOptions options;
  GazetteerSource gazetteer;
  std::string mapScript;
  std::string mapScriptTag;
  BoundedServer server{ServerLimits{.requestLineBytes = kMaxRequestLineBytes,
                                    .headerBytes = kMaxHeaderBytes,
                                    .headerLineBytes = kMaxHeaderLineBytes,
                                    .headDeadline = options.requestHeadDeadline,
                                    .connections = options.maxConnections}};
  std::thread listener;
  std::atomic<std::uint16_t> port{0};
  std::atomic<bool> listenerDone{false};
  std::mutex startStop;
  bool running = false;

  bool AddressedToUs(const httplib::Request& request) const {
    if (request.get_header_value_count("Host") != 1) return false;
    const std::string host = request.get_header_value("Host");
    const std::string suffix = ":" + std::to_string(port.load());
    if (host.size() <= suffix.size() ||
        host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0)
      return false;
    const std::string_view name = std::string_view(host).substr(0, host.size() - suffix.size());
    return name == kLoopback || EqualsIgnoringAsciiCase(name, "localhost");
  }

  static void Refuse(httplib::Response& response, int status, std::string_view text) {
    response.status = status;
    response.set_header("Connection", "close");
    response.set_content(std::string(text) + "\n", "text/plain");
  }

  httplib::Server::HandlerResponse Screen(const httplib::Request& request,
                                          httplib::Response& response) const {
    response.set_header("X-Content-Type-Options", "nosniff");
    if (!AddressedToUs(request)) {
      // Only pages of this host may talk to the service: a name that resolves to the loopback
      // (DNS rebinding) does not make a foreign page one of ours.
      Refuse(response, 403, "Forbidden");
    } else if (request.method != "GET" && request.method != "HEAD") {
      response.set_header("Allow", "GET, HEAD");
      Refuse(response, 405, "Method Not Allowed");
    } else {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    return httplib::Server::HandlerResponse::Handled;
  }

  void Maps(const httplib::Request& request, httplib::Response& response) {
    if (QueryParameter(request.target, "file") == "api") {
      ServeStored(request, response, mapScript, mapScriptTag, "text/javascript; charset=utf-8");
      return;
    }
    if (const auto place = QueryParameter(request.target, "q")) {
      const auto answer = gazetteer.Current()->Find(*place);
      response.set_header("Cache-Control", "no-store");
      response.set_content(ViewportPage(*place, answer), "text/html; charset=utf-8");
      return;
    }
    response.status = 404;
  }

  void Geocode(const httplib::Request& request, httplib::Response& response) {
    const auto output = QueryParameter(request.target, "output");
    if (output && *output != "csv") {
      Refuse(response, 400, "Only output=csv is served");
      return;
    }
    const std::string place = QueryParameter(request.target, "q").value_or("");
    response.set_header("Cache-Control", "no-store");
    response.set_content(CsvReply(gazetteer.Current()->Find(place)), "text/plain");
  }

  void File(const httplib::Request& request, httplib::Response& response) const {
    const std::string name = request.matches[1];
    // The map script's own file is served only inside the map script.
    const Asset* asset = name == "map_api.js" ? nullptr : FindEmbeddedAsset(name);
    if (!asset) {
      response.status = 404;
      return;
    }
    ServeStored(request, response, asset->bytes, asset->etag, ContentTypeFor(name));
  }
};

MapService::MapService(MapServiceOptions options)
    : state_(std::make_unique<State>(std::move(options))) {
  State& s = *state_;
  // One script holds Leaflet and the map calls: the page's single script element then brings
  // everything before load() runs. It names the versions of the files it loads, so that the
  // browser keeps them for as long as they stay the same.
  std::string versions;
  for (const Asset& asset : EmbeddedAssets()) {
    if (!versions.empty()) versions += ", ";
    versions += JsonString(asset.name) + ": " + JsonString(Unquoted(asset.etag));
  }
  s.mapScript = "window.VelmaraMapSettings = {tileUrl: " + JsonString(s.options.tileUrl) +
                ", versions: {" + versions + "}};\n";
  s.mapScript.append(FindAsset("leaflet.js")).append("\n;\n");
  s.mapScript.append(FindAsset("map_api.js"));
  s.mapScriptTag = EntityTagOf(s.mapScript);

  // Connections, time limits and bodies are the server's own business (ServerLimits); no
  // request here takes a body.
  s.server.set_payload_max_length(0);
  s.server.set_pre_routing_handler(
      [&s](const httplib::Request& q, httplib::Response& r) { return s.Screen(q, r); });
  s.server.Get("/maps", [&s](const httplib::Request& q, httplib::Response& r) { s.Maps(q, r); });
  s.server.Get("/maps/geo",
               [&s](const httplib::Request& q, httplib::Response& r) { s.Geocode(q, r); });
  s.server.Get(R"(/mapfiles/([A-Za-z0-9_.-]+(?:/[A-Za-z0-9_.-]+)?))",
               [&s](const httplib::Request& q, httplib::Response& r) { s.File(q, r); });
  s.server.set_error_handler([](const httplib::Request&, httplib::Response& r) {
    if (r.body.empty()) r.set_content(std::to_string(r.status) + "\n", "text/plain");
    // The server ends the connection after every refusal; the answer says so.
    if (!r.has_header("Connection")) r.set_header("Connection", "close");
  });
}

MapService::~MapService() { Stop(); }

std::uint16_t MapService::Start(std::uint16_t port) {
  State& s = *state_;
  std::lock_guard lock(s.startStop);
  if (s.running) return s.port;
  int bound = -1;
  if (port == 0) {
    bound = s.server.bind_to_any_port(kLoopback);
  } else if (s.server.bind_to_port(kLoopback, port)) {
    bound = port;
  }
  if (bound <= 0) {
    throw Exception("The map service cannot listen on " + std::string(kLoopback) + ":" +
                    std::to_string(port));
  }
  s.port = static_cast<std::uint16_t>(bound);
  s.gazetteer.BuildInBackground();
  s.listenerDone = false;
  s.listener = std::thread([&s] {
    s.server.Serve();
    s.listenerDone = true;
  });
  // Stop must find the server serving (or done), so that it waits for a server that is over.
  while (!s.server.serving() && !s.listenerDone) std::this_thread::yield();
  s.running = true;
  return s.port;
}

void MapService::Stop() {
  State& s = *state_;
  std::lock_guard lock(s.startStop);
  if (!s.running) return;
  s.server.Shutdown();
  if (s.listener.joinable()) s.listener.join();
  s.running = false;
}

std::uint16_t MapService::port() const { return state_->port; }

std::string MapService::hostAndPort() const {
  return std::string(kLoopback) + ":" + std::to_string(state_->port.load());
}

std::uint64_t MapService::gazetteerBuilds() const { return state_->gazetteer.buildCount(); }

}  // namespace velmara::mapservice
