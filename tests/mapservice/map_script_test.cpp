// The map script in a real Qt WebEngine page: orvane's map page loads it from the service, and
// the marker, pan and fitting statements act on the map, read back through Leaflet. Every
// request the page makes goes to 127.0.0.1; the tiles come from a loopback server of the test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QMutex>
#include <QStringList>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "main/core/map_page.h"
#include "mapservice/assets.h"
#include "mapservice/map_service.h"
#include "tests/support/loopback_server.h"
#include "tests/support/wait_for.h"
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
    // From the service's own origin, as orvane puts the page in.
    page_->setHtml(QString::fromStdString(MapPageHtml(service_->hostAndPort())),
                   QUrl(QString::fromStdString("http://" + service_->hostAndPort() + "/")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded; }, test::kQtWaitMs))
        << "the map page did not load";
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

  int MarkerCount() { return Eval("map.getLeafletMap().velmaraMarkers.points().length").toInt(); }

  // What the marker canvas shows once it shows every marker for the map's view: clusters first,
  // then pins, as "COUNT@LAT,LNG" (two places) joined by spaces; a cluster's count carries the
  // zoom at which it falls apart ("2>12@...").
  std::string Shown() {
    if (!WaitForScript("map.getLeafletMap().velmaraMarkers.settled()")) return "(not settled)";
    return Eval(R"JS(map.getLeafletMap().velmaraMarkers.shown().map(function (item) {
        return item.count + (item.zoom === undefined ? '' : '>' + item.zoom) + '@' +
            item.lat.toFixed(2) + ',' + item.lng.toFixed(2); }).join(' '))JS")
        .toString()
        .toStdString();
  }

  // A user's click at a place of the map, through the view as a mouse gives it.
  void ClickMapAt(double lat, double lng) {
    const QVariantList at =
        Eval("(function () { var p = map.getLeafletMap().latLngToContainerPoint([" +
             std::to_string(lat) + ", " + std::to_string(lng) + "]); return [p.x, p.y]; })()")
            .toList();
    ASSERT_EQ(at.size(), 2);
    QWidget* target = view_->focusProxy();
    const QPointF point(at[0].toDouble(), at[1].toDouble());
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, point, target->mapToGlobal(point), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                        Qt::NoModifier);
      QApplication::sendEvent(target, &event);
    }
  }

  // The alpha of the marker canvas's pixel at (dx, dy) from the map's centre.
  int MarkerAlphaFromCentre(int dx, int dy) {
    const std::string alpha = R"JS((function (dx, dy) {
        var canvas = document.querySelector('canvas.velmara-markers');
        var ratio = window.devicePixelRatio || 1;
        var size = map.getLeafletMap().getSize();
        var pad = size.multiplyBy(0.25).round();  // the canvas reaches a quarter beyond the map
        var x = Math.round((pad.x + size.x / 2 + dx) * ratio);
        var y = Math.round((pad.y + size.y / 2 + dy) * ratio);
        return canvas.getContext('2d').getImageData(x, y, 1, 1).data[3];
      }))JS";
    return Eval(alpha + "(" + std::to_string(dx) + ", " + std::to_string(dy) + ")").toInt();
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
      "(function () { var p = map.getLeafletMap().velmaraMarkers.points().pop();"
      " return [p.lat, p.lng]; })()";
  const QVariantList position = Eval(last).toList();
  ASSERT_EQ(position.size(), 2);
  EXPECT_DOUBLE_EQ(position[0].toDouble(), -27.4679);
  EXPECT_DOUBLE_EQ(position[1].toDouble(), 153.0281);
  // The pictures come from the service.
  EXPECT_EQ(Eval("map.getLeafletMap().velmaraMarkers.pictures().icon").toString().toStdString(),
            "http://" + service_->hostAndPort() + "/mapfiles/images/marker-icon.png");
  // Drawn where Leaflet's marker would stand: the pin rises above its point, and only there.
  EXPECT_EQ(Run(PanToStatement("41.9", "12.4833")), "ok");
  ASSERT_TRUE(WaitForScript("map.getLeafletMap().velmaraMarkers.drawnCount() === 2"));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return MarkerAlphaFromCentre(0, -25) == 255; }, test::kQtWaitMs));
  EXPECT_EQ(MarkerAlphaFromCentre(0, 10), 0);
  EXPECT_EQ(MarkerAlphaFromCentre(0, -60), 0);
  EXPECT_EQ(MarkerAlphaFromCentre(40, -25), 0);
  // A marker beyond the canvas at this zoom comes into it once an animated zoom out has ended;
  // there the two markers of Rome lie on each other: one cluster, its disc round their point.
  EXPECT_EQ(Run(AddMarkerStatement("41.95", "12.4833")), "ok");
  EXPECT_EQ(Eval("map.getLeafletMap().velmaraMarkers.drawnCount()").toInt(), 2);
  EXPECT_EQ(Run("map.getLeafletMap().setZoom(11, {animate: true})"), "ok");
  EXPECT_TRUE(WaitForScript("map.getLeafletMap().velmaraMarkers.drawnCount() === 3"));
  EXPECT_EQ(Shown(), "2>13@41.90,12.48 1@41.95,12.48");
  EXPECT_GT(MarkerAlphaFromCentre(0, 0), 0);
  EXPECT_EQ(MarkerAlphaFromCentre(0, -25), 0);
  // And the moves after the zoom draw anew.
  EXPECT_EQ(Run(PanToStatement("-27.4679", "153.0281")), "ok");
  EXPECT_TRUE(WaitForScript("map.getLeafletMap().velmaraMarkers.drawnCount() === 1"));
  // A marker taken off leaves the canvas, the last one in view too.
  EXPECT_EQ(Run("window.alone = new GMarker(new GLatLng(10, 10)); map.addOverlay(alone)"), "ok");
  EXPECT_EQ(Run(PanToStatement("10", "10")), "ok");
  ASSERT_TRUE(WaitForScript("map.getLeafletMap().velmaraMarkers.drawnCount() === 1"));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return MarkerAlphaFromCentre(0, -25) == 255; }, test::kQtWaitMs));
  EXPECT_EQ(Run("map.removeOverlay(alone)"), "ok");
  EXPECT_TRUE(WaitForScript("map.getLeafletMap().velmaraMarkers.drawnCount() === 0"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return MarkerAlphaFromCentre(0, -25) == 0; }, test::kQtWaitMs));
  EXPECT_EQ(MarkerCount(), 4);
}

// Of markers at the same pixel height, the newest is drawn on top: the place just located is never
// hidden under an older pin beside it.
TEST_F(MapScriptTest, TheNewestOfMarkersAtOneHeightIsOnTop) {
  EXPECT_EQ(Run("map.setCenter(new GLatLng(41.9, 12.4833), 13)"), "ok");
  // Two pins side by side, 6 pixels apart at this zoom (360 degrees are 2^21 pixels).
  EXPECT_EQ(Run("window.west = new GMarker(new GLatLng(41.9, 12.4833));"
                "window.east = new GMarker(new GLatLng(41.9, 12.4833 + 6 * 360 / 2097152))"),
            "ok");
  // A pixel of the pin's head where both pins are drawn.
  const auto pixelShown = [this](const std::string& added) {
    EXPECT_EQ(Run("map.removeOverlay(west); map.removeOverlay(east); " + added), "ok");
    EXPECT_TRUE(WaitForScript("map.getLeafletMap().velmaraMarkers.settled()"));
    EXPECT_EQ(Eval("map.getLeafletMap().velmaraMarkers.drawnCount() >= 1").toBool(), true);
    return Eval(R"JS((function () {
        var canvas = document.querySelector('canvas.velmara-markers');
        var ratio = window.devicePixelRatio || 1;
        var size = map.getLeafletMap().getSize();
        var pad = size.multiplyBy(0.25).round();
        var x = Math.round((pad.x + size.x / 2 + 3) * ratio);
        var y = Math.round((pad.y + size.y / 2 - 30) * ratio);
        return Array.from(canvas.getContext('2d').getImageData(x, y, 1, 1).data).join(',');
      })())JS")
        .toString()
        .toStdString();
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return pixelShown("map.addOverlay(west)") != "0,0,0,0"; },
                              test::kQtWaitMs));
  const std::string westAlone = pixelShown("map.addOverlay(west)");
  const std::string eastAlone = pixelShown("map.addOverlay(east)");
  ASSERT_NE(westAlone, eastAlone) << "the pixel does not tell the two pins apart";
  EXPECT_EQ(pixelShown("map.addOverlay(west); map.addOverlay(east)"), eastAlone);
  EXPECT_EQ(pixelShown("map.addOverlay(east); map.addOverlay(west)"), westAlone);
}

// Markers that lie on each other at the map's zoom are one cluster with their count; a click on
// it zooms in to where it falls apart; at the basemap's deepest zoom every marker is a pin again.
TEST_F(MapScriptTest, MarkersOnEachOtherAreOneClusterThatAClickZoomsInto) {
  EXPECT_EQ(Run(FitMapStatement(600)), "ok");
  ASSERT_TRUE(WaitForScript("map.getLeafletMap().getSize().y === 600"));
  EXPECT_EQ(Run("map.setCenter(new GLatLng(48.8566, 2.3522), 5)"), "ok");
  for (const auto& [lat, lng] :
       {std::pair{"41.9", "12.4833"}, std::pair{"41.9", "12.4833"}, std::pair{"41.9", "12.4833"},
        std::pair{"41.95", "12.4833"}, std::pair{"45.4642", "9.19"}, std::pair{"48.8566", "2.3522"},
        std::pair{"-27.4679", "153.0281"}}) {
    EXPECT_EQ(Run(AddMarkerStatement(lat, lng)), "ok");
  }
  // Rome's three and the one 2 pixels north of them at this zoom are one cluster; Milan and
  // Paris stay pins; Brisbane is far off the view.
  EXPECT_EQ(Shown(), "4>10@41.91,12.48 1@48.86,2.35 1@45.46,9.19");
  EXPECT_EQ(Eval("map.getLeafletMap().velmaraMarkers.drawnCount()").toInt(), 6);
  // Paris's lone marker is the pin it was, rising above its point.
  EXPECT_EQ(MarkerAlphaFromCentre(0, -25), 255);
  EXPECT_EQ(MarkerAlphaFromCentre(0, 10), 0);
  ClickMapAt(41.9125, 12.4833);
  ASSERT_TRUE(WaitForScript("map.getLeafletMap().getZoom() === 10"));
  EXPECT_EQ(Shown(), "3>13@41.90,12.48 1@41.95,12.48");
  // At the zoom where the cluster of one place falls apart, each marker is a pin of its own
  // again, on its place: the single locate's marker, the newest, drawn last.
  ClickMapAt(41.9, 12.4833);
  ASSERT_TRUE(WaitForScript("map.getLeafletMap().getZoom() === 13"));
  EXPECT_EQ(Shown(), "1@41.95,12.48 1@41.90,12.48 1@41.90,12.48 1@41.90,12.48");
  EXPECT_EQ(MarkerAlphaFromCentre(0, -25), 255);
}

// The locate command marks the place it last panned to again before its own marker: a cluster
// counts addresses, not those markers, and a place marked again, alone, stays its pins.
TEST_F(MapScriptTest, APlaceMarkedAgainIsNoAddressMoreInItsCluster) {
  EXPECT_EQ(Run(FitMapStatement(600)), "ok");
  ASSERT_TRUE(WaitForScript("map.getLeafletMap().getSize().y === 600"));
  EXPECT_EQ(Run("map.setCenter(new GLatLng(41.9, 12.4833), 5)"), "ok");
  // Three locates: Rome, a place north of it, Rome again, each after the previous place.
  const std::string rome = AddMarkerStatement("41.9", "12.4833");
  const std::string north = AddMarkerStatement("41.95", "12.4833");
  for (const std::string& statement :
       {rome, PanToStatement("41.9", "12.4833"), rome, north, PanToStatement("41.95", "12.4833"),
        north, rome, PanToStatement("41.9", "12.4833")}) {
    EXPECT_EQ(Run(statement), "ok");
  }
  EXPECT_EQ(MarkerCount(), 5);
  EXPECT_EQ(Shown(), "3>10@41.92,12.48");
  // Apart, Rome's three markers are two addresses; the place north, marked twice, one: its pins.
  EXPECT_EQ(Run("map.setZoom(10)"), "ok");
  EXPECT_EQ(Shown(), "2>13@41.90,12.48 1@41.95,12.48 1@41.95,12.48");
}

// A list pans many times a second: the map makes one pan in a quarter of a second at the most,
// the last one asked for, so that each place shows a moment.
TEST_F(MapScriptTest, PansComeAQuarterOfASecondApartAtTheMost) {
  EXPECT_EQ(Run(R"JS(
      var leaflet = window.leafletMap = map.getLeafletMap();
      window.panTimes = [];
      var pan = leaflet.panTo;
      leaflet.panTo = function () {
        panTimes.push(performance.now());
        return pan.apply(this, arguments);
      };
      window.pansAsked = 0;
      var places = [new GLatLng(41.9, 12.4833), new GLatLng(-27.4679, 153.0281)];
      var asking = setInterval(function () {
        map.panTo(places[pansAsked % 2]);
        if (++pansAsked === 60) clearInterval(asking);
      }, 15))JS"),
            "ok");
  ASSERT_TRUE(WaitForScript("pansAsked === 60"));
  // The last pan asked is made, in its own time: nothing here reads the view through the map,
  // which would make it at once.
  ASSERT_TRUE(WaitForScript("Math.abs(leafletMap.getCenter().lat + 27.4679) < 1e-9"));
  const QVariantList times = Eval("panTimes").toList();
  ASSERT_GE(times.size(), 2);
  EXPECT_LT(times.size(), 30) << "nearly every pan asked for was made";
  for (qsizetype i = 1; i < times.size(); ++i)
    EXPECT_GE(times[i].toDouble() - times[i - 1].toDouble(), 240.0) << "pan " << i;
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

// A pan asked while the map still glides (from the user's drag, an arrow, an earlier pan) ends
// that glide first and still settles on its own point, not on the pixel nearest to it.
TEST_F(MapScriptTest, APanAskedWhileTheMapGlidesEndsExactlyOnItsPoint) {
  EXPECT_EQ(Run("map.getLeafletMap().panBy([40, 30]); map.panTo(new GLatLng(37.06, -122.02));"
                " map.getCenter()"),
            "ok");
  EXPECT_TRUE(WaitForScript("map.getCenter().lat() === 37.06 && map.getCenter().lng() === -122.02"))
      << Eval("map.getCenter().toString()").toString().toStdString();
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
  // The basemap arrives from the service and is drawn under the tiles.
  ASSERT_TRUE(WaitForScript("map.getLeafletMap().velmaraBasemapDrawn === true"));
  const std::string attribution =
      Eval("document.querySelector('.leaflet-control-attribution').innerHTML")
          .toString()
          .toStdString();
  EXPECT_NE(attribution.find("href=\"https://db-ip.com\""), std::string::npos) << attribution;
  EXPECT_NE(attribution.find("IP geolocation by DB-IP"), std::string::npos) << attribution;
  EXPECT_NE(attribution.find("OpenStreetMap</a> contributors"), std::string::npos) << attribution;
  EXPECT_NE(attribution.find("Natural Earth</a>"), std::string::npos) << attribution;
  EXPECT_NE(
      attribution.find("GeoNames</a> (<a href=\"https://creativecommons.org/licenses/by/4.0/\""),
      std::string::npos)
      << attribution;

  // Tiles were asked of the tile server named at build time (here the test's own).
  ASSERT_TRUE(QTest::qWaitFor([&] { return tiles_->connectionCount() > 0; }, test::kQtWaitMs));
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

// No tile server to be had (no network): the basemap alone, at the zooms it can fill.
class MapScriptOffline : public MapScriptTest {
 protected:
  MapScriptOffline() : MapScriptTest(TileMode::kFailing) {}
};

TEST_F(MapScriptOffline, FailingTilesLeaveTheBasemapAtItsZoomsAndTheStatementsWork) {
  // The page asks for 13, and the basemap goes that far.
  ASSERT_TRUE(WaitForScript("map.getLeafletMap().getMaxZoom() === 13"));
  EXPECT_EQ(Eval("map.getZoom()").toInt(), 13);
  // The map type control shows the world map as the one in use.
  EXPECT_TRUE(
      WaitForScript("document.querySelectorAll('.leaflet-control-layers-base input')[0]"
                    ".checked"));
  EXPECT_NEAR(Eval("map.getCenter().lat()").toDouble(), 37.05173494, 1e-6);
  EXPECT_EQ(Run(AddMarkerStatement("-27.4679", "153.0281")), "ok");
  EXPECT_EQ(Run(PanToStatement("-27.4679", "153.0281")), "ok");
  EXPECT_EQ(MarkerCount(), 1);
  EXPECT_TRUE(WaitForScript("map.getCenter().lat() === -27.4679"));
  EXPECT_EQ(Run("map.setCenter(new GLatLng(0, 0), 16)"), "ok");
  EXPECT_EQ(Eval("map.getZoom()").toInt(), 13);
}

class MapScriptWithoutTiles : public MapScriptTest {
 protected:
  MapScriptWithoutTiles() : MapScriptTest(TileMode::kNone) {}
};

TEST_F(MapScriptWithoutTiles, OnlyTheBasemapAndTheDataSourcesAreCredited) {
  EXPECT_EQ(Eval("map.getZoom()").toInt(), 13);
  ASSERT_TRUE(WaitForScript("map.getLeafletMap().velmaraBasemapDrawn === true"));
  const std::string attribution = Eval(
                                      "document.querySelector('.leaflet-control-attribution')"
                                      ".textContent")
                                      .toString()
                                      .toStdString();
  EXPECT_NE(attribution.find("IP geolocation by DB-IP"), std::string::npos) << attribution;
  EXPECT_NE(attribution.find("Natural Earth"), std::string::npos) << attribution;
  EXPECT_NE(attribution.find("GeoNames (CC BY 4.0)"), std::string::npos) << attribution;
  EXPECT_EQ(attribution.find("OpenStreetMap"), std::string::npos) << attribution;
  EXPECT_EQ(Eval("document.querySelectorAll('.leaflet-control-layers-base input').length").toInt(),
            1);
  EXPECT_EQ(tiles_->connectionCount(), 0);
}

// Russia and Fiji reach across the antimeridian; no ring of the basemap may jump across the
// map from one edge to the other. The basemap's worker decodes it; its script is read here into
// the page itself, with the basemap, to look at what it makes.
TEST_F(MapScriptWithoutTiles, BasemapRingsDoNotJumpAcrossTheMap) {
  Eval(R"JS((function () {
      function load(name) {
        return new Promise(function (resolve) {
          var tag = document.createElement('script');
          tag.src = '/mapfiles/' + name;
          tag.onload = resolve;
          document.head.appendChild(tag);
        });
      }
      load('basemap_worker.js').then(function () { return load('basemap.js'); }).then(function () {
        window.decodedBasemap = VelmaraMap.decodeBasemap(self.VelmaraBasemap);
      });
    })())JS");
  ASSERT_TRUE(WaitForScript("window.decodedBasemap !== undefined"));
  const QVariantList jumps = Eval(R"JS((function () {
      var data = window.decodedBasemap;
      var arcs = data.arcs;
      var out = [];
      data.countries.forEach(function (country, n) {
        var name = data.names.countries[n].name;
        if (name === 'Antarctica') return;
        country.rings.forEach(function (ring) {
          var last = null;
          ring.forEach(function (ref) {
            var arc = ref < 0 ? ~ref : ref;
            for (var i = arcs.starts[arc]; i < arcs.starts[arc + 1]; i += 2) {
              if (last !== null && Math.abs(arcs.points[i] - last) > 0.5) out.push(name);
              last = arcs.points[i];
            }
          });
        });
      });
      return out;
    })())JS")
                                 .toList();
  EXPECT_GT(Eval("window.decodedBasemap.countries.length").toInt(), 200);
  EXPECT_TRUE(jumps.isEmpty()) << jumps.size() << " rings jump, first in "
                               << (jumps.isEmpty() ? "" : jumps[0].toString().toStdString());
}

// Names on the offline map: at each zoom the places that belong there, none of those that would
// crowd it, and no two names overlapping.
TEST_F(MapScriptWithoutTiles, NamesBelongToTheirZoomsAndNeverOverlap) {
  // The towns and cities come once the basemap is drawn.
  ASSERT_TRUE(WaitForScript("map.getLeafletMap().velmaraBasemapDrawn === true"));
  ASSERT_TRUE(WaitForScript("map.getLeafletMap().velmaraLabels.hasPlaces()"));
  struct Case {
    int zoom;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      // The world: capitals and the biggest cities, country names; no towns, no suburbs.
      {3, {"London", "Dublin", "Berlin", "Madrid", "Iceland"}, {"Reading", "Islington", "Oxford"}},
      // A country: its towns and the region borders' names, still no suburbs.
      {7, {"London", "Reading", "Oxford", "Brighton", "Cardiff"}, {"Islington", "Camden Town"}},
      // A city: its districts.
      {12, {"London", "Islington", "Camden Town", "Brixton"}, {"Reading", "Oxford"}},
  };
  for (const Case& c : cases) {
    const std::string zoom = std::to_string(c.zoom);
    ASSERT_EQ(Run("map.setCenter(new GLatLng(51.5085, -0.1257), " + zoom + ")"), "ok");
    ASSERT_TRUE(WaitForScript("map.getLeafletMap().velmaraLabels.zoom() === " + zoom)) << zoom;
    const QVariantList drawn = Eval("map.getLeafletMap().velmaraLabels.drawn()").toList();
    std::vector<std::string> names;
    for (const QVariant& label : drawn)
      names.push_back(label.toMap()["text"].toString().toStdString());
    const auto has = [&](const std::string& name) {
      return std::find(names.begin(), names.end(), name) != names.end();
    };
    for (const std::string& name : c.present) EXPECT_TRUE(has(name)) << name << " at " << zoom;
    for (const std::string& name : c.absent) EXPECT_FALSE(has(name)) << name << " at " << zoom;
    EXPECT_GT(drawn.size(), 20) << zoom;
    // No two boxes overlap.
    int overlaps = 0;
    for (int i = 0; i < drawn.size(); ++i) {
      const QVariantMap a = drawn[i].toMap();
      for (int j = i + 1; j < drawn.size(); ++j) {
        const QVariantMap b = drawn[j].toMap();
        const bool apart = a["x"].toDouble() + a["width"].toDouble() <= b["x"].toDouble() ||
                           b["x"].toDouble() + b["width"].toDouble() <= a["x"].toDouble() ||
                           a["y"].toDouble() + a["height"].toDouble() <= b["y"].toDouble() ||
                           b["y"].toDouble() + b["height"].toDouble() <= a["y"].toDouble();
        if (!apart) ++overlaps;
      }
    }
    EXPECT_EQ(overlaps, 0) << "at zoom " << zoom;
  }
}

}  // namespace
}  // namespace velmara::mapservice
