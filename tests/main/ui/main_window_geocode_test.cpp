// The geocode command in the real main window (offscreen) against a fake geocoder on 127.0.0.1:
// which request each geocode method sends, what lands in the current latitude and longitude, and
// what a failure leaves.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <string>

#include "common/exception.h"
#include "common/ui/guard.h"
#include "main/ui/main_window.h"
#include "tests/support/loopback_server.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/message_box_recorder.h"

namespace velmara {
namespace {

using test::Connection;
using test::LoopbackServer;

// The tests expect the third and fourth comma-separated fields to land unchanged, as strings, in
// the window's latitude and longitude.
constexpr const char* kCsvReply = "200,4,41.8919300,12.5113300";
constexpr const char* kPageReply =
    "<html><script>x={viewport:{center:{lat:41.9,lng:12.5},span:{lat:0.1}}}</script></html>";

// Answers /maps/geo with the CSV reply and /maps with the page, on kept-alive connections.
class FakeGeocoder {
 public:
  FakeGeocoder()
      : server_([](Connection& c) {
          // Serves requests on one connection until ReadHttpRequest returns an empty string.
          // Because of this, a client that keeps the connection alive is counted once by
          // connectionCount.
          for (std::string request; !(request = c.ReadHttpRequest()).empty();) {
            // rfind with position 0 is a prefix test. Only geocoder requests get the CSV reply,
            // and every other request gets the page.
            const std::string body =
                request.rfind("GET /maps/geo?", 0) == 0 ? kCsvReply : kPageReply;
            // The Content-Length header lets the client find the end of the body without the
            // server closing the connection.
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

class GeocodeCommandTest : public test::MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    // With the map host empty, only geocoder requests reach the fake.
    Create({.mapHost = "", .geocoderHost = geocoder_.host()});
  }

  FakeGeocoder geocoder_;
};

TEST_F(GeocodeCommandTest, AsksTheCsvGeocoderOnOneConnectionForTheRun) {
  for (int i = 0; i < 2; ++i) {
    window_->placeText().Clear();
    window_->placeText().AddLine("Rome, 07, Italy");
    // Resetting to "stale" before each pass shows that the second call writes the coordinates
    // again rather than leaving the first pass's values.
    window_->SetCoordinates("stale", "stale");
    window_->GeocodePlaceText();
    EXPECT_EQ(window_->latitude(), "41.8919300");
    EXPECT_EQ(window_->longitude(), "12.5113300");
  }
  EXPECT_EQ(geocoder_.requestLines(),
            "GET /maps/geo?q=Rome,+07,+Italy&output=csv&key= HTTP/1.1\n"
            "GET /maps/geo?q=Rome,+07,+Italy&output=csv&key= HTTP/1.1\n");
  // Two requests on one connection prove that the window reuses its geocoder connection between
  // commands.
  EXPECT_EQ(geocoder_.connectionCount(), 1);
}

// Each line break becomes a space, sent as '+', so "Rome" and "Italy" give two plus signs between
// them. An emptied memo still sends a request with an empty q.
TEST_F(GeocodeCommandTest, SendsTheMemoTextWithItsLineBreaksAsSpaces) {
  window_->placeText().Clear();
  window_->placeText().AddLine("Rome");
  window_->placeText().AddLine("Italy");
  window_->GeocodePlaceText();
  window_->placeText().Clear();
  window_->GeocodePlaceText();
  EXPECT_EQ(geocoder_.requestLines(),
            "GET /maps/geo?q=Rome++Italy&output=csv&key= HTTP/1.1\n"
            "GET /maps/geo?q=&output=csv&key= HTTP/1.1\n");
  EXPECT_EQ(window_->latitude(), "41.8919300");
}

TEST_F(GeocodeCommandTest, AFailedRequestKeepsTheCoordinatesAndReachesTheErrorBox) {
  // Re-creates the window pointing at a port with no listener, so the connection is refused.
  Create(
      {.mapHost = "", .geocoderHost = "127.0.0.1:" + std::to_string(test::UnusedLoopbackPort())});
  window_->placeText().AddLine("Rome, 07, Italy");
  const std::string latitude = window_->latitude();
  const std::string longitude = window_->longitude();
  test::MessageBoxRecorder boxes;
  // RunGuarded returns false when the call throws, and it shows exactly one message box.
  EXPECT_FALSE(RunGuarded([&] { window_->GeocodePlaceText(); }));
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text.toStdString(), "Socket Error # 10061\r\nConnection refused.");
  EXPECT_EQ(window_->latitude(), latitude);
  EXPECT_EQ(window_->longitude(), longitude);
}

TEST_F(GeocodeCommandTest, AsksTheMapHostUnlessPointedElsewhere) {
  // The map page asks for its script only once the event loop runs, which it does not here.
  Create({.mapHost = geocoder_.host(), .geocoderHost = ""});
  window_->placeText().AddLine("Oslo");
  window_->GeocodePlaceText();
  EXPECT_EQ(geocoder_.requestLines(), "GET /maps/geo?q=Oslo&output=csv&key= HTTP/1.1\n");
  EXPECT_EQ(window_->longitude(), "12.5113300");
}

}  // namespace
}  // namespace velmara
