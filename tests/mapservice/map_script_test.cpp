// The map script in a real Qt WebEngine page: orvane's map page loads it from the service, and
// the marker, pan and fitting statements act on the map, read back through Leaflet. Every
// request the page makes goes to 127.0.0.1; the tiles come from a loopback server of the test.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMutex>
#include <QStringList>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <memory>

#include "main/core/map_page.h"
#include "mapservice/assets.h"
#include "mapservice/map_service.h"
#include "tests/support/loopback_server.h"
#include "tests/support/web_page.h"

namespace velmara::mapservice {
namespace {

// Every URL the page asks for, main frame and sub-resources alike.
class RequestRecorder : public QWebEngineUrlRequestInterceptor {
 public:
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    QMutexLocker lock(&mutex_);
    urls_.append(info.requestUrl().toString());
  }
  QStringList urls() {
    QMutexLocker lock(&mutex_);
    return urls_;
  }

 private:
  QMutex mutex_;
  QStringList urls_;
};

class MapScriptTest : public ::testing::Test {
 protected:
  // What the tile server named at build time does: serve tiles, fail, or there is none.
  enum class TileMode { kServing, kFailing, kNone };
  explicit MapScriptTest(TileMode mode = TileMode::kServing) : tileMode_(mode) {}

  void SetUp() override {
    // Any PNG serves as a tile.
    const std::string tile(FindAsset("images/marker-shadow.png"));
    const bool serving = tileMode_ == TileMode::kServing;
    tiles_ = std::make_unique<test::LoopbackServer>([tile, serving](test::Connection& connection) {
      while (!connection.stopping()) {
        if (connection.ReadHttpRequest().empty()) return;
        if (serving) {
          connection.Send("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                          std::to_string(tile.size()) + "\r\n\r\n" + tile);
        } else {
          connection.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        }
      }
    });
    MapServiceOptions options;
    options.databasePath = "/nonexistent/GeoLiteCity.dat";
    if (tileMode_ != TileMode::kNone) {
      options.tileUrl = "http://127.0.0.1:" + std::to_string(tiles_->port()) + "/{z}/{x}/{y}.png";
    }
    service_ = std::make_unique<MapService>(options);
    service_->Start();

    profile_ = std::make_unique<QWebEngineProfile>();  // off the record: nothing kept on disk
    profile_->setUrlRequestInterceptor(&recorder_);
    page_ = new QWebEnginePage(profile_.get());
    view_ = std::make_unique<QWebEngineView>();
    view_->setPage(page_);
    view_->resize(800, 600);
    view_->show();
    bool loaded = false;
    QObject::connect(page_, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
    page_->setHtml(QString::fromStdString(MapPageHtml(service_->hostAndPort())),
                   QUrl("http://127.0.0.1/"));
    ASSERT_TRUE(test::WaitFor([&] { return loaded; })) << "the map page did not load";
    ASSERT_TRUE(WaitForScript("typeof map === 'object' && map !== null && map.isLoaded()"));
  }

  void TearDown() override {
    view_.reset();
    delete page_;  // a page has to go before its profile
    page_ = nullptr;
    profile_.reset();
    service_.reset();
    tiles_.reset();
  }

  QVariant Eval(const std::string& script) {
    return test::Evaluate(page_, QString::fromStdString(script));
  }

  // Runs a statement as the window's bridge does: a script error comes back as its text.
  std::string Run(const std::string& statement) {
    return Eval("(function () { try { " + statement +
                "; return 'ok'; } catch (e) { return String(e); } })()")
        .toString()
        .toStdString();
  }

  bool WaitForScript(const std::string& condition) {
    return test::WaitForScript(page_, QString::fromStdString(condition));
  }

  int MarkerCount() {
    return Eval(
               "(function () { var n = 0; map.getLeafletMap().eachLayer(function (l) {"
               " if (l instanceof L.Marker) n++; }); return n; })()")
        .toInt();
  }

  const TileMode tileMode_;
  std::unique_ptr<test::LoopbackServer> tiles_;
  std::unique_ptr<MapService> service_;
  RequestRecorder recorder_;
  std::unique_ptr<QWebEngineProfile> profile_;
  QWebEnginePage* page_ = nullptr;
  std::unique_ptr<QWebEngineView> view_;
};

TEST_F(MapScriptTest, PageBuildsTheMapAtItsInitialCentre) {
  EXPECT_NEAR(Eval("map.getLeafletMap().getCenter().lat").toDouble(), 37.05173494, 1e-9);
  EXPECT_NEAR(Eval("map.getLeafletMap().getCenter().lng").toDouble(), -122.03160858, 1e-9);
  EXPECT_EQ(Eval("map.getLeafletMap().getZoom()").toInt(), 13);
  EXPECT_TRUE(Eval("map.getLeafletMap().scrollWheelZoom.enabled()").toBool());
  // The three controls: pan arrows and zoom, map types, scale.
  for (const char* selector : {".velmara-pan", ".leaflet-control-zoom", ".leaflet-control-layers",
                               ".leaflet-control-scale"}) {
    EXPECT_TRUE(Eval(std::string("document.querySelector('") + selector + "') !== null").toBool())
        << selector;
  }
}

TEST_F(MapScriptTest, MarkerStatementsAddMarkersWhereTheyAsk) {
  EXPECT_EQ(MarkerCount(), 0);
  EXPECT_EQ(Run(AddMarkerStatement("41.9", "12.4833")), "ok");
  EXPECT_EQ(Run(AddMarkerStatement("41.9", "12.4833")), "ok");
  EXPECT_EQ(Run(AddMarkerStatement("-27.4679", "153.0281")), "ok");
  EXPECT_EQ(MarkerCount(), 3);
  const std::string last =
      "(function () { var p = null; map.getLeafletMap().eachLayer(function (l) {"
      " if (l instanceof L.Marker) p = l.getLatLng(); }); return [p.lat, p.lng]; })()";
  const QVariantList position = Eval(last).toList();
  ASSERT_EQ(position.size(), 2);
  EXPECT_DOUBLE_EQ(position[0].toDouble(), -27.4679);
  EXPECT_DOUBLE_EQ(position[1].toDouble(), 153.0281);
  // The marker icon comes from the service.
  ASSERT_TRUE(WaitForScript("document.querySelector('img.leaflet-marker-icon') !== null"));
  EXPECT_EQ(Eval("document.querySelector('img.leaflet-marker-icon').src").toString().toStdString(),
            "http://" + service_->hostAndPort() + "/mapfiles/images/marker-icon.png");
}

TEST_F(MapScriptTest, PanStatementMovesTheCentreExactly) {
  // Far away: the map jumps. Near by: it glides, and still ends on the point itself.
  for (const auto& [lat, lng] :
       {std::pair{"51.5142", "-0.0931"}, std::pair{"51.5201", "-0.0853"}}) {
    EXPECT_EQ(Run(PanToStatement(lat, lng)), "ok");
    const std::string centre = "map.getLeafletMap().getCenter()";
    ASSERT_TRUE(WaitForScript("Math.abs(" + centre + ".lat - " + lat + ") < 1e-9 && Math.abs(" +
                              centre + ".lng - (" + lng + ")) < 1e-9"))
        << lat << ", " << lng << " but the centre is "
        << Eval(centre + ".toString()").toString().toStdString();
  }
  EXPECT_NEAR(Eval("map.getCenter().lat()").toDouble(), 51.5201, 1e-9);
}

TEST_F(MapScriptTest, BadCoordinatesAndMissingMapFailAsScriptErrors) {
  EXPECT_NE(Run("map.addOverlay(new GMarker(new GLatLng(\"x\", \"1\")))"), "ok");
  EXPECT_EQ(MarkerCount(), 0);
  EXPECT_EQ(Run("GUnload(); map = undefined"), "ok");
  EXPECT_EQ(Run(AddMarkerStatement("1", "2")).rfind("TypeError", 0), 0u);
}

TEST_F(MapScriptTest, FittingStatementResizesTheMap) {
  EXPECT_EQ(Run(FitMapStatement(420)), "ok");
  EXPECT_TRUE(WaitForScript("map.getLeafletMap().getSize().y === 420"));
}

TEST_F(MapScriptTest, OfflineWorldMapAttributionAndOnlyLoopbackRequests) {
  // The world's countries arrive from the service and are drawn under the tiles.
  ASSERT_TRUE(
      WaitForScript("(function () { var n = 0; map.getLeafletMap().eachLayer(function (l) {"
                    " if (l instanceof L.Polygon) n++; }); return n > 200; })()"));
  const std::string attribution =
      Eval("document.querySelector('.leaflet-control-attribution').innerHTML")
          .toString()
          .toStdString();
  EXPECT_NE(attribution.find("href=\"https://db-ip.com\""), std::string::npos) << attribution;
  EXPECT_NE(attribution.find("IP geolocation by DB-IP"), std::string::npos) << attribution;
  EXPECT_NE(attribution.find("OpenStreetMap</a> contributors"), std::string::npos) << attribution;

  // Tiles were asked of the tile server named at build time (here the test's own).
  ASSERT_TRUE(test::WaitFor([&] { return tiles_->connectionCount() > 0; }));
  EXPECT_NE(tiles_->received().find("GET /13/"), std::string::npos);

  const QStringList urls = recorder_.urls();
  EXPECT_FALSE(urls.isEmpty());
  for (const QString& url : urls) {
    const QUrl parsed(url);
    EXPECT_TRUE(parsed.host() == "127.0.0.1" || parsed.scheme() == "data" ||
                parsed.scheme() == "about")
        << url.toStdString();
  }
}

// No tile server to be had (no network): the world map alone, at the zooms it can fill.
class MapScriptOffline : public MapScriptTest {
 protected:
  MapScriptOffline() : MapScriptTest(TileMode::kFailing) {}
};

TEST_F(MapScriptOffline, FailingTilesLeaveTheWorldMapAtItsZoomsAndTheStatementsWork) {
  ASSERT_TRUE(WaitForScript("map.getZoom() === 7"));
  // The map type control shows the world map as the one in use.
  EXPECT_TRUE(
      WaitForScript("document.querySelectorAll('.leaflet-control-layers-base input')[0]"
                    ".checked"));
  EXPECT_NEAR(Eval("map.getCenter().lat()").toDouble(), 37.05173494, 1e-6);
  EXPECT_EQ(Run(AddMarkerStatement("-27.4679", "153.0281")), "ok");
  EXPECT_EQ(Run(PanToStatement("-27.4679", "153.0281")), "ok");
  EXPECT_EQ(MarkerCount(), 1);
  EXPECT_TRUE(WaitForScript("map.getCenter().lat() === -27.4679"));
  EXPECT_EQ(Run("map.setCenter(new GLatLng(0, 0), 13)"), "ok");
  EXPECT_EQ(Eval("map.getZoom()").toInt(), 7);
}

class MapScriptWithoutTiles : public MapScriptTest {
 protected:
  MapScriptWithoutTiles() : MapScriptTest(TileMode::kNone) {}
};

TEST_F(MapScriptWithoutTiles, OnlyTheWorldMapAndTheDataSourceAreCredited) {
  EXPECT_EQ(Eval("map.getZoom()").toInt(), 7);
  const std::string attribution = Eval(
                                      "document.querySelector('.leaflet-control-attribution')"
                                      ".textContent")
                                      .toString()
                                      .toStdString();
  EXPECT_NE(attribution.find("IP geolocation by DB-IP"), std::string::npos) << attribution;
  EXPECT_EQ(attribution.find("OpenStreetMap"), std::string::npos) << attribution;
  EXPECT_EQ(Eval("document.querySelectorAll('.leaflet-control-layers-base input').length").toInt(),
            1);
  EXPECT_EQ(tiles_->connectionCount(), 0);
}

// Russia and Fiji reach across the antimeridian; no ring of the world map may jump across the
// map from one edge to the other.
TEST_F(MapScriptWithoutTiles, WorldMapRingsDoNotJumpAcrossTheMap) {
  ASSERT_TRUE(WaitForScript("window.VelmaraWorldAtlas !== undefined"));
  ASSERT_TRUE(
      WaitForScript("(function () { var n = 0; map.getLeafletMap().eachLayer(function (l) {"
                    " if (l instanceof L.Polygon) n++; }); return n > 200; })()"));
  const QVariantList jumps = Eval(R"JS((function () {
      var out = [];
      map.getLeafletMap().eachLayer(function (layer) {
        if (!(layer instanceof L.Polygon) || !layer.feature) return;
        var name = layer.feature.properties.name;
        if (name === 'Antarctica') return;
        (function walk(rings) {
          if (rings.length && rings[0] instanceof L.LatLng) {
            for (var i = 1; i < rings.length; i++)
              if (Math.abs(rings[i].lng - rings[i - 1].lng) > 180) { out.push(name); return; }
            return;
          }
          rings.forEach(walk);
        })(layer.getLatLngs());
      });
      return out;
    })())JS")
                                 .toList();
  EXPECT_TRUE(jumps.isEmpty()) << jumps.size() << " rings jump, first in "
                               << (jumps.isEmpty() ? "" : jumps[0].toString().toStdString());
}

}  // namespace
}  // namespace velmara::mapservice
