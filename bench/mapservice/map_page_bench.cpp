// The map page against a plain static file server, side by side in one run:
//   assets    every file the page loads, asked for with Chromium's Accept-Encoding, from the map
//             service and (the same bytes) from `python3 -m http.server` on 127.0.0.1; each on a
//             fresh connection, as the static server closes every one (target: ratio <= 1.5)
//   stop      how long stopping the service takes with replies of the basemap under way, one to a
//             client that no longer reads
//             (target: 500 ms)
//   start     the map service started and orvane's map view (the window's browser) given its
//             page, until the basemap is drawn, against a bare view that
//             loads the same files from the static server (target: ratio <= 1.5)
//   render    frame times of a tour across the world (flyTo ten cities, zoom 3 to 12, read through
//             requestAnimationFrame in the page): median, p95, p99, slowest, frames over 50 ms;
//             the renderer's memory, resident and peak, and the page's script heap
//             (target: p99 <= 33.4 ms, no frame over 100 ms, peak <= 250 MB)
//   clusters  a list's markers on the map: 100,000 addresses drawn at random from the build's
//             converted DB-IP data (data/city; --data DIR, --count N), their markers added as a
//             list adds them (batches of statements, a pan four times a second); then the tour
//             with pans and zooms added. Frame times as `render` reports them, side by side with
//             the same tour on the map without markers, the frames while the list came in, and
//             how long until the canvas showed every marker in its clusters (target: the tour at
//             60 frames a second with the list as without it: p99 <= 16.7 ms at rest)
//   --shot FILE LAT LNG ZOOM [WIDTH HEIGHT]
//             no measuring: a picture of the map page at that place, for looking at
// Run under a display (xvfb-run -a ...) or with QT_QPA_PLATFORM=offscreen.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTest>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/ui/scene_graph.h"
#include "geoip/city_database.h"
#include "main/core/map_page.h"
#include "main/ui/browser_bridge.h"
#include "main/ui/map_view.h"
#include "mapservice/assets.h"
#include "mapservice/map_service.h"
#include "tests/support/web_page.h"

namespace {

using velmara::mapservice::MapService;
using velmara::mapservice::MapServiceOptions;
using velmara::test::Evaluate;
using velmara::test::WaitForScript;

constexpr char kChromiumAcceptEncoding[] = "gzip, deflate, br";
constexpr int kRounds = 5;

// The page may take long to draw on a loaded machine: the benchmark waits longer than the tests.
constexpr int kPageTimeoutMs = 60000;

const QString kBasemapDrawn = QStringLiteral(
    "typeof map === 'object' && map !== null && map.getLeafletMap().velmaraBasemapDrawn === true");

std::uint16_t FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// A folder laid out like the service's URLs, served by python3 -m http.server.
class StaticServer {
 public:
  explicit StaticServer(const MapService& service) {
    root_ =
        std::filesystem::temp_directory_path() / ("velmara-static-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "mapfiles" / "images");
    // The map script as the service composes it (its settings included), at the same path.
    httplib::Client client("127.0.0.1", service.port());
    const auto script = client.Get("/maps?file=api&v=2");
    Write("maps", script ? script->body : std::string());
    for (const auto& asset : velmara::mapservice::EmbeddedAssets()) {
      Write("mapfiles/" + std::string(asset.name), std::string(asset.bytes));
    }
    port_ = FreePort();
    process_.setWorkingDirectory(QString::fromStdString(root_.string()));
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start("python3", {"-m", "http.server", QString::number(port_), "--bind", "127.0.0.1"});
    process_.waitForStarted();
    if (!QTest::qWaitFor(
            [this] { return httplib::Client("127.0.0.1", port_).Get("/maps") != nullptr; },
            velmara::test::kQtWaitMs))
      std::fprintf(stderr, "the static server did not answer on port %u\n",
                   static_cast<unsigned>(port_));
  }
  ~StaticServer() {
    process_.terminate();
    process_.waitForFinished(3000);
    std::filesystem::remove_all(root_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(root_ / name, std::ios::binary) << bytes;
  }
  std::filesystem::path root_;
  std::uint16_t port_ = 0;
  QProcess process_;
};

// ---- assets --------------------------------------------------------------------------------

// Milliseconds to fetch every asset once, each on a fresh connection, and the bytes received.
std::pair<double, std::size_t> FetchAll(std::uint16_t port, const std::vector<std::string>& paths) {
  const auto start = std::chrono::steady_clock::now();
  std::size_t bytes = 0;
  for (const std::string& path : paths) {
    httplib::Client client("127.0.0.1", port);
    client.set_decompress(false);
    client.set_keep_alive(false);
    const auto reply = client.Get(path, {{"Accept-Encoding", kChromiumAcceptEncoding},
                                         {"Host", "127.0.0.1:" + std::to_string(port)}});
    if (!reply || reply->status != 200) {
      std::fprintf(stderr, "%s: no reply\n", path.c_str());
      continue;
    }
    bytes += reply->body.size();
  }
  return {
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
      bytes};
}

void BenchAssets(const MapService& service, const StaticServer& files) {
  std::vector<std::string> paths = {"/maps?file=api&v=2"};
  for (const auto& asset : velmara::mapservice::EmbeddedAssets()) {
    if (!velmara::mapservice::ServedOnlyInMapScript(asset.name))
      paths.push_back("/mapfiles/" + std::string(asset.name));
  }
  std::vector<double> ours;
  std::vector<double> theirs;
  std::size_t ourBytes = 0;
  std::size_t theirBytes = 0;
  for (int round = 0; round < kRounds * 2; ++round) {
    const auto [ms, bytes] = FetchAll(service.port(), paths);
    const auto [peerMs, peerBytes] = FetchAll(files.port(), paths);
    if (round < 2) continue;  // warm-up
    ours.push_back(ms);
    theirs.push_back(peerMs);
    ourBytes = bytes;
    theirBytes = peerBytes;
  }
  std::printf("assets: %zu files, %zu bytes (static server %zu bytes)\n", paths.size(), ourBytes,
              theirBytes);
  std::printf("assets: map service %.1f ms, static server %.1f ms (medians of %zu): ratio %.2f\n",
              Median(ours), Median(theirs), ours.size(), Median(ours) / Median(theirs));
}

// How long Stop takes while four clients fetch the basemap with Chromium's Accept-Encoding and a
// fifth has stopped reading its reply.
void BenchStop() {
  std::vector<double> times;
  for (int round = 0; round < kRounds; ++round) {
    MapService service(MapServiceOptions{"/nonexistent/GeoLiteCity.dat", ""});
    service.Start();
    std::atomic<int> receiving{0};
    std::atomic<bool> stopped{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
      clients.emplace_back([&] {
        httplib::Client client("127.0.0.1", service.port());
        client.set_decompress(false);
        bool counted = false;
        while (!stopped) {
          const auto reply = client.Get(
              "/mapfiles/basemap.js",
              {{"Host", service.hostAndPort()}, {"Accept-Encoding", kChromiumAcceptEncoding}},
              [&](const char*, std::size_t) {
                if (!counted) {
                  counted = true;
                  ++receiving;
                }
                return true;
              });
          if (!reply) break;
        }
      });
    }
    // And one client that stopped reading (its small receive buffer full).
    const int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(service.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const std::string request =
        "GET /mapfiles/places.js HTTP/1.1\r\nHost: " + service.hostAndPort() + "\r\n\r\n";
    ::send(stalled, request.data(), request.size(), MSG_NOSIGNAL);
    char first;
    ::recv(stalled, &first, 1, 0);
    while (receiving < 4) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    service.Stop();
    ::close(stalled);
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    stopped = true;
    for (std::thread& client : clients) client.join();
  }
  std::printf(
      "stop with five replies under way, one client no longer reading: median %.1f ms, slowest "
      "%.1f ms (target: 500 ms)\n",
      Median(times), *std::max_element(times.begin(), times.end()));
}

// ---- start and render ----------------------------------------------------------------------

struct View {
  View() : profile(std::make_unique<QWebEngineProfile>()) {
    page = new QWebEnginePage(profile.get());
    view = std::make_unique<QWebEngineView>();
    view->setPage(page);
    view->resize(1000, 700);
    view->show();
  }
  ~View() {
    view.reset();
    delete page;
    profile.reset();
  }
  std::unique_ptr<QWebEngineProfile> profile;  // off the record: every run starts cold
  QWebEnginePage* page = nullptr;
  std::unique_ptr<QWebEngineView> view;
};

// orvane's way: the service starts, and the window's map view puts the page in.
double OrvaneStart() {
  QElapsedTimer timer;
  timer.start();
  MapService service(MapServiceOptions{"/nonexistent/GeoLiteCity.dat", ""});
  service.Start();
  QWebEngineProfile profile;  // off the record: every run starts cold, as a new orvane does
  velmara::MapView view(nullptr);
  view.setPage(new QWebEnginePage(&profile, &view));
  view.resize(1000, 700);
  view.show();
  view.LoadPage(service.hostAndPort());
  if (!WaitForScript(view.page(), kBasemapDrawn, kPageTimeoutMs))
    std::fprintf(stderr, "orvane: never drawn\n");
  const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  return ms;
}

// The bare peer: a view that loads the same page and files from the static server.
double BareStart(const StaticServer& files) {
  QElapsedTimer timer;
  timer.start();
  View view;
  const std::string host = "127.0.0.1:" + std::to_string(files.port());
  view.page->setHtml(QString::fromStdString(velmara::MapPageHtml(host)),
                     QUrl(QString::fromStdString("http://" + host + "/")));
  if (!WaitForScript(view.page, kBasemapDrawn, kPageTimeoutMs))
    std::fprintf(stderr, "bare: never drawn\n");
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void BenchStart(const StaticServer& files) {
  std::vector<double> ours;
  std::vector<double> theirs;
  OrvaneStart();  // warm-up: the browser's own start
  BareStart(files);
  for (int round = 0; round < kRounds; ++round) {
    ours.push_back(OrvaneStart());
    theirs.push_back(BareStart(files));
  }
  std::printf(
      "start to basemap drawn: orvane's way %.0f ms, bare page from the static server "
      "%.0f ms (medians of %d): ratio %.2f\n",
      Median(ours), Median(theirs), kRounds, Median(ours) / Median(theirs));
}

// A field of the renderer's /proc/PID/<file>, in kB.
long RendererKb(QWebEnginePage* page, const char* file, const char* field) {
  QFile status(QStringLiteral("/proc/%1/%2").arg(page->renderProcessPid()).arg(file));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(field))
      return line.mid(static_cast<int>(std::strlen(field))).trimmed().split(' ')[0].toLong();
  }
  return -1;
}

// The tour: Leaflet's flyTo across ten cities of the world, each at the next zoom from 3 to 12,
// 600 ms at each stop, every frame's time taken by requestAnimationFrame. With
// window.velmaraPansAndZooms set, pans by half the map and animated zooms over Europe follow. With
// VELMARA_TOUR_GATE set, the tour waits for window.velmaraGo before it starts and for
// window.velmaraRelease before the page closes, so that a profiler on the remote-debugging port
// (QTWEBENGINE_REMOTE_DEBUGGING) can record it: bench/mapservice/trace_tour.js does.
constexpr char kTour[] = R"JS(
  window.velmaraTour = {frames: [], done: false};
  (function () {
    var leaflet = map.getLeafletMap();
    var stops = [[51.5, -0.12], [48.85, 2.35], [40.7, -74], [35.7, 139.7], [-33.9, 151.2],
                 [-23.5, -46.6], [19.4, -99.1], [55.75, 37.6], [28.6, 77.2], [30.05, 31.25]];
    var steps = stops.map(function (stop, i) {
      return function () { leaflet.flyTo(stop, 3 + i); };
    });
    if (window.velmaraPansAndZooms) {
      var size = leaflet.getSize();
      var pans = [[size.x / 2, 0], [0, size.y / 2], [-size.x / 2, 0], [0, -size.y / 2]];
      var panSteps = pans.map(function (by) { return function () { leaflet.panBy(by); }; });
      var zoomIn = function () { leaflet.zoomIn(); };
      var zoomOut = function () { leaflet.zoomOut(); };
      steps = steps.concat([function () { leaflet.setView([50, 10], 4); }], panSteps,
                           [zoomIn, zoomIn, zoomIn], panSteps, [zoomOut, zoomOut, zoomOut]);
    }
    var last = performance.now();
    function frame(now) {
      velmaraTour.frames.push(now - last);
      last = now;
      if (!velmaraTour.done) requestAnimationFrame(frame);
    }
    var i = 0;
    function next() {
      if (i >= steps.length) {
        velmaraTour.done = true;
        return;
      }
      leaflet.once('moveend', function () { setTimeout(next, 600); });
      steps[i++]();
    }
    requestAnimationFrame(function (now) {
      last = now;
      requestAnimationFrame(frame);
      next();
    });
  })();
)JS";

// The frame times of a run in the page (velmaraTour.frames), sorted.
std::vector<double> FrameTimes(QWebEnginePage* page) {
  const QVariantList frames = Evaluate(page, QStringLiteral("velmaraTour.frames")).toList();
  std::vector<double> times;
  for (const QVariant& v : frames) times.push_back(v.toDouble());
  std::sort(times.begin(), times.end());
  return times;
}

void PrintFrames(const char* what, const std::vector<double>& times) {
  const auto at = [&](double q) {
    return times.empty()
               ? 0
               : times[static_cast<std::size_t>(q * static_cast<double>(times.size() - 1))];
  };
  const auto count_over = [&](double ms) {
    return static_cast<long>(
        std::count_if(times.begin(), times.end(), [ms](double t) { return t > ms; }));
  };
  std::printf(
      "%s: %zu frames; frame time median %.1f ms, p95 %.1f ms, p99 %.1f ms, slowest %.1f ms; "
      "%ld frames over 50 ms, %ld over 100 ms\n",
      what, times.size(), at(0.5), at(0.95), at(0.99), times.empty() ? 0 : times.back(),
      count_over(50), count_over(100));
}

// A view with orvane's map page from the service, the basemap and its names drawn, the map
// fitted to the view as orvane fits it.
void LoadMapPage(const MapService& service, View& view) {
  velmara::LoadHtmlIntoBrowser(view.view.get(), velmara::MapPageHtml(service.hostAndPort()),
                               velmara::MapPageBaseUrl(service.hostAndPort()));
  WaitForScript(view.page, kBasemapDrawn, kPageTimeoutMs);
  WaitForScript(view.page, QStringLiteral("map.getLeafletMap().velmaraLabels.hasPlaces()"),
                kPageTimeoutMs);
  velmara::RunMapScript(view.view.get(), velmara::FitMapStatement(view.view->height()));
}

void BenchRender() {
  MapService service(MapServiceOptions{"/nonexistent/GeoLiteCity.dat", ""});
  service.Start();
  View view;
  LoadMapPage(service, view);
  std::printf(
      "render: renderer memory with the basemap and places loaded, before moving: %ld MB "
      "resident, %ld MB proportional\n",
      RendererKb(view.page, "status", "VmRSS:") / 1024,
      RendererKb(view.page, "smaps_rollup", "Pss:") / 1024);
  const bool gated = qEnvironmentVariableIsSet("VELMARA_TOUR_GATE");
  if (gated) {
    std::printf("render: waiting for window.velmaraGo (renderer %lld)\n",
                static_cast<long long>(view.page->renderProcessPid()));
    std::fflush(stdout);
    WaitForScript(view.page, QStringLiteral("window.velmaraGo === true"), 600000);
  }
  Evaluate(view.page, QString::fromUtf8(kTour));
  WaitForScript(view.page, QStringLiteral("velmaraTour.done"), 600000);
  PrintFrames("render: tour of ten cities, zoom 3 to 12", FrameTimes(view.page));
  std::printf("render: (target: p99 <= 33.4 ms, none over 100 ms)\n");
  std::printf("render: renderer memory %ld MB resident, peak %ld MB (target: peak <= 250 MB)\n",
              RendererKb(view.page, "status", "VmRSS:") / 1024,
              RendererKb(view.page, "status", "VmHWM:") / 1024);
  std::printf("render: renderer memory of its own (proportional share of shared pages) %ld MB\n",
              RendererKb(view.page, "smaps_rollup", "Pss:") / 1024);
  const QVariant heap = Evaluate(
      view.page,
      QStringLiteral("performance.memory ? performance.memory.usedJSHeapSize / 1048576 : -1"));
  std::printf("render: script heap of the page %.0f MB\n", heap.toDouble());
  if (gated) WaitForScript(view.page, QStringLiteral("window.velmaraRelease === true"), 600000);
}

// ---- clusters ------------------------------------------------------------------------------

// The places of `count` addresses drawn at random from the IPv4 space until each has a place in
// the data: every network stands its chance by its size, as the world's traffic roughly does.
// As [[lat, lng], ...] for the page.
std::string DrawnPlaces(const std::string& folder, int count) {
  velmara::CityDatabase database(folder + "/GeoLiteCity.dat", velmara::ReadMode::kMapped);
  std::mt19937_64 random(31);
  velmara::CityRecord city;
  std::string places = "[";
  for (int found = 0; found < count;) {
    if (database.FindCityByNumber(static_cast<std::uint32_t>(random()), city) !=
        velmara::LookupResult::kSuccess)
      continue;
    char place[64];
    std::snprintf(place, sizeof place, "%s[%.4f,%.4f]", found ? "," : "", city.latitude,
                  city.longitude);
    places += place;
    ++found;
  }
  return places + "]";
}

// The markers come as a list brings them: a batch of marker statements every 100 ms, the map
// panned to the newest four times a second, every frame's time taken meanwhile.
constexpr char kListComesIn[] = R"JS(
  window.velmaraTour = {frames: [], done: false};
  (function () {
    var batch = 500;
    var at = 0;
    var last = performance.now();
    function frame(now) {
      velmaraTour.frames.push(now - last);
      last = now;
      if (!velmaraTour.done) requestAnimationFrame(frame);
    }
    requestAnimationFrame(frame);
    var start = performance.now();
    var adding = setInterval(function () {
      for (var end = Math.min(at + batch, velmaraPlaces.length); at < end; at++) {
        map.addOverlay(new GMarker(new GLatLng(velmaraPlaces[at][0], velmaraPlaces[at][1])));
      }
      if (at % 1000 === 0 || at === velmaraPlaces.length) {
        map.panTo(new GLatLng(velmaraPlaces[at - 1][0], velmaraPlaces[at - 1][1]));
      }
      if (at === velmaraPlaces.length) {
        clearInterval(adding);
        velmaraTour.added = performance.now() - start;
        velmaraTour.done = true;
      }
    }, 100);
  })();
)JS";

// The tour with pans and zooms on a map of `places` markers, the list's markers added first (none
// when empty).
void ClusterTour(const MapService& service, const std::string& places, const char* what) {
  View view;
  LoadMapPage(service, view);
  Evaluate(view.page, QStringLiteral("map.setCenter(new GLatLng(30, 10), 2)"));
  if (!places.empty()) {
    Evaluate(view.page, QString::fromStdString("window.velmaraPlaces = " + places + "; 0"));
    QElapsedTimer timer;
    timer.start();
    Evaluate(view.page, QString::fromUtf8(kListComesIn));
    WaitForScript(view.page, QStringLiteral("velmaraTour.done"), 600000);
    const double added = Evaluate(view.page, QStringLiteral("velmaraTour.added")).toDouble();
    WaitForScript(view.page, QStringLiteral("map.getLeafletMap().velmaraMarkers.settled()"),
                  600000);
    const auto shown = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    const int count = Evaluate(view.page, QStringLiteral("velmaraPlaces.length")).toInt();
    std::printf("clusters: %d markers added in %.0f ms; all in the clusters shown after %.0f ms\n",
                count, added, shown);
    PrintFrames("clusters: while the list came in", FrameTimes(view.page));
  }
  Evaluate(view.page, QStringLiteral("window.velmaraPansAndZooms = true"));
  Evaluate(view.page, QString::fromUtf8(kTour));
  WaitForScript(view.page, QStringLiteral("velmaraTour.done"), 600000);
  PrintFrames(what, FrameTimes(view.page));
  std::printf("%s: renderer memory %ld MB resident, peak %ld MB\n", what,
              RendererKb(view.page, "status", "VmRSS:") / 1024,
              RendererKb(view.page, "status", "VmHWM:") / 1024);
}

void BenchClusters(const std::string& folder, int count) {
  const std::string places = DrawnPlaces(folder, count);
  MapService service(MapServiceOptions{"/nonexistent/GeoLiteCity.dat", ""});
  service.Start();
  ClusterTour(service, "", "clusters: tour with pans and zooms, no marker");
  ClusterTour(
      service, places,
      ("clusters: tour with pans and zooms, " + std::to_string(count) + " markers").c_str());
}

int Shot(const QStringList& args) {
  const QString file = args.value(0);
  const QString lat = args.value(1);
  const QString lng = args.value(2);
  const QString zoom = args.value(3);
  const int width = args.value(4, "1000").toInt();
  const int height = args.value(5, "700").toInt();
  MapService service(MapServiceOptions{"/nonexistent/GeoLiteCity.dat", ""});
  service.Start();
  View view;
  view.view->resize(width, height);
  LoadMapPage(service, view);
  velmara::RunMapScript(
      view.view.get(),
      ("map.setCenter(new GLatLng(" + lat + ", " + lng + "), " + zoom + ")").toStdString());
  velmara::RunMapScript(view.view.get(),
                        velmara::AddMarkerStatement(lat.toStdString(), lng.toStdString()));
  WaitForScript(view.page, QStringLiteral("!map.getLeafletMap().velmaraBasemap.isLoading()"),
                kPageTimeoutMs);
  QTest::qWait(1500);  // the compositor's next frames
  const QVariant timing =
      Evaluate(view.page,
               QStringLiteral(
                   "JSON.stringify({marks: performance.getEntriesByType('mark').map(function (m) {"
                   " return [m.name, Math.round(m.startTime)]; }), resources:"
                   " performance.getEntriesByType('resource').map(function (r) {"
                   " return [r.name.replace(/^.*\\//, ''), Math.round(r.startTime), "
                   "Math.round(r.responseEnd)]; })})"));
  std::fprintf(stderr, "%s\n", timing.toString().toUtf8().constData());
  if (qEnvironmentVariableIsSet("VELMARA_EVAL")) {
    std::fprintf(
        stderr, "eval: %s\n",
        Evaluate(view.page, qEnvironmentVariable("VELMARA_EVAL")).toString().toUtf8().constData());
  }
  const QVariant labels =
      Evaluate(view.page, QStringLiteral("map.getLeafletMap().velmaraLabels.drawn().map(function "
                                         "(l) { return l.text; }).join(', ')"));
  std::printf("%s\n", labels.toString().toUtf8().constData());
  return view.view->grab().save(file) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  velmara::PreferSoftwareSceneGraphWithoutGpu();  // as orvane does
  QStringList args = app.arguments().mid(1);
  if (!args.isEmpty() && args.first() == "--shot") return Shot(args.mid(1));
  const bool all = args.isEmpty();
  MapService service(MapServiceOptions{"/nonexistent/GeoLiteCity.dat", ""});
  service.Start();
  StaticServer files(service);
  if (all || args.contains("assets")) BenchAssets(service, files);
  if (all || args.contains("stop")) BenchStop();
  if (all || args.contains("start")) BenchStart(files);
  if (all || args.contains("render")) BenchRender();
  if (all || args.contains("clusters")) {
    const auto option = [&](const QString& name, const QString& otherwise) {
      const auto at = args.indexOf(name);
      return at >= 0 && at + 1 < args.size() ? args[at + 1] : otherwise;
    };
    BenchClusters(
        option("--data", QCoreApplication::applicationDirPath() + "/../../data/city").toStdString(),
        option("--count", "100000").toInt());
  }
  return 0;
}
