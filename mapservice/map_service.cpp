#include "mapservice/map_service.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "common/exception.h"
#include "common/javascript_string.h"
#include "common/text_bytes.h"
#include "mapservice/assets.h"
#include "mapservice/gazetteer_source.h"
#include "mapservice/http_daemon.h"
#include "mapservice/request_query.h"

namespace velmara::mapservice {

namespace {

constexpr char kLoopback[] = "127.0.0.1";

// An asset bought with its version in the query (?v=TAG, the URLs the map script asks for) never
// changes: the browser keeps it for the run without asking again. Any other request for it is
// answered with its entity tag, so that the next one costs a 304 at most.
constexpr char kImmutable[] = "public, max-age=31536000, immutable";
constexpr char kRevalidate[] = "no-cache";

std::string_view Unquoted(std::string_view tag) {
  if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"')
    return tag.substr(1, tag.size() - 2);
  return tag;
}

// Bytes that live as long as the service, as they are: never compressed, never copied (the
// daemon writes them from where they are stored as the client takes them), with their entity
// tag; a request that already holds them gets 304 Not Modified.
void ServeStored(const HttpRequest& request, HttpReply& reply, std::string_view bytes,
                 std::string_view etag, std::string_view type) {
  const auto version = QueryParameter(request.target, "v");
  reply.headers.emplace_back("ETag", std::string(etag));
  reply.headers.emplace_back("Cache-Control",
                             version && *version == Unquoted(etag) ? kImmutable : kRevalidate);
  if (IfNoneMatchHolds(request.Header("If-None-Match"), etag)) {
    reply.status = 304;
    return;
  }
  reply.headers.emplace_back("Content-Type", std::string(type));
  reply.stored = bytes;
  reply.useStored = true;
}

void SetText(HttpReply& reply, std::string text, std::string_view type) {
  reply.headers.emplace_back("Content-Type", std::string(type));
  reply.body = std::move(text);
}

// A file name under /mapfiles/: "name" or "folder/name" of letters, digits, "_", "." and "-".
bool IsAssetName(std::string_view name) {
  const std::size_t slash = name.find('/');
  auto part = [](std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             c == '_' || c == '.' || c == '-';
    });
  };
  if (slash == std::string_view::npos) return part(name);
  return part(name.substr(0, slash)) && part(name.substr(slash + 1));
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
  explicit State(MapServiceOptions o)
      : options(std::move(o)),
        gazetteer(options.databasePath),
        daemon(
            options.limits, [this](const HttpRequest& request) { return Answer(request); },
            [this] { return gazetteer.FirstBuildEnded(); }) {}

  MapServiceOptions options;
  GazetteerSource gazetteer;
  std::string mapScript;
  std::string mapScriptTag;
  HttpDaemon daemon;
  std::atomic<std::uint16_t> port{0};
  std::mutex startStop;
  bool running = false;

  bool AddressedToUs(const HttpRequest& request) const {
    if (request.HeaderCount("Host") != 1) return false;
    const std::string_view host = request.Header("Host");
    const std::string suffix = ":" + std::to_string(port.load());
    if (host.size() <= suffix.size() || host.substr(host.size() - suffix.size()) != suffix)
      return false;
    const std::string_view name = host.substr(0, host.size() - suffix.size());
    return name == kLoopback || EqualsIgnoringAsciiCase(name, "localhost");
  }

  static HttpReply Refusal(int status, std::string_view text) {
    HttpReply reply;
    reply.status = status;
    SetText(reply, std::string(text) + "\n", "text/plain");
    return reply;
  }

  HttpReply Answer(const HttpRequest& request) {
    HttpReply reply = Route(request);
    if (reply.status >= 400 && reply.body.empty() && !reply.useStored)
      SetText(reply, std::to_string(reply.status) + "\n", "text/plain");
    reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return reply;
  }

  HttpReply Route(const HttpRequest& request) {
    if (!AddressedToUs(request)) {
      // Only pages of this host may talk to the service: a name that resolves to the loopback
      // (DNS rebinding) does not make a foreign page one of ours.
      return Refusal(403, "Forbidden");
    }
    if (request.method != "GET" && request.method != "HEAD") {
      HttpReply reply = Refusal(405, "Method Not Allowed");
      reply.headers.emplace_back("Allow", "GET, HEAD");
      return reply;
    }
    HttpReply reply;
    constexpr std::string_view kFiles = "/mapfiles/";
    if (request.path == "/maps") {
      Maps(request, reply);
    } else if (request.path == "/maps/geo") {
      Geocode(request, reply);
    } else if (request.path.substr(0, kFiles.size()) == kFiles &&
               IsAssetName(request.path.substr(kFiles.size()))) {
      File(request.path.substr(kFiles.size()), request, reply);
    } else {
      reply.status = 404;
    }
    return reply;
  }

  // The geocoder's answers wait (holding no thread) for the first gazetteer build; every other
  // reply goes out meanwhile.
  std::shared_ptr<const Gazetteer> CurrentGazetteer(HttpReply& reply) {
    if (!gazetteer.FirstBuildEnded()) {
      reply.later = true;
      return nullptr;
    }
    return gazetteer.Current();
  }

  void Maps(const HttpRequest& request, HttpReply& reply) {
    if (QueryParameter(request.target, "file") == "api") {
      ServeStored(request, reply, mapScript, mapScriptTag, "text/javascript; charset=utf-8");
      return;
    }
    if (const auto place = QueryParameter(request.target, "q")) {
      const auto current = CurrentGazetteer(reply);
      if (!current) return;
      reply.headers.emplace_back("Cache-Control", "no-store");
      SetText(reply, ViewportPage(*place, current->Find(*place)), "text/html; charset=utf-8");
      return;
    }
    reply.status = 404;
  }

  void Geocode(const HttpRequest& request, HttpReply& reply) {
    const auto output = QueryParameter(request.target, "output");
    if (output && *output != "csv") {
      reply = Refusal(400, "Only output=csv is served");
      return;
    }
    const auto current = CurrentGazetteer(reply);
    if (!current) return;
    const std::string place = QueryParameter(request.target, "q").value_or("");
    reply.headers.emplace_back("Cache-Control", "no-store");
    SetText(reply, CsvReply(current->Find(place)), "text/plain");
  }

  void File(std::string_view name, const HttpRequest& request, HttpReply& reply) const {
    const Asset* asset = ServedOnlyInMapScript(name) ? nullptr : FindEmbeddedAsset(name);
    if (!asset) {
      reply.status = 404;
      return;
    }
    ServeStored(request, reply, asset->bytes, asset->etag, ContentTypeFor(name));
  }
};

MapService::MapService(MapServiceOptions options)
    : state_(std::make_unique<State>(std::move(options))) {
  State& s = *state_;
  // One script holds Leaflet and the page's scripts: the page's single script element then brings
  // everything before load() runs. It names the versions of the files it loads, so that the
  // browser keeps them for as long as they stay the same.
  std::string versions;
  for (const Asset& asset : EmbeddedAssets()) {
    if (!versions.empty()) versions += ", ";
    versions += JavaScriptString(asset.name) + ": " + JavaScriptString(Unquoted(asset.etag));
  }
  s.mapScript = "window.VelmaraMapSettings = {tileUrl: " + JavaScriptString(s.options.tileUrl) +
                ", versions: {" + versions + "}};\n";
  s.mapScript.append(FindAsset("leaflet.js")).append("\n;\n");
  for (const std::string_view name : kPageScripts) s.mapScript.append(FindAsset(name)).append("\n");
  s.mapScriptTag = EntityTagOf(s.mapScript);
}

MapService::~MapService() { Stop(); }

std::uint16_t MapService::Start(std::uint16_t port) {
  State& s = *state_;
  std::lock_guard lock(s.startStop);
  if (s.running) return s.port;
  const std::uint16_t bound = s.daemon.Start(port);
  if (bound == 0) {
    throw ResourceError("The map service cannot listen on " + std::string(kLoopback) + ":" +
                        std::to_string(port));
  }
  s.port = bound;
  s.gazetteer.BuildInBackground();
  s.running = true;
  return s.port;
}

void MapService::Stop() {
  State& s = *state_;
  std::lock_guard lock(s.startStop);
  if (!s.running) return;
  s.daemon.Stop();
  s.running = false;
}

std::uint16_t MapService::port() const { return state_->port; }

std::string MapService::hostAndPort() const {
  return std::string(kLoopback) + ":" + std::to_string(state_->port.load());
}

std::uint64_t MapService::gazetteerBuilds() const { return state_->gazetteer.buildCount(); }

bool MapService::GazetteerReady() const { return state_->gazetteer.FirstBuildEnded(); }

}  // namespace velmara::mapservice
