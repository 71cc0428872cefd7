// Geocoding of the place text in mmGeocode into leLat and leLng.
#include "main/ui/frm_main.h"

namespace velmara {

// Does nothing until the geocoding lands.
void TfrmMain::btnGeocodeClick() {}

}  // namespace velmara
