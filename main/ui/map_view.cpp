#include "main/ui/map_view.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QWebEnginePage>
#include <utility>

#include "common/exception.h"
#include "common/text_bytes.h"
#include "common/ui/guard.h"
#include "main/core/map_page.h"
#include "main/ui/browser_bridge.h"

namespace velmara {

MapView::~MapView() { *alive_ = false; }

MapView::MapView(QWidget* parent) : QWebEngineView(parent) {
  // Drops are the window's: the browser would open a dropped file in place of the map page.
  setAcceptDrops(false);
  // Queued statements whose render process has ended never answer: none is under way any more.
  connect(page(), &QWebEnginePage::renderProcessTerminated, this, [this] {
    if (underWay_ == 0) return;
    underWay_ = 0;
    scriptsUnderWay_ = 0;
    unsent_.clear();
    if (queuedError_.empty()) queuedError_ = kPageLostText;
    if (queuedDone_) queuedDone_();
  });
}

void MapView::LoadPage(std::string_view mapHost) {
  mapHost_ = std::string(mapHost);
  pageLoaded_ = false;
  LoadHtmlIntoBrowser(this, MapPageHtml(mapHost), MapPageBaseUrl(mapHost));
  // A fitting asked for while the window was hidden and the page not there yet had nothing to fit;
  // the map takes the browser's height as soon as its page has loaded.
  connect(
      page(), &QWebEnginePage::loadFinished, this,
      [this](bool) {
        pageLoaded_ = true;
        RunGuarded([this] { Fit(); });
      },
      Qt::SingleShotConnection);
}

void MapView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = CreatePageContextMenu(this);
  if (!menu) return;
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void MapView::PutBackLostPage() {
  if (mapHost_.empty() || !PageLost(this)) return;
  LoadPage(mapHost_);
  throw BrowserError(kPageLostText);
}

void MapView::Fit() {
  PutBackLostPage();
  if (window()->isVisible()) {
    QPointer<MapView> alive(this);
    WaitForReadyState(this, ReadyState::kComplete);
    if (!alive) return;
  } else if (!pageLoaded_) {
    // The browser still shows the blank page that the map page replaces: the statement would fail
    // there for want of the map element.
    return;
  }
  // The height is taken when the wait has ended: nested resizes may have changed it meanwhile.
  RunMapScript(this, FitMapStatement(height() - 4 * kBorderHeight));
}

void MapView::AddMarker(std::string_view latitude, std::string_view longitude) {
  latitude = Trim(latitude);
  longitude = Trim(longitude);
  if (!IsPlainDecimal(latitude) || !IsPlainDecimal(longitude)) return;
  PutBackLostPage();
  RunStatement(AddMarkerStatement(latitude, longitude));
}

void MapView::PanTo(std::string_view latitude, std::string_view longitude) {
  latitude = Trim(latitude);
  longitude = Trim(longitude);
  if (!IsPlainDecimal(latitude) || !IsPlainDecimal(longitude)) return;
  PutBackLostPage();
  RunStatement(PanToStatement(latitude, longitude));
}

void MapView::SetQueued(bool queued) {
  queued_ = queued;
  // The page runs one script of queued statements at a time; the next takes all that came
  // meanwhile.
  if (!queued_ && scriptsUnderWay_ == 0) SendQueued();
}

void MapView::RunStatement(const std::string& statement) {
  if (!queued_) {
    // Statements queued earlier run first.
    SendQueued();
    RunMapScript(this, statement);
    return;
  }
  unsent_.push_back(statement);
  ++underWay_;
}

void MapView::SendQueued() {
  if (unsent_.empty()) return;
  const int count = static_cast<int>(unsent_.size());
  ++scriptsUnderWay_;
  QPointer<MapView> alive(this);
  PostMapScripts(this, std::exchange(unsent_, {}),
                 [alive, whole = alive_, count](const std::string& error) {
                   if (!alive || !*whole) return;  // the view is gone, or its members are
                   if (alive->scriptsUnderWay_ == 0) return;  // the render process ended meanwhile
                   --alive->scriptsUnderWay_;
                   alive->underWay_ -= count;
                   if (!error.empty() && alive->queuedError_.empty()) alive->queuedError_ = error;
                   if (!alive->queued_ && alive->scriptsUnderWay_ == 0) alive->SendQueued();
                   if (alive->queuedDone_) alive->queuedDone_();
                 });
}

std::string MapView::TakeQueuedError() { return std::exchange(queuedError_, std::string()); }

}  // namespace velmara
