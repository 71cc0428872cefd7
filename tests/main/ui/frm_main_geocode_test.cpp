// The geocode command in the real main window (offscreen) against a fake geocoder on 127.0.0.1:
// which request each radio setting sends, what lands in leLat and leLng, and what a failure
// leaves.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <string>

#include "common/exception.h"
#include "common/ui/guard.h"
#include "main/core/map_host.h"
#include "main/ui/frm_main.h"
#include "tests/support/loopback_server.h"
#include "tests/support/message_box_recorder.h"

namespace velmara {
namespace {

using test::Connection;
using test::LoopbackServer;

// The test expects the third and fourth fields to land verbatim in leLat and leLng on the API
// path.
constexpr const char* kCsvReply = "200,4,41.8919300,12.5113300";
// The page scrape takes the viewport centre, so 41.9 and 12.5 land in the fields on the scrape
// path.
constexpr const char* kPageReply =
    "<html><script>x={viewport:{center:{lat:41.9,lng:12.5},span:{lat:0.1}}}</script></html>";

// Answers /maps/geo with the CSV reply and /maps with the page, on kept-alive connections.
class FakeGeocoder {
 public:
  FakeGeocoder()
      : server_([](Connection& c) {
          // Requests on one connection are served until ReadHttpRequest returns empty, meaning the
          // client closed. This keeps the connection alive across clicks, which connectionCount
          // checks.
          for (std::string request; !(request = c.ReadHttpRequest()).empty();) {
            // rfind at position 0 is a prefix test. Only "/maps/geo?" requests get the CSV reply;
            // every other request gets the page.
            const std::string body =
                request.rfind("GET /maps/geo?", 0) == 0 ? kCsvReply : kPageReply;
            // Content-Length marks the end of the reply without closing the connection.
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\n\r\n" + body);
          }
        }) {}

  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  std::string requestLines() const { return server_.requestLines(); }
  int connectionCount() const { return server_.connectionCount(); }

 private:
  LoopbackServer server_;
};

class GeocodeCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<TfrmMain>();
    window_->geocoderHost_ = geocoder_.host();
  }
  // The window goes before the fake geocoder, so no request from it outlives the server.
  void TearDown() override { window_.reset(); }

  FakeGeocoder geocoder_;
  std::unique_ptr<TfrmMain> window_;
};

TEST_F(GeocodeCommandTest, EachRadioSettingAsksItsOwnWay) {
  const struct {
    bool api;
    bool cheat;
    const char* requestLine;  // empty: nothing asked
    const char* latitude;
    const char* longitude;
  } cases[] = {
      {true, false, "GET /maps/geo?q=Rome,+07,+Italy&output=csv&key= HTTP/1.1", "41.8919300",
       "12.5113300"},
      {false, true, "GET /maps?q=Rome,+07,+Italy&output=csv HTTP/1.1", "41.9", "12.5"},
      {true, true, "GET /maps/geo?q=Rome,+07,+Italy&output=csv&key= HTTP/1.1", "41.8919300",
       "12.5113300"},
      {false, false, "", "", ""},
  };
  std::string expectedLines;
  for (const auto& c : cases) {
    // When both radios are set the API wins, as the third row repeats the first. When neither is
    // set, no request is made and both fields end empty.
    window_->rbAPI = c.api;
    window_->rbCheat = c.cheat;
    window_->mmGeocode.Clear();
    window_->mmGeocode.AddLine("Rome, 07, Italy");
    window_->leLat = "stale";
    window_->leLng = "stale";
    window_->btnGeocodeClick();
    // requestLines accumulates over the whole loop, so each case appends its own line. The text
    // "Rome, 07, Italy" is sent with spaces as '+' and the comma kept.
    if (*c.requestLine != '\0') expectedLines += std::string(c.requestLine) + "\n";
    EXPECT_EQ(geocoder_.requestLines(), expectedLines) << c.api << c.cheat;
    EXPECT_EQ(window_->leLat, c.latitude) << c.api << c.cheat;
    EXPECT_EQ(window_->leLng, c.longitude) << c.api << c.cheat;
  }
  EXPECT_EQ(geocoder_.connectionCount(), 1);  // one connection for the run
}

// The break between "Rome" and "Italy" becomes "++" in the query. An empty memo still sends a
// request, with an empty `q=`.
TEST_F(GeocodeCommandTest, SendsTheMemoTextWithItsLineBreaksAsSpaces) {
  window_->mmGeocode.Clear();
  window_->mmGeocode.AddLine("Rome");
  window_->mmGeocode.AddLine("Italy");
  window_->btnGeocodeClick();
  window_->mmGeocode.Clear();
  window_->btnGeocodeClick();
  EXPECT_EQ(geocoder_.requestLines(),
            "GET /maps/geo?q=Rome++Italy&output=csv&key= HTTP/1.1\n"
            "GET /maps/geo?q=&output=csv&key= HTTP/1.1\n");
  EXPECT_EQ(window_->leLat, "41.8919300");
}

TEST_F(GeocodeCommandTest, AFailedRequestKeepsTheCoordinatesAndReachesTheErrorBox) {
  // Nothing listens on this port, so the connection is refused. The error box shows the message in
  // the Windows socket style.
  window_->geocoderHost_ = "127.0.0.1:" + std::to_string(test::UnusedLoopbackPort());
  window_->mmGeocode.AddLine("Rome, 07, Italy");
  const std::string latitude = window_->leLat;
  const std::string longitude = window_->leLng;
  test::MessageBoxRecorder boxes;
  // RunGuarded catches the error, shows it in exactly one box and returns false.
  EXPECT_FALSE(RunGuarded([&] { window_->btnGeocodeClick(); }));
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text.toStdString(), "Socket Error # 10061\r\nConnection refused.");
  EXPECT_EQ(window_->leLat, latitude);
  EXPECT_EQ(window_->leLng, longitude);

  window_->rbAPI = false;
  window_->rbCheat = true;
  window_->mmGeocode.SetText("x");
  window_->leLat = "1";
  // In scrape mode a CSV body has no viewport to scrape, so the click throws this Exception and
  // leLat keeps "1".
  try {
    // A CSV reply where the page scrape expects a map page.
    LoopbackServer csvOnly([](Connection& c) {
      c.ReadHttpRequest();
      c.Send("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n200,4,1,2");
    });
    window_->geocoderHost_ = "127.0.0.1:" + std::to_string(csvOnly.port());
    window_->btnGeocodeClick();
    // This line is reached only when the click threw nothing.
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "I think google changed the html, this is a problem.");
  }
  EXPECT_EQ(window_->leLat, "1");
}

TEST_F(GeocodeCommandTest, AsksTheMapHostUnlessPointedElsewhere) {
  if (!UsesEmbeddedMapService()) GTEST_SKIP() << "this build names its map host";
  const std::string previous = MapHost();
  // The host is cleared, so the window falls back to MapHost(). The host is restored right after
  // the click, before any check.
  SetEmbeddedMapHost(geocoder_.host());
  window_->geocoderHost_.clear();
  window_->mmGeocode.AddLine("Oslo");
  window_->btnGeocodeClick();
  SetEmbeddedMapHost(previous);
  EXPECT_EQ(geocoder_.requestLines(), "GET /maps/geo?q=Oslo&output=csv&key= HTTP/1.1\n");
  EXPECT_EQ(window_->leLng, "12.5113300");
}

}  // namespace
}  // namespace velmara
