// The whois view of the main window: switching to it and the query against the chosen server.
#include <string>
#include <string_view>

#include "common/ui/display_text.h"
#include "common/text_bytes.h"
#include "main/core/whois_client.h"
#include "main/ui/find_ip_dialog.h"
#include "main/ui/frm_main.h"

namespace velmara {

void TfrmMain::ToolButton2Click() {
  ShowWhoisView();
  Memo1->clear();
  IdWhois1.setHost(DisplayToBytes(ComboBoxEx1->currentText()));
  const std::string query = std::string(Trim(Form1 != nullptr ? Form1->CurrentAddress() : std::string()));
  const std::string reply = IdWhois1.WhoIs(query);
  // Plain text only: a reply is never read as markup.
  Memo1->setPlainText(BytesToDisplay(WithCrLfLineEnds(reply)));
}

// Every change of the box's text, typed or chosen, queries the server it now names.
void TfrmMain::ComboBoxEx1Change() { ToolButton2Click(); }

void TfrmMain::Memo1KeyPress(QChar& key) {
  if (key != QChar(27)) return;
  ShowLocateView();
  WebBrowser1->setVisible(true);
}

}  // namespace velmara
