// The locate command in the real main window and its "Find IP" dialog: a fixture city database in
// the current directory, and a stand-in map service on 127.0.0.1 whose map API records every call
// and whose geocoder answers from a table.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <QSplitter>
#include <QStringList>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/core/map_host.h"
#include "main/ui/browser_bridge.h"
#include "main/ui/main_window.h"
#include "tests/support/city_db_writer.h"
#include "tests/support/loopback_server.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/wait_for.h"
#include "tests/support/web_page.h"

namespace velmara {
namespace {

constexpr const char* kLocateRecordingMapApi = R"JS(
var calls = [];
function arg(v) { return typeof v + ":" + v; }
function point(p) { return arg(p.lat) + "," + arg(p.lng); }
function GBrowserIsCompatible() { return true; }
function GLatLng(lat, lng) { this.lat = lat; this.lng = lng; }
function GMarker(p) { this.point = p; }
function GLargeMapControl() {}
function GMapTypeControl() {}
function GScaleControl() {}
function GMap2(element) { calls.push("GMap2"); }
GMap2.prototype.addControl = function (c) {};
GMap2.prototype.enableScrollWheelZoom = function () {};
GMap2.prototype.setCenter = function (p, zoom) {};
GMap2.prototype.addOverlay = function (m) {
  if (m.point.lat == "66.6") throw new Error("No overlay in the Arctic.");
  calls.push("addOverlay " + point(m.point));
};
GMap2.prototype.panTo = function (p) { calls.push("panTo " + point(p)); };
function GUnload() {}
)JS";

// The stand-in map service: the map API (or a 404 when `serveApi` is off) and the CSV geocoder,
// which answers from `answers` by the query text as sent, "602,0,0,0" for anything else.
class FakeMapService {
 public:
  explicit FakeMapService(bool serveApi = true) {
    server_.Get("/maps", [serveApi](const httplib::Request& request, httplib::Response& reply) {
      // The browser's network service outlives the window: it must not hold the server open.
      reply.set_header("Connection", "close");
      if (!serveApi || request.target != "/maps?file=api&v=2") {
        reply.status = 404;
        return;
      }
      reply.set_content(kLocateRecordingMapApi, "text/javascript");
    });
    server_.Get("/maps/geo", [this](const httplib::Request& request, httplib::Response& reply) {
      std::lock_guard lock(mutex_);
      requestLines_ += "GET " + request.target + " " + request.version + "\n";
      constexpr std::string_view kPrefix = "/maps/geo?q=";
      std::string query = request.target.substr(kPrefix.size());
      query = query.substr(0, query.find("&output=csv&key="));
      const auto answer = answers_.find(query);
      reply.set_content(answer == answers_.end() ? "602,0,0,0" : answer->second, "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeMapService() {
    server_.stop();
    thread_.join();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  void Answer(const std::string& query, const std::string& body) {
    std::lock_guard lock(mutex_);
    answers_[query] = body;
  }
  // The geocoder's request lines as received, one a line.
  std::string requestLines() const {
    std::lock_guard lock(mutex_);
    return requestLines_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> answers_;
  std::string requestLines_;
};

QVariant Evaluate(QWebEngineView* view, const QString& script) {
  return test::Evaluate(view->page(), script);
}

struct RowTexts {
  std::string caption;
  std::vector<std::string> cells;
  bool operator==(const RowTexts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const RowTexts& row) {
  out << '"' << row.caption << '"';
  for (const std::string& cell : row.cells) out << " | \"" << cell << '"';
  return out;
}

class LocateFlow : public test::MainWindowFixture {
 protected:
  void SetUp() override {
    if (!UsesEmbeddedMapService()) GTEST_SKIP() << "this build names its map host";
    MainWindowFixture::SetUp();
  }

  // The database for 127.0.0.0/8, the one address range whose host name the tests may resolve.
  static void WriteDatabase() {
    test::WriteCityDatabase("GeoLiteCity.dat", {{"127.0.0.0/8", "IT", "07", "Rome", "", 41.9, 12.5},
                                                {"10.0.0.0/8", "CH", "", "", "", 47, 8}});
  }

  // The window as the program opens it, the map page loaded, the dialog shown. The geocoder is
  // the map service unless `geocoderHost` names another.
  void OpenWindow(bool serveApi = true, const std::string& geocoderHost = "",
                  ReverseLookup reverseLookup = {}) {
    service_ = std::make_unique<FakeMapService>(serveApi);
    Create({.mapHost = service_->host(), .geocoderHost = geocoderHost});
    if (reverseLookup) window_->SetReverseLookup(std::move(reverseLookup));
    window_->show();
    WaitForReadyState(&Browser(), ReadyState::kComplete);
    Dialog().Show();
  }

  QStringList Calls() const {
    return Evaluate(&window_->mapView(), "typeof calls == 'undefined' ? [] : calls.slice(1)")
        .toStringList();
  }

  std::vector<RowTexts> Rows() {
    std::vector<RowTexts> rows;
    for (int i = 0; i < RowCount(); ++i) {
      std::vector<std::string> texts = RowContents(i);
      rows.push_back({texts.front(), std::vector<std::string>(texts.begin() + 1, texts.end())});
    }
    return rows;
  }

  std::unique_ptr<FakeMapService> service_;
};

TEST_F(LocateFlow, LocateFillsARowAndMarksThePreviousPlaceThenTheNewOne) {
  WriteDatabase();
  OpenWindow();
  service_->Answer("Rome,+07,+Italy", "200,4,41.9028,12.4964");
  test::MessageBoxRecorder boxes;

  PressOk("127.0.0.1");
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_FALSE(Dialog().isVisible());
  EXPECT_EQ(Rows(), (std::vector<RowTexts>{
                        {"Rome, 07, Italy", {"127.0.0.1", "41.9028", "12.4964", "localhost"}}}));
  EXPECT_EQ(window_->placeText().Text(), "Rome, 07, Italy\r\n");
  EXPECT_EQ(window_->latitude(), "41.9028");
  EXPECT_EQ(window_->longitude(), "12.4964");
  EXPECT_EQ(service_->requestLines(), "GET /maps/geo?q=Rome,+07,+Italy&output=csv&key= HTTP/1.1\n");
  // First the map's initial centre, then the new place, then the pan there.
  EXPECT_EQ(Calls(), (QStringList{"addOverlay string:37.05173494,string:-122.03160858",
                                  "addOverlay string:41.9028,string:12.4964",
                                  "panTo string:41.9028,string:12.4964"}));

  // The same address again: one more row, and the previous place is marked once more first.
  service_->Answer("Rome,+07,+Italy", "200,4,41.9,12.5");
  Dialog().Show();
  PressOk("127.0.0.1");
  EXPECT_EQ(Rows().size(), 2u);
  EXPECT_EQ(Rows()[1], (RowTexts{"Rome, 07, Italy", {"127.0.0.1", "41.9", "12.5", "localhost"}}));
  EXPECT_EQ(Calls().mid(3),
            (QStringList{"addOverlay string:41.9028,string:12.4964",
                         "addOverlay string:41.9,string:12.5", "panTo string:41.9,string:12.5"}));
}

TEST_F(LocateFlow, MalformedAddressesDoNothingSilently) {
  WriteDatabase();
  OpenWindow();
  window_->placeText().SetText("roma");
  test::MessageBoxRecorder boxes;
  for (const char* address : {"0.0.0.0", "010.1.1.1", "1.2.3.256", "", "127.0.0.1.1"}) {
    Dialog().Show();
    PressOk(address);
    EXPECT_FALSE(Dialog().isVisible()) << address;
  }
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(Calls().isEmpty());
  EXPECT_EQ(window_->placeText().Text(), "roma");
}

TEST_F(LocateFlow, FourthPartBeyondTheIntegerRangeIsAnErrorThatChangesNothing) {
  WriteDatabase();
  OpenWindow();
  window_->placeText().SetText("roma");
  test::MessageBoxRecorder boxes;
  PressOk("1.2.3.99999999999");
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "'99999999999' is not a valid integer value.");
  EXPECT_EQ(boxes.boxes()[0].icon, MessageIcon::Error);
  EXPECT_TRUE(Dialog().isVisible());
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(Calls().isEmpty());
  EXPECT_EQ(window_->placeText().Text(), "roma");
}

TEST_F(LocateFlow, MissingDatabaseLeavesAnEmptyRowUntilTheFileAppears) {
  WriteDatabase();
  OpenWindow();
  std::filesystem::remove("GeoLiteCity.dat");  // taken away while the program runs
  service_->Answer("Rome,+07,+Italy", "200,4,41.9,12.5");
  window_->placeText().SetText("roma");
  test::MessageBoxRecorder boxes;

  PressOk("127.0.0.1");
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text.toStdString(), "Cannot open file \"" +
                                                     (folder() / "GeoLiteCity.dat").string() +
                                                     "\". No such file or directory.");
  EXPECT_TRUE(Dialog().isVisible());
  EXPECT_EQ(Rows(), (std::vector<RowTexts>{{"", {}}}));
  EXPECT_EQ(window_->placeText().Text(), "");
  EXPECT_EQ(window_->latitude(), "37.05173494");
  EXPECT_EQ(Calls(), (QStringList{"addOverlay string:37.05173494,string:-122.03160858"}));

  // OK again once the file is there: a complete row, without a restart.
  WriteDatabase();
  PressOk("127.0.0.1");
  EXPECT_EQ(boxes.boxes().size(), 1u);
  EXPECT_FALSE(Dialog().isVisible());
  EXPECT_EQ(Rows(),
            (std::vector<RowTexts>{
                {"", {}}, {"Rome, 07, Italy", {"127.0.0.1", "41.9", "12.5", "localhost"}}}));
}

TEST_F(LocateFlow, UnreachableGeocoderLeavesCaptionAndAddressOnly) {
  WriteDatabase();
  // The map page loads from the map service; the geocoder's host refuses connections.
  OpenWindow(/*serveApi=*/true, "127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()));
  test::MessageBoxRecorder boxes;

  PressOk("10.1.2.3");
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "Socket Error # 10061\r\nConnection refused.");
  EXPECT_TRUE(Dialog().isVisible());
  EXPECT_EQ(Rows(), (std::vector<RowTexts>{{", , Switzerland", {"10.1.2.3"}}}));
  EXPECT_EQ(window_->placeText().Text(), ", , Switzerland\r\n");
  EXPECT_EQ(window_->latitude(), "37.05173494");
  EXPECT_EQ(window_->longitude(), "-122.03160858");
  EXPECT_EQ(Calls(), (QStringList{"addOverlay string:37.05173494,string:-122.03160858"}));
}

TEST_F(LocateFlow, AnAddressWithoutAHostNameEndsInUnresolvedHost) {
  WriteDatabase();
  std::vector<std::string> asked;
  OpenWindow(true, "", [&](const IpAddress& address) -> std::optional<std::string> {
    asked.push_back(address.Text());
    return std::nullopt;  // the resolver finds no name
  });
  service_->Answer(",+,+Switzerland", "200,1,47,8");
  test::MessageBoxRecorder boxes;
  PressOk("10.1.2.3");
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(
      Rows(),
      (std::vector<RowTexts>{{", , Switzerland", {"10.1.2.3", "47", "8", "Unresolved Host"}}}));
  EXPECT_EQ(asked, std::vector<std::string>{"10.1.2.3"});
}

TEST_F(LocateFlow, AddressWithoutACityIsGeocodedAsCityNotPresent) {
  test::WriteCityDatabase("GeoLiteCity.dat", {{"10.0.0.0/8", "CH", "ZH", "Zurich", "", 47, 8}});
  OpenWindow();
  service_->Answer("ERROR+City+not+present", "200,1,-1.5,+2.25");
  test::MessageBoxRecorder boxes;
  PressOk("127.0.0.1");
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(Rows(), (std::vector<RowTexts>{
                        {"ERROR City not present", {"127.0.0.1", "-1.5", "+2.25", "localhost"}}}));
  EXPECT_EQ(Calls().mid(1),
            (QStringList{"addOverlay string:-1.5,string:+2.25", "panTo string:-1.5,string:+2.25"}));
}

TEST_F(LocateFlow, CoordinatesThatAreNoNumbersAreNotMarked) {
  WriteDatabase();
  OpenWindow();
  service_->Answer("Rome,+07,+Italy", "602,0,0");  // two commas: latitude empty
  test::MessageBoxRecorder boxes;
  PressOk("127.0.0.1");
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(
      Rows(),
      (std::vector<RowTexts>{{"Rome, 07, Italy", {"127.0.0.1", "", "602,0,0", "localhost"}}}));
  EXPECT_EQ(Calls(), (QStringList{"addOverlay string:37.05173494,string:-122.03160858"}));

  // Blanks around a number are dropped; a comma as decimal separator or two points are no number.
  const struct {
    const char* latitude;
    const char* longitude;
    const char* call;  // nullptr: nothing runs
  } cases[] = {
      {" 41.9\r\n", "\t12.5 ", "addOverlay string:41.9,string:12.5"},
      {"41,9", "12.5", nullptr},
      {"41.9.1", "12.5", nullptr},
      {"-", "12.5", nullptr},
      {"41.9", ".", nullptr},
  };
  for (const auto& c : cases) {
    const auto before = Calls().size();
    window_->SetCoordinates(c.latitude, c.longitude);
    window_->AddMarkerAtCurrentPlace();
    const QStringList after = Calls().mid(before);
    EXPECT_EQ(after, c.call ? QStringList{c.call} : QStringList{}) << c.latitude;
  }
}

TEST_F(LocateFlow, MarkerWithoutAMapIsAnErrorBeforeAnyRow) {
  WriteDatabase();
  OpenWindow(/*serveApi=*/false);
  window_->placeText().SetText("roma");
  test::MessageBoxRecorder boxes;
  PressOk("127.0.0.1");
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text.toStdString().rfind(
                "TypeError: Cannot read properties of undefined (reading 'addOverlay')", 0),
            0u);
  EXPECT_TRUE(Dialog().isVisible());
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(window_->placeText().Text(), "");
}

TEST_F(LocateFlow, DoubleClickReshowsTheRowWithoutChangingIt) {
  WriteDatabase();
  OpenWindow();
  service_->Answer("Rome,+07,+Italy", "200,4,41.9,12.5");
  service_->Answer("Rome,+Lazio", "200,4,41.89,12.49");
  test::MessageBoxRecorder boxes;
  PressOk("127.0.0.1");
  window_->results().SetCaption(0, "Rome, Lazio");  // as if edited in place
  List().setCurrentIndex(window_->results().index(0, 0));
  const auto before = Calls().size();

  window_->ShowCurrentRowAgain();
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(Rows(),
            (std::vector<RowTexts>{{"Rome, Lazio", {"127.0.0.1", "41.9", "12.5", "localhost"}}}));
  EXPECT_EQ(window_->latitude(), "41.89");
  EXPECT_EQ(Calls().mid(before), (QStringList{"addOverlay string:41.89,string:12.49",
                                              "panTo string:41.89,string:12.49"}));
}

TEST_F(LocateFlow, MapErrorAfterTheGeocodingLeavesTheRowComplete) {
  WriteDatabase();
  OpenWindow();
  service_->Answer("Rome,+07,+Italy", "200,4,66.6,25.7");
  test::MessageBoxRecorder boxes;
  PressOk("127.0.0.1");
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "Error: No overlay in the Arctic.");
  EXPECT_TRUE(Dialog().isVisible());
  EXPECT_EQ(
      Rows(),
      (std::vector<RowTexts>{{"Rome, 07, Italy", {"127.0.0.1", "66.6", "25.7", "localhost"}}}));
  // The marker failed, so the pan never ran.
  EXPECT_EQ(Calls(), (QStringList{"addOverlay string:37.05173494,string:-122.03160858"}));
}

TEST_F(LocateFlow, MapElementTakesTheBrowsersHeight) {
  WriteDatabase();
  OpenWindow();
  const auto mapHeight = [this] {
    return Evaluate(&Browser(), "document.getElementById('map').style.height")
        .toString()
        .toStdString();
  };
  const auto browserHeight = [this] { return std::to_string(Browser().height() - 4) + "px"; };
  EXPECT_EQ(mapHeight(), browserHeight());  // fitted once the page had loaded

  const int heightBefore = Browser().height();
  window_->resize(window_->width(), window_->height() + 60);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Browser().height() > heightBefore; }, test::kQtWaitMs));
  EXPECT_EQ(mapHeight(), browserHeight());

  // A splitter move fits to the browser's height at the request (the drag below shows the move
  // itself goes ahead).
  Evaluate(&Browser(), "document.getElementById('map').style.height = '1px'");
  window_->FitMapBeforeSplitterMove();
  EXPECT_EQ(mapHeight(), browserHeight());

  // Hidden, the window fits at once, without waiting on the page.
  window_->hide();
  Evaluate(&Browser(), "document.getElementById('map').style.height = '1px'");
  Browser().Fit();
  EXPECT_EQ(mapHeight(), browserHeight());
}

// The user drags the splitter's handle down: at the drag's request the map takes the browser's
// height before the move, not the larger one the move gives the browser.
TEST_F(LocateFlow, DraggingTheSplitterHandleFitsTheMapBeforeTheMove) {
  WriteDatabase();
  OpenWindow();
  QSplitterHandle* handle = test::FindControl<QSplitter>(window_.get(), "Splitter1")->handle(1);
  Evaluate(&Browser(), "document.getElementById('map').style.height = '1px'");
  const int before = Browser().height();
  const QPoint grip = handle->rect().center();
  const QPoint lower = grip + QPoint(0, 40);
  QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, grip);
  QTest::mouseMove(handle, lower);
  QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, lower);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Browser().height() > before; }, test::kQtWaitMs));
  ASSERT_GT(Browser().height(), before);  // the drag moved the handle down
  EXPECT_EQ(Evaluate(&Browser(), "document.getElementById('map').style.height").toString(),
            QString::number(before - 4) + "px");
}

}  // namespace
}  // namespace velmara
