// The script bridge in a real Qt WebEngine page: the map page served with a stand-in map API on
// 127.0.0.1 whose objects record every call made on them.
#include "main/ui/browser_bridge.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QStringList>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <memory>
#include <string>

#include "common/exception.h"
#include "main/core/map_page.h"
#include "tests/support/expect_error.h"
#include "tests/support/loopback_server.h"
#include "tests/support/web_page.h"

namespace velmara {
namespace {

// A stand-in for the map API: every call lands in `calls` with the types of its arguments.
constexpr const char* kRecordingMapApi = R"JS(
var calls = [];
function arg(v) { return typeof v + ":" + v; }
function point(p) { return arg(p.lat) + "," + arg(p.lng); }
function GBrowserIsCompatible() { return true; }
function GLatLng(lat, lng) { this.lat = lat; this.lng = lng; }
function GMarker(p) { this.point = p; }
function GLargeMapControl() { this.kind = "GLargeMapControl"; }
function GMapTypeControl() { this.kind = "GMapTypeControl"; }
function GScaleControl() { this.kind = "GScaleControl"; }
function GMap2(element) { calls.push("GMap2 " + element.id); }
GMap2.prototype.addControl = function (c) { calls.push("addControl " + c.kind); };
GMap2.prototype.enableScrollWheelZoom = function () { calls.push("enableScrollWheelZoom"); };
GMap2.prototype.setCenter = function (p, zoom) { calls.push("setCenter " + point(p) + " " + arg(zoom)); };
GMap2.prototype.addOverlay = function (m) { calls.push("addOverlay " + point(m.point)); };
GMap2.prototype.panTo = function (p) { calls.push("panTo " + point(p)); };
function GUnload() {}
)JS";

// The test's own look into the page, independent of the bridge.
QVariant Evaluate(QWebEngineView& view, const QString& script) {
  // Runs the script through the test's own page helper rather than through RunMapScript, so each
  // check reads the page without depending on the bridge under test, and the script's value comes
  // back.
  return test::Evaluate(view.page(), script);
}

// Copies the recording stub's `calls` array into a string list. Each entry is a call name followed
// by its arguments, each written as "type:value", so a number 13 reads "number:13" and a string
// "12.5" reads "string:12.5".
QStringList Calls(QWebEngineView& view) { return Evaluate(view, "calls.slice()").toStringList(); }

// Each test gets a fresh view. `server_` is set only by LoadMapPage. It is declared before
// `view_`, so the view is destroyed first and the page never outlives the server that serves its
// script.
class BrowserBridge : public ::testing::Test {
 protected:
  void LoadMapPage() {
    server_ = test::StartMapApiServer(kRecordingMapApi);
    const std::string host = "127.0.0.1:" + std::to_string(server_->port());
    // The base URL makes the map host the page's origin, which the `location.href` check in the
    // first test relies on.
    LoadHtmlIntoBrowser(&view_, MapPageHtml(host), MapPageBaseUrl(host));
    // Waiting for kComplete lets the page's load handler build the map before any test reads
    // `calls`.
    WaitForReadyState(&view_, ReadyState::kComplete);
  }
  void LoadPlainPage(const std::string& html) {
    LoadHtmlIntoBrowser(&view_, html);
    WaitForReadyState(&view_, ReadyState::kComplete);
  }

  std::unique_ptr<test::LoopbackServer> server_;
  QWebEngineView view_;
};

TEST_F(BrowserBridge, MapPageLoadsTheApiAndRunsLoad) {
  LoadMapPage();
  EXPECT_EQ(ReadyStateOf(&view_), ReadyState::kComplete);
  // The exact request line shows that the page asked for the version 2 API over HTTP/1.1.
  EXPECT_NE(server_->received().find("GET /maps?file=api&v=2 HTTP/1.1\r\n"), std::string::npos);
  // The order of calls is checked in full. The centre's coordinates and zoom reach the map as
  // numbers, unlike the marker arguments in the next test.
  EXPECT_EQ(Calls(view_),
            (QStringList{"GMap2 map", "addControl GLargeMapControl", "addControl GMapTypeControl",
                         "addControl GScaleControl", "enableScrollWheelZoom",
                         "setCenter number:37.05173494,number:-122.03160858 number:13"}));
  // The page counts as served by the map host, and nothing else was asked of it: no page icon.
  EXPECT_EQ(Evaluate(view_, "location.href").toString(),
            QString::fromStdString("http://127.0.0.1:" + std::to_string(server_->port()) + "/"));
  EXPECT_EQ(server_->received().find("favicon"), std::string::npos) << server_->received();
}

TEST_F(BrowserBridge, LoadingReportsLoadingUntilTheNewDocumentIsThere) {
  LoadPlainPage("<html><body><p id=\"t\">first</p></body></html>");
  LoadHtmlIntoBrowser(&view_, "<html><body><p id=\"t\">second</p></body></html>");
  // This reads the state right after the call returns, with no turn of the event loop. It is
  // already kLoading even though the first document may still be showing.
  EXPECT_EQ(ReadyStateOf(&view_), ReadyState::kLoading);
  WaitForReadyState(&view_, ReadyState::kInteractive);
  EXPECT_EQ(Evaluate(view_, "document.getElementById('t').textContent").toString(), "second");
}

TEST_F(BrowserBridge, MarkerAndPanReachTheMapWithLatitudeFirstAsStrings) {
  LoadMapPage();
  // The same marker twice gives two overlays: repeated statements are not merged.
  RunMapScript(&view_, AddMarkerStatement("41.9", "12.5"));
  RunMapScript(&view_, AddMarkerStatement("41.9", "12.5"));
  RunMapScript(&view_, PanToStatement("-33.86", "+151.2"));
  const QStringList calls = Calls(view_);
  // The guard keeps `mid` from getting a negative start. Only the last three calls are compared
  // because the load's own calls come first.
  ASSERT_GE(calls.size(), 3);
  EXPECT_EQ(calls.mid(calls.size() - 3),
            (QStringList{"addOverlay string:41.9,string:12.5", "addOverlay string:41.9,string:12.5",
                         "panTo string:-33.86,string:+151.2"}));
}

TEST_F(BrowserBridge, FittingStatementSetsTheMapHeight) {
  LoadMapPage();
  EXPECT_EQ(Evaluate(view_, "document.getElementById('map').style.height").toString(), "300px");
  RunMapScript(&view_, FitMapStatement(217));
  EXPECT_EQ(Evaluate(view_, "document.getElementById('map').style.height").toString(), "217px");
  // Its variable lands in the page's global scope, as statements run at the window's top level.
  EXPECT_EQ(Evaluate(view_, "typeof window.m").toString(), "object");
}

// Expected messages show the trimming. The thrown string holds a real CR, LF and tab, and "Gone
// away. .. \r\n\t" ends as "Gone away". Inner periods stay, as in "inner.point. stays". A message
// that is empty, or only dots, becomes "Exception occurred".
TEST_F(BrowserBridge, ScriptErrorsComeBackWithTheBrowsersMessage) {
  LoadPlainPage("<html><body><div id=\"box\"></div></body></html>");
  const struct {
    std::string statement;
    const char* message;
  } cases[] = {
      {AddMarkerStatement("37.05173494", "-122.03160858"), "ReferenceError: map is not defined"},
      {PanToStatement("1", "2"), "ReferenceError: map is not defined"},
      {"map.panTo(", "SyntaxError: Unexpected end of input"},
      {"throw 'Gone away. .. \\r\\n\\t'", "Gone away"},
      {"throw new Error('inner.point. stays. ')", "Error: inner.point. stays"},
      {"throw ''", "Exception occurred"},
      {"throw '...'", "Exception occurred"},
  };
  for (const auto& c : cases) {
    EXPECT_ERROR(RunMapScript(&view_, c.statement), BrowserError, c.message);
  }
  // The page goes on working after an error.
  RunMapScript(&view_, "document.getElementById('box').title = 'after'");
  // After seven failed statements the same page still takes a statement and keeps its effect.
  EXPECT_EQ(Evaluate(view_, "document.getElementById('box').title").toString(), "after");
}

TEST_F(BrowserBridge, MarkerBeforeTheMapExistsIsAnError) {
  // The map API cannot be had: the page loads, `map` stays undefined, fitting still works.
  test::LoopbackServer nothingHere([](test::Connection& connection) {
    // An empty read means the client closed without asking anything, so nothing is sent.
    if (connection.ReadHttpRequest().empty()) return;
    // The 404 with an empty body leaves the API script unloaded, so no map object is ever made.
    connection.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  LoadPlainPage(MapPageHtml("127.0.0.1:" + std::to_string(nothingHere.port())));
  RunMapScript(&view_, FitMapStatement(99));
  EXPECT_EQ(Evaluate(view_, "document.getElementById('map').style.height").toString(), "99px");
  const std::string statements[] = {AddMarkerStatement("1", "2"), PanToStatement("1", "2")};
  for (const std::string& statement : statements) {
    // Matched as std::exception and by prefix only. The page does have a `map` variable, so the
    // failure is a TypeError on undefined rather than the ReferenceError seen on a plain page.
    EXPECT_ERROR(RunMapScript(&view_, statement), std::exception,
                 testing::StartsWith("TypeError: Cannot read properties of undefined"));
  }
}

TEST_F(BrowserBridge, StatementValueIsDiscardedAndQuotesArePassedSafely) {
  LoadPlainPage("<html><body></body></html>");
  RunMapScript(&view_, "window.seen = \"a\\\"b\\\\c\" + '\\u2028'; 12345");
  EXPECT_EQ(Evaluate(view_, "window.seen").toString(), QString("a\"b\\c") + QChar(0x2028));
  // A CRLF between two statements runs both, so the value ends at 2.
  RunMapScript(&view_, "window.line = 1\r\nwindow.line += 1");
  EXPECT_EQ(Evaluate(view_, "window.line").toInt(), 2);
}

// Each call with a null view does nothing. A throwing statement raises no error, and the state is
// kUninitialized.
TEST(BrowserBridgeWithoutBrowser, NothingRunsAndNothingIsReported) {
  EXPECT_EQ(ReadyStateOf(nullptr), ReadyState::kUninitialized);
  LoadHtmlIntoBrowser(nullptr, "<html></html>");
  RunMapScript(nullptr, "throw 'never'");
}

TEST(ScriptErrorMessage, TrimsTrailingPeriodsBlanksAndControlCharacters) {
  const char* cases[][2] = {
      {"ReferenceError: map is not defined", "ReferenceError: map is not defined"},
      {"Object expected.", "Object expected"},
      {"Done. \r\n. \x01", "Done"},
      {"  leading stays", "  leading stays"},
      {"", "Exception occurred"},
      {" . ", "Exception occurred"},
  };
  // On failure the input is printed beside the mismatch.
  for (const auto& c : cases) EXPECT_EQ(ScriptErrorMessage(c[0]), c[1]) << c[0];
}

}  // namespace
}  // namespace velmara
