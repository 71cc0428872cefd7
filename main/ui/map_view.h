// The map in orvane's window: the browser that shows the map page, loaded from the map host, and
// the statements through the script bridge that fit the map element to the browser, drop a
// marker and pan. Only plain decimal coordinates ever reach a statement. The browser keeps the
// page: its context menu offers nothing that leaves it, what is dragged or dropped on it goes to
// the window (the browser would open a dropped file in place of the map page), and a page lost
// anyway (the render process ended, a navigation the menu no longer offers) is put back by the
// next statement, which then fails once with kPageLostText.
#pragma once

#include <QWebEngineView>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QContextMenuEvent;

namespace velmara {

class MapView : public QWebEngineView {
 public:
  // The window border height that the fitting subtracts four times from the browser's height.
  static constexpr int kBorderHeight = 1;
  // The error of the statement that finds the map page lost and puts it back.
  static constexpr const char* kPageLostText = "The map page was lost and has been loaded again";

  explicit MapView(QWidget* parent);
  ~MapView() override;

  // Puts the map page for mapHost (host[:port]) into the browser. The map takes the browser's
  // height as soon as the page has loaded.
  void LoadPage(std::string_view mapHost);
  // Whether the map page put in by LoadPage has finished loading.
  bool PageLoaded() const { return pageLoaded_; }
  // The map element takes the browser's height. While the window is shown, waits for the page to
  // be complete first; while hidden, fits at once, or not at all before the page has loaded.
  void Fit();
  // Drops a marker at, or pans to, the place; nothing happens when either text, without blanks
  // around it, is no plain decimal number. A script error raises; so does a lost page, once.
  void AddMarker(std::string_view latitude, std::string_view longitude);
  void PanTo(std::string_view latitude, std::string_view longitude);

  // While queued (a list being located), the marker and pan statements do not wait for the page:
  // they run in the order given, the window goes on at once, and the first error a statement
  // meets is kept for TakeQueuedError instead of being raised. Off, each waits and raises, as the
  // locate command's own statements always do. Queued statements go to the page together: those
  // queued until queueing is turned off, or while the page runs the ones before them.
  void SetQueued(bool queued);
  // Queued statements that the page has not run yet.
  int statementsUnderWay() const { return underWay_; }
  // The first error of a queued statement since the last call; empty when there was none.
  std::string TakeQueuedError();
  // Called after each queued statement has run.
  void SetOnQueuedStatementDone(std::function<void()> done) { queuedDone_ = std::move(done); }

 protected:
  // The browser's context menu, without the entries that would leave the map page.
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // Loads the map page again when the browser has lost it, and raises kPageLostText.
  void PutBackLostPage();
  // A marker or pan statement, waited for and raised, or queued.
  void RunStatement(const std::string& statement);
  // Posts the statements queued and not yet sent, as one script.
  void SendQueued();

  std::string mapHost_;
  bool pageLoaded_ = false;
  bool queued_ = false;
  std::vector<std::string> unsent_;
  int scriptsUnderWay_ = 0;
  int underWay_ = 0;
  std::string queuedError_;
  std::function<void()> queuedDone_;
  // False once the view is being destroyed. The browser's page goes after this class's members
  // (in QWebEngineView's destructor) and answers the scripts still under way then, when a
  // QPointer to the view is still set: their callbacks look here first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmara
