// The map page that orvane puts into its browser, and the JavaScript statements through which the
// window fits the map element, drops markers and pans the map. No window code: texts only.
#pragma once

#include <string>
#include <string_view>

namespace velmara {

// The map page: 29 lines joined by CR LF, no line end after the last. Its script element loads
// the map API from http://HOST/maps?file=api&amp;v=2.
std::string MapPageHtml(std::string_view mapHost);

// The page text as the browser is given it: every line (ended by CR, LF or CR LF, or the last
// one) followed by CR LF.
std::string PageStreamText(std::string_view pageText);

// The statement that sets the height (pixels, no unit) of the page's map element.
std::string FitMapStatement(int height);
// map.addOverlay(new GMarker(new GLatLng("LAT", "LNG")))
std::string AddMarkerStatement(std::string_view latitude, std::string_view longitude);
// map.panTo(new GLatLng("LAT", "LNG"))
std::string PanToStatement(std::string_view latitude, std::string_view longitude);

// An optional "+" or "-", then digits with at most one decimal point among them, at least one
// digit. Only such texts ever reach a map statement, so nothing needs quoting.
bool IsPlainDecimal(std::string_view text);

}  // namespace velmara
