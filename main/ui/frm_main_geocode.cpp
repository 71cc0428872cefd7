// Geocoding of the place text in mmGeocode into leLat and leLng.
#include "main/core/geocoding.h"
#include "main/core/map_host.h"
#include "main/ui/frm_main.h"

namespace velmara {

std::string TfrmMain::GeocoderHost() const {
  return geocoderHost_.empty() ? MapHost() : geocoderHost_;
}

// The CSV geocoder when rbAPI is checked, else the page scrape when rbCheat is, else nothing:
// both fields become empty. A failed request leaves leLat and leLng as they were.
void TfrmMain::btnGeocodeClick() {
  std::string latitude;
  std::string longitude;
  if (rbAPI) {
    GeocodeByApi(IdHTTP1, GeocoderHost(), mmGeocode.Text(), latitude, longitude);
  } else if (rbCheat) {
    GeocodeByPage(IdHTTP1, GeocoderHost(), mmGeocode.Text(), latitude, longitude);
  }
  leLat = std::move(latitude);
  leLng = std::move(longitude);
}

}  // namespace velmara
