// orvane's map view keeps its page: the browser's context menu offers nothing that leaves it, and
// a page lost anyway, to another document or to a render process that ended, is put back by the
// next statement, which says so once.
#include "main/ui/map_view.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QUrl>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/exception.h"
#include "main/ui/browser_bridge.h"
#include "tests/support/expect_error.h"
#include "tests/support/loopback_server.h"
#include "tests/support/wait_for.h"
#include "tests/support/web_page.h"

namespace velmara {
namespace {

// A stand-in for the map API that records the markers it is given.
constexpr const char* kMarkerRecordingMapApi = R"JS(
var calls = [];
function GBrowserIsCompatible() { return true; }
function GLatLng(lat, lng) { this.lat = lat; this.lng = lng; }
function GMarker(p) { this.point = p; }
function GLargeMapControl() {}
function GMapTypeControl() {}
function GScaleControl() {}
function GMap2(element) {}
GMap2.prototype.addControl = function () {};
GMap2.prototype.enableScrollWheelZoom = function () {};
GMap2.prototype.setCenter = function () {};
GMap2.prototype.addOverlay = function (m) { calls.push("addOverlay " + m.point.lat + "," + m.point.lng); };
GMap2.prototype.panTo = function () {};
function GUnload() {}
)JS";

class MapViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = test::StartMapApiServer(kMarkerRecordingMapApi);
    view_.resize(600, 400);
    view_.show();
    view_.LoadPage("127.0.0.1:" + std::to_string(server_->port()));
    WaitForMap();
  }

  void WaitForMap() {
    WaitForReadyState(&view_, ReadyState::kComplete);
    ASSERT_TRUE(test::WaitForScript(view_.page(), "typeof map === 'object'"));
  }

  QStringList Calls() { return test::Evaluate(view_.page(), "calls.slice()").toStringList(); }

  std::unique_ptr<test::LoopbackServer> server_;
  MapView view_{nullptr};
};

// The entries that would take the browser off the map page.
const QWebEnginePage::WebAction kLeaving[] = {
    QWebEnginePage::Back,
    QWebEnginePage::Forward,
    QWebEnginePage::Reload,
    QWebEnginePage::ReloadAndBypassCache,
    QWebEnginePage::ViewSource,
    QWebEnginePage::SavePage,
    QWebEnginePage::InspectElement,
    QWebEnginePage::OpenLinkInThisWindow,
    QWebEnginePage::OpenLinkInNewWindow,
    QWebEnginePage::OpenLinkInNewTab,
    QWebEnginePage::OpenLinkInNewBackgroundTab,
    QWebEnginePage::DownloadLinkToDisk,
};

// The browser's own menu, as it builds it on a link in a page with history: the view's menu keeps
// none of the entries that leave the page, and no stray separators.
TEST_F(MapViewTest, ContextMenuOffersNothingThatLeavesThePage) {
  QMenu menu;
  const auto add = [&](QWebEnginePage::WebAction kind) { menu.addAction(view_.pageAction(kind)); };
  for (const QWebEnginePage::WebAction kind :
       {QWebEnginePage::Back, QWebEnginePage::Forward, QWebEnginePage::Reload})
    add(kind);
  menu.addSeparator();
  for (const QWebEnginePage::WebAction kind :
       {QWebEnginePage::OpenLinkInThisWindow, QWebEnginePage::OpenLinkInNewWindow,
        QWebEnginePage::OpenLinkInNewTab, QWebEnginePage::CopyLinkToClipboard,
        QWebEnginePage::DownloadLinkToDisk})
    add(kind);
  menu.addSeparator();
  add(QWebEnginePage::Copy);
  add(QWebEnginePage::SelectAll);
  menu.addSeparator();
  for (const QWebEnginePage::WebAction kind :
       {QWebEnginePage::SavePage, QWebEnginePage::ViewSource, QWebEnginePage::InspectElement})
    add(kind);
  KeepOnlyStayingEntries(&menu, &view_);
  QStringList entries;
  for (QAction* action : menu.actions()) {
    entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
  }
  const QStringList expected = {view_.pageAction(QWebEnginePage::CopyLinkToClipboard)->text(), "-",
                                view_.pageAction(QWebEnginePage::Copy)->text(),
                                view_.pageAction(QWebEnginePage::SelectAll)->text()};
  EXPECT_EQ(entries, expected);
  for (const QWebEnginePage::WebAction kind : kLeaving) {
    EXPECT_FALSE(menu.actions().contains(view_.pageAction(kind))) << kind;
  }
  // With no request from the page there is no menu at all.
  EXPECT_EQ(CreatePageContextMenu(&view_), nullptr);
  // Nothing is left to go back to, as a mouse's back button would.
  EXPECT_FALSE(view_.history()->canGoBack());
}

TEST_F(MapViewTest, ALostPageIsPutBackByTheNextStatementWhichSaysSoOnce) {
  struct Case {
    const char* how;
    std::function<void()> lose;
  };
  const Case cases[] = {
      {"another document", [&] { view_.page()->setUrl(QUrl("about:blank")); }},
      {"the render process ended",
       [&] { ::kill(static_cast<pid_t>(view_.page()->renderProcessPid()), SIGKILL); }},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(PageLost(&view_)) << c.how;
    c.lose();
    ASSERT_TRUE(QTest::qWaitFor([&] { return PageLost(&view_); }, test::kQtWaitMs)) << c.how;
    {
      SCOPED_TRACE(c.how);
      EXPECT_ERROR(view_.AddMarker("41.9", "12.5"), BrowserError, MapView::kPageLostText);
    }
    WaitForMap();
    EXPECT_FALSE(PageLost(&view_)) << c.how;
    view_.AddMarker("41.9", "12.5");
    view_.PanTo("41.9", "12.5");
    EXPECT_EQ(Calls(), QStringList{"addOverlay 41.9,12.5"}) << c.how;
  }
}

// A list's statements: queued, they go to the page together and run in order, each whatever the
// one before did, and the first error is kept. A statement that waits runs after every statement
// queued before it, even those held back while the page runs the ones before them.
TEST_F(MapViewTest, QueuedStatementsRunInOrderAndKeepTheFirstError) {
  test::Evaluate(view_.page(),
                 "var addOverlay = GMap2.prototype.addOverlay;"
                 "GMap2.prototype.addOverlay = function (m) { addOverlay(m);"
                 " if (m.point.lat === '2' || m.point.lat === '3') throw new Error(m.point.lat); };"
                 " 1");
  const auto queue = [&](std::vector<const char*> latitudes) {
    view_.SetQueued(true);
    for (const char* latitude : latitudes) view_.AddMarker(latitude, "1");
    view_.SetQueued(false);
  };
  queue({"1", "2", "3", "4"});  // sent at once
  queue({"5"});                 // held while the page runs the first four
  EXPECT_EQ(view_.statementsUnderWay(), 5);
  view_.AddMarker("6", "1");
  EXPECT_EQ(Calls(), (QStringList{"addOverlay 1,1", "addOverlay 2,1", "addOverlay 3,1",
                                  "addOverlay 4,1", "addOverlay 5,1", "addOverlay 6,1"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return view_.statementsUnderWay() == 0; }, test::kQtWaitMs));
  EXPECT_EQ(view_.TakeQueuedError(), "Error: 2");
  EXPECT_EQ(view_.TakeQueuedError(), "");
}

// Closing the window while a list's statements are under way: the page, which goes last, answers
// them as it goes, and the answers must find the view gone instead of its freed queue (the end
// of a list with host names still to come crashed orvane on closing).
TEST_F(MapViewTest, AViewDestroyedWithStatementsUnderWayIgnoresTheirAnswers) {
  for (int round = 0; round < 3; ++round) {
    auto view = std::make_unique<MapView>(nullptr);
    view->resize(600, 400);
    view->show();
    view->LoadPage("127.0.0.1:" + std::to_string(server_->port()));
    WaitForReadyState(view.get(), ReadyState::kComplete);
    ASSERT_TRUE(test::WaitForScript(view->page(), "typeof map === 'object'"));
    for (int batch = 0; batch < 2; ++batch) {  // the second waits for the first's answer
      view->SetQueued(true);
      for (int i = 0; i < 50; ++i) view->AddMarker(std::to_string(i), "1");
      view->SetQueued(false);
    }
    ASSERT_GT(view->statementsUnderWay(), 0);
    view.reset();
  }
}

}  // namespace
}  // namespace velmara
