// The map in orvane's window: the browser that shows the map page, loaded from the map host, and
// the statements through the script bridge that fit the map element to the browser, drop a
// marker and pan. Only plain decimal coordinates ever reach a statement.
#pragma once

#include <QWebEngineView>
#include <string_view>

namespace velmara {

class MapView : public QWebEngineView {
 public:
  // The window border height that the fitting subtracts four times from the browser's height.
  static constexpr int kBorderHeight = 1;

  explicit MapView(QWidget* parent);

  // Puts the map page for mapHost (host[:port]) into the browser. The map takes the browser's
  // height as soon as the page has loaded.
  void LoadPage(std::string_view mapHost);
  // The map element takes the browser's height. While the window is shown, waits for the page to
  // be complete first; while hidden, fits at once, or not at all before the page has loaded.
  void Fit();
  // Drops a marker at, or pans to, the place; nothing happens when either text, without blanks
  // around it, is no plain decimal number. A script error raises.
  void AddMarker(std::string_view latitude, std::string_view longitude);
  void PanTo(std::string_view latitude, std::string_view longitude);

 private:
  bool pageLoaded_ = false;
};

}  // namespace velmara
