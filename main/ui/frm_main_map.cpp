// The map page in the main window's browser and the script bridge that fits, marks and pans it.
#include "main/ui/frm_main.h"

namespace velmara {

// Does nothing until the map page lands.
void TfrmMain::LoadMapPage() {}

// Does nothing until the map page lands.
void TfrmMain::FormResize() {}

// Does nothing until the map page lands.
void TfrmMain::Splitter1CanResize(int& newSize, bool& accept) {
  (void)newSize;
  (void)accept;
}

// Does nothing until the map page lands.
void TfrmMain::btnAddMarkerClick() {}

// Does nothing until the map page lands.
void TfrmMain::btnCenterMapClick() {}

}  // namespace velmara
