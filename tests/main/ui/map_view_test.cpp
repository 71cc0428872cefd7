// orvane's map view keeps its page: the browser's context menu offers nothing that leaves it
// (right-clicked for real, on a link and on the map), and a page lost anyway, to another document
// or to a render process that ended, is put back by the next statement, which says so once.
#include "main/ui/map_view.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QUrl>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <functional>
#include <memory>
#include <string>

#include "common/exception.h"
#include "main/ui/browser_bridge.h"
#include "tests/support/loopback_server.h"
#include "tests/support/web_page.h"

namespace velmara {
namespace {

// A stand-in for the map API that records the markers it is given.
constexpr const char* kRecordingMapApi = R"JS(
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
    server_ = std::make_unique<test::LoopbackServer>([](test::Connection& connection) {
      const std::string request = connection.ReadHttpRequest();
      if (request.empty()) return;
      const std::string body = kRecordingMapApi;
      if (request.rfind("GET /maps?file=api&v=2 HTTP/1.1\r\n", 0) == 0) {
        connection.Send("HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
      } else {
        connection.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      }
    });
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

  void RightClick(QPoint at) {
    QWidget* target = view_.focusProxy() ? view_.focusProxy() : &view_;
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, at, target->mapToGlobal(at), Qt::RightButton,
                        type == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton,
                        Qt::NoModifier);
      QCoreApplication::sendEvent(target, &event);
    }
  }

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

TEST_F(MapViewTest, ContextMenuOffersNothingThatLeavesThePage) {
  const QUrl page = view_.page()->url();
  RunMapScript(&view_,
               "document.body.insertAdjacentHTML('afterbegin', '<a id=\"link\" "
               "href=\"http://127.0.0.1:1/elsewhere\" style=\"position:absolute; left:0; top:0; "
               "font-size:60px; z-index:9\">elsewhere</a>')");
  struct Case {
    const char* where;
    QPoint at;
    bool onLink;
  };
  const Case cases[] = {{"on a link", QPoint(30, 30), true},
                        {"on the map", QPoint(300, 250), false}};
  for (const Case& c : cases) {
    const QWebEngineContextMenuRequest* before = view_.lastContextMenuRequest();
    RightClick(c.at);
    ASSERT_TRUE(test::WaitFor([&] {
      return view_.lastContextMenuRequest() && view_.lastContextMenuRequest() != before &&
             QApplication::activePopupWidget() != nullptr;
    })) << c.where;
    EXPECT_EQ(view_.lastContextMenuRequest()->linkUrl().isEmpty(), !c.onLink) << c.where;
    // The menu the view shows holds none of the leaving entries that the browser's own would.
    const auto* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(shown, nullptr) << c.where;
    std::unique_ptr<QMenu> standard(view_.createStandardContextMenu());
    int leavingInStandard = 0;
    for (const QWebEnginePage::WebAction kind : kLeaving) {
      QAction* action = view_.pageAction(kind);
      if (standard->actions().contains(action)) ++leavingInStandard;
      EXPECT_FALSE(shown->actions().contains(action)) << c.where << ": " << kind;
    }
    EXPECT_GT(leavingInStandard, 0) << c.where << ": the browser's own menu would leave the page";
    if (c.onLink) {
      EXPECT_TRUE(shown->actions().contains(view_.pageAction(QWebEnginePage::CopyLinkToClipboard)));
    }
    QApplication::activePopupWidget()->close();
  }
  EXPECT_EQ(view_.page()->url(), page);
  // Nothing is left to go back to either, as a mouse's back button would.
  EXPECT_FALSE(view_.history()->canGoBack());
}

TEST_F(MapViewTest, ALostPageIsPutBackByTheNextStatementWhichSaysSoOnce) {
  struct Case {
    const char* how;
    std::function<void()> lose;
  };
  const Case cases[] = {
      {"another document", [&] { view_.page()->setUrl(QUrl("about:blank")); }},
      {"the render process ended", [&] { ::kill(view_.page()->renderProcessPid(), SIGKILL); }},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(PageLost(&view_)) << c.how;
    c.lose();
    ASSERT_TRUE(test::WaitFor([&] { return PageLost(&view_); })) << c.how;
    try {
      view_.AddMarker("41.9", "12.5");
      ADD_FAILURE() << c.how << ": the statement ran on a lost page";
    } catch (const Exception& e) {
      EXPECT_EQ(e.message(), MapView::kPageLostText) << c.how;
    }
    WaitForMap();
    EXPECT_FALSE(PageLost(&view_)) << c.how;
    view_.AddMarker("41.9", "12.5");
    view_.PanTo("41.9", "12.5");
    EXPECT_EQ(Calls(), QStringList{"addOverlay 41.9,12.5"}) << c.how;
  }
}

}  // namespace
}  // namespace velmara
