// The whois view's pane under the map: the reply as plain text over the server box. It asks the
// server the box names about an address on the whois port and shows the reply, never as markup.
// Which view is shown, and which address is asked about, is the window's.
#pragma once

#include <QComboBox>
#include <QPlainTextEdit>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

#include "main/core/whois_client.h"

namespace velmara {

class WhoisPane : public QWidget {
 public:
  static constexpr int kServerBoxHeight = 22;

  // onServerChanged runs after every change of the server box's text, typed or chosen;
  // onEscape when Escape is typed into the reply. Both run guarded: an error reaches the error
  // box.
  WhoisPane(QWidget* parent, std::function<void()> onServerChanged, std::function<void()> onEscape);

  // Empties the reply, asks the server in the box about the address (without the characters up
  // to 32 at either end) and shows the reply with its lines as they came. A failure raises and
  // leaves the reply empty, except at the time limit: what had arrived is shown, then it raises.
  void Query(std::string_view address);

  // The client that asks: its port is 43 unless a test points it elsewhere.
  WhoisClient& client() { return whoisClient_; }

 private:
  void ShowReply(const std::string& reply);

  QPlainTextEdit* whoisReply_;
  QComboBox* whoisServer_;
  WhoisClient whoisClient_;
};

}  // namespace velmara
