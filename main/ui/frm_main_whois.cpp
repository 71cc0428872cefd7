// The whois view of the main window: switching to it and the query against the chosen server.
#include "main/ui/frm_main.h"

namespace velmara {

// Does nothing until the whois view lands.
void TfrmMain::ToolButton2Click() {}

// Does nothing until the whois view lands.
void TfrmMain::ComboBoxEx1Change() {}

// Does nothing until the whois view lands.
void TfrmMain::Memo1KeyPress(QChar& key) { (void)key; }

}  // namespace velmara
