// The locate command (a new result row and two map marks) and the re-show of a row.
#include <string>

#include "main/core/locate.h"
#include "main/ui/find_ip_dialog.h"
#include "main/ui/frm_main.h"

namespace velmara {

// Nothing here catches: an error ends the command where it stands, what was done stays, and the
// error reaches the error box through the guard of whatever fired the command (the dialog's OK,
// which then leaves the dialog open).
void TfrmMain::Button1Click() {
  const std::string address = Form1 ? Form1->CurrentAddress() : std::string();
  if (IsMalformedAddress(address)) return;
  mmGeocode.Clear();
  // The previous command's coordinates (the map's initial centre on the first run) once more.
  btnAddMarkerClick();
  WebBrowser1->repaint();
  QTreeWidgetItem* row = AddRow();
  mmGeocode.AddLine(CityTextForAddress(address));
  SetRowCaption(row, CityTextForAddress(address));
  AddRowCell(row, address);
  btnGeocodeClick();
  AddRowCell(row, leLat);
  AddRowCell(row, leLng);
  AddRowCell(row, ResolveHostName(address));
  btnAddMarkerClick();
  btnCenterMapClick();
}

void TfrmMain::Button2Click() {
  WebBrowser1->repaint();
  btnGeocodeClick();
  btnAddMarkerClick();
  btnCenterMapClick();
}

}  // namespace velmara
