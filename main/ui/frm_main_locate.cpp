// The locate command (a new result row and two map marks) and the re-show of a row.
#include "main/ui/frm_main.h"

namespace velmara {

// Does nothing until the locate command lands.
void TfrmMain::Button1Click() {}

// Does nothing until the locate command lands.
void TfrmMain::Button2Click() {}

}  // namespace velmara
