// The embedded map service: an HTTP server on 127.0.0.1 that serves the map script and its
// assets, and geocodes place texts against the city database in the current folder. It runs on
// threads of its own and answers only requests addressed to the loopback.
//
//   /maps?file=api&v=2            the map script (GMap2 and friends on Leaflet)
//   /maps/geo?q=...&output=csv    "200,ACC,LAT,LNG" or "602,0,0,0"
//   /maps?q=...&output=csv        a page holding viewport:{center:{lat:LAT,lng:LNG},...}
//   /mapfiles/...                 Leaflet's style sheet and images, the world map
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/file_names.h"
#include "mapservice/gazetteer.h"
#include "mapservice/http_daemon.h"

namespace velmara::mapservice {

struct MapServiceOptions {
  std::string databasePath = kDatabaseFileName;
  // Online tiles drawn over the offline world map ("https://host/{z}/{x}/{y}.png"); empty: none.
  std::string tileUrl;
  // What a request may bring and how long it may take; tests make them smaller.
  HttpLimits limits{};
};

class MapService {
 public:
  explicit MapService(MapServiceOptions options);
  ~MapService();  // stops the service
  MapService(const MapService&) = delete;
  MapService& operator=(const MapService&) = delete;

  // Listens on 127.0.0.1:`port` (0: a free port), starts the first gazetteer build and serves
  // on threads of its own. Returns the port. Throws velmara::Exception when it cannot listen.
  std::uint16_t Start(std::uint16_t port = 0);
  // Stops serving and waits for the service's threads. Safe to call more than once.
  void Stop();

  std::uint16_t port() const;
  // "127.0.0.1:PORT", the map host for the page and the geocoder.
  std::string hostAndPort() const;
  // Gazetteer builds so far (the first one runs at Start).
  std::uint64_t gazetteerBuilds() const;
  // Whether the first gazetteer build has ended (with a gazetteer or refused), so that a geocoder
  // request no longer waits for it.
  bool GazetteerReady() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The page that the geocoder's page form answers: for a known place it holds
// viewport:{center:{lat:LAT,lng:LNG},span:{...}}; for an unknown place it holds no viewport, so
// the client reports the failure instead of placing a marker anywhere. The place text appears
// only after the viewport, HTML-escaped.
std::string ViewportPage(std::string_view placeText, const std::optional<GeocodeAnswer>& answer);

// Text made safe for HTML element content and attribute values.
std::string EscapeHtml(std::string_view text);

}  // namespace velmara::mapservice
