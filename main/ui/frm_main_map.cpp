// The map page in the main window's browser and the script bridge that fits, marks and pans it.
#include <QPointer>
#include <QWebEnginePage>
#include <string_view>

#include "common/ui/guard.h"
#include "common/text_bytes.h"
#include "main/core/map_page.h"
#include "main/ui/browser_bridge.h"
#include "main/ui/frm_main.h"

namespace velmara {

void TfrmMain::LoadMapPage() {
  LoadHtmlIntoBrowser(WebBrowser1, MapPageHtml());
  // A fitting asked for while the window was hidden and the page not there yet had nothing to fit;
  // the map takes the browser's height as soon as its page has loaded.
  connect(
      WebBrowser1->page(), &QWebEnginePage::loadFinished, this,
      [this](bool) {
        mapPageLoaded_ = true;
        RunGuarded([this] { FitMapElement(); });
      },
      Qt::SingleShotConnection);
}

void TfrmMain::FitMapElement() {
  if (isVisible()) {
    QPointer<TfrmMain> alive(this);
    WaitForReadyState(WebBrowser1, kReadyComplete);
    if (!alive) return;
  } else if (!mapPageLoaded_) {
    // The browser still shows the blank page that the map page replaces: the statement would fail
    // there for want of the map element.
    return;
  }
  // The height is taken when the wait has ended: nested resizes may have changed it meanwhile.
  const int height = WebBrowser1->height() - 4 * kBrowserBorderHeight;
  RunMapScript(WebBrowser1, FitMapStatement(height));
}

void TfrmMain::FormResize() { FitMapElement(); }

// Fits to the browser's height at the moment of the request, not to the proposed size, and always
// lets the splitter move.
void TfrmMain::Splitter1CanResize(int& newSize, bool& accept) {
  (void)newSize;
  (void)accept;
  FitMapElement();
}

void TfrmMain::btnAddMarkerClick() {
  const std::string_view latitude = Trim(leLat);
  const std::string_view longitude = Trim(leLng);
  if (!IsPlainDecimal(latitude) || !IsPlainDecimal(longitude)) return;
  RunMapScript(WebBrowser1, AddMarkerStatement(latitude, longitude));
}

void TfrmMain::btnCenterMapClick() {
  const std::string_view latitude = Trim(leLat);
  const std::string_view longitude = Trim(leLng);
  if (!IsPlainDecimal(latitude) || !IsPlainDecimal(longitude)) return;
  RunMapScript(WebBrowser1, PanToStatement(latitude, longitude));
}

}  // namespace velmara
