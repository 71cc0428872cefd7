// The whole locate flow as a user meets it: orvane's real window and "Find IP" dialog, the
// embedded map service with its map script, and a fixture city database in the current folder.
// The row's coordinates and the marker are the database's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "main/core/map_host.h"
#include "main/ui/browser_bridge.h"
#include "main/ui/main_window.h"
#include "mapservice/map_service.h"
#include "tests/support/city_db_writer.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/wait_for.h"
#include "tests/support/web_page.h"

namespace velmara {
namespace {

class OrvaneWithMapService : public test::ServedMainWindowFixture {
 protected:
  void StartOrvane() {
    StartServiceAndCreateWindow();
    window_->show();
    WaitForMap();
  }

  void Locate(const std::string& address) {
    Dialog().Show();
    PressOk(address);
  }

  QVariant Eval(const QString& script) { return test::Evaluate(Browser().page(), script); }
  bool WaitForScript(const QString& condition) {
    return test::WaitForScript(Browser().page(), condition);
  }

  // Every marker's position, "lat,lng", in the order they were added.
  QStringList Markers() {
    return Eval(
               "map.getLeafletMap().velmaraMarkers.points().map(function (p) {"
               " return p.lat + ',' + p.lng; })")
        .toStringList();
  }

  std::vector<std::string> LastRow() {
    const int count = RowCount();
    if (count == 0) return {};
    return RowContents(count - 1);
  }
};

TEST_F(OrvaneWithMapService, LocatedRowAndMarkerCarryTheDatabasesCoordinates) {
  test::WriteCityDatabase("GeoLiteCity.dat",
                          {{"127.0.0.0/8", "IT", "07", "Rome", "00100", 41.9028, 12.4964}});
  StartOrvane();
  test::MessageBoxRecorder boxes;

  Locate("127.0.0.1");
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(LastRow(), (std::vector<std::string>{"Rome, 07, Italy", "127.0.0.1", "41.9028",
                                                 "12.4964", "localhost"}));
  // The previous place (the map's initial centre) is marked once more, then the new one.
  EXPECT_EQ(Markers(), (QStringList{"37.05173494,-122.03160858", "41.9028,12.4964"}));
  EXPECT_TRUE(
      WaitForScript("map.getCenter().lat() === 41.9028 && map.getCenter().lng() === 12.4964"));

  // The downloader replaces the database while orvane runs: the next locate uses the new one.
  const std::string fresh = "GeoLiteCity.dat.new";
  test::WriteCityDatabase(fresh, {{"127.0.0.0/8", "AU", "07", "Brisbane", "", -27.4679, 153.0281}});
  const auto builds = service_->gazetteerBuilds();
  std::filesystem::rename(fresh, "GeoLiteCity.dat");
  // The geocoder takes the new file once it has been quiet for a second; the locate reads it
  // at once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return service_->gazetteerBuilds() > builds; }, 30000));
  Locate("127.0.0.1");
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(LastRow(), (std::vector<std::string>{"Brisbane, 07, Australia", "127.0.0.1", "-27.4679",
                                                 "153.0281", "localhost"}));
  EXPECT_EQ(Markers().size(), 4);
  EXPECT_EQ(Markers().back(), "-27.4679,153.0281");
  EXPECT_TRUE(
      WaitForScript("map.getCenter().lat() === -27.4679 && map.getCenter().lng() === 153.0281"));
}

// A renamed row is geocoded from what the user typed: shown again, its marker goes there.
TEST_F(OrvaneWithMapService, ARowRenamedAsPeopleWritePlacesMovesTheMarkerThere) {
  test::WriteCityDatabase("GeoLiteCity.dat",
                          {{"127.0.0.0/8", "IT", "07", "Rome", "00100", 41.9028, 12.4964}});
  StartOrvane();
  test::MessageBoxRecorder boxes;
  Locate("127.0.0.1");
  ASSERT_EQ(RowCount(), 1);
  const struct {
    const char* typed;
    double latitude;
    double longitude;
  } cases[] = {
      {"Paris", 48.85, 2.35},
      {"Mountain View, CA, United States", 37.39, -122.08},
      {"München, Bayern, Germany", 48.14, 11.58},
      {"austin tx", 30.27, -97.74},
      {"Sao Paulo", -23.55, -46.64},
      {"Germany", 52.52, 13.40},
  };
  for (const auto& c : cases) {
    window_->results().SetCaption(0, c.typed);  // as if edited in place
    List().setCurrentIndex(List().model()->index(0, 0));
    const auto before = Markers().size();
    window_->ShowCurrentRowAgain();
    EXPECT_TRUE(boxes.boxes().empty()) << c.typed;
    ASSERT_TRUE(QTest::qWaitFor([&] { return Markers().size() > before; }, test::kQtWaitMs))
        << c.typed;
    const QStringList at = Markers().back().split(',');
    EXPECT_NEAR(at[0].toDouble(), c.latitude, 0.2) << c.typed;
    EXPECT_NEAR(at[1].toDouble(), c.longitude, 0.3) << c.typed;
  }
}

TEST_F(OrvaneWithMapService, PlaceTextsBeyondAsciiReachTheGeocoderByteForByte) {
  // Latin-1 and UTF-8 names, as older and newer databases store them. Augsburg covers more
  // addresses, so a place text that arrived mangled would fall back to its coordinates.
  for (const char* city : {"M\xFCnchen", "Z\xC3\xBCrich"}) {
    test::WriteCityDatabase("GeoLiteCity.dat.new",
                            {{"127.0.0.0/8", "DE", "02", city, "", 48.1374, 11.5755},
                             {"128.0.0.0/1", "DE", "02", "Augsburg", "", 48.3705, 10.8978}});
    const auto builds = service_ ? service_->gazetteerBuilds() : 0;
    std::filesystem::rename("GeoLiteCity.dat.new", "GeoLiteCity.dat");
    if (!window_) StartOrvane();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service_->gazetteerBuilds() > builds; }, 30000));
    test::MessageBoxRecorder boxes;
    Locate("127.0.0.1");
    EXPECT_TRUE(boxes.boxes().empty());
    const std::vector<std::string> row = LastRow();
    ASSERT_EQ(row.size(), 5u) << city;
    EXPECT_EQ(row[2], "48.1374") << city;
    EXPECT_EQ(row[3], "11.5755") << city;
  }
}

}  // namespace
}  // namespace velmara
