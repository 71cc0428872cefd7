// The whois pane in the real main window (offscreen) against fake whois servers on 127.0.0.1:
// switching views, the query line, the reply in the pane, Escape, and errors in the error box.
// A query blocks until the server has closed or it has failed (WhoisClient waits on its socket),
// and the clicks and keys that start one are sent, not posted: when click() or Type() returns, the
// pane, the view and the error box are as that query leaves them, and there is nothing to wait
// for.
#include "main/ui/whois_pane.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStringList>
#include <QTextBlock>
#include <QToolButton>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "main/core/whois_client.h"
#include "main/ui/main_window.h"
#include "tests/support/loopback_server.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/message_box_recorder.h"

namespace velmara {
namespace {

using test::Connection;
using test::LoopbackServer;
using test::MessageBoxRecorder;

// A user's key: the press carries the character it types.
void Type(QWidget* target, int key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &release);
}

// A whois server that reads the query line and answers with `reply`, then closes.
LoopbackServer::Session Answering(std::string reply) {
  return [reply](Connection& conn) {
    conn.ReadUntil("\r\n");
    conn.Send(reply);
  };
}

class WhoisPaneTest : public test::MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    CreateAndShow();  // a database in the folder: no question at the showing
  }

  WhoisClient& Client() { return Window().whoisPane().client(); }
  QToolButton* WhoisButton() {
    return test::FindControl<QToolButton>(window_.get(), "ToolButton2");
  }

  // Points the window at a server: the box's text without a change event, the client's port.
  void UseServer(const QString& host, std::uint16_t port) {
    QSignalBlocker quiet(&ServerBox());
    ServerBox().setEditText(host);
    Client().setPort(port);
  }

  std::vector<QString> PaneLines() {
    std::vector<QString> lines;
    for (QTextBlock b = Reply().document()->begin(); b.isValid(); b = b.next())
      lines.push_back(b.text());
    return lines;
  }

  bool InWhoisView() {
    return !List().isVisible() && Reply().isVisible() && ServerBox().isVisible();
  }
};

TEST_F(WhoisPaneTest, ServerBoxOffersRipeAndArinAndStartsQuietOnArin) {
  QComboBox& box = ServerBox();
  ASSERT_EQ(box.count(), 2);
  EXPECT_EQ(box.itemText(0), "whois.ripe.net");
  EXPECT_EQ(box.itemText(1), "whois.arin.net");
  EXPECT_EQ(box.currentText(), "whois.arin.net");
  EXPECT_EQ(Client().limits().port, 43);
  EXPECT_FALSE(Reply().isVisible());
  EXPECT_FALSE(ServerBox().isVisible());
}

TEST_F(WhoisPaneTest, ToolbarButtonQueriesTheAddressAndShowsTheReplyAsPlainLines) {
  LoopbackServer server(
      Answering("inetnum: 192.0.2.0\nremarks: <b>not bold</b>\r\n\rlast \xC3\xA9"));
  UseServer("127.0.0.1", server.port());
  AddressEdit().setText("\t192.0.2.7\x01");  // control characters at the ends are trimmed
  Reply().setPlainText("stale reply");

  WhoisButton()->click();

  EXPECT_TRUE(InWhoisView());
  EXPECT_TRUE(Browser().isVisible());
  EXPECT_EQ(server.received(), "192.0.2.7\r\n");
  EXPECT_EQ(PaneLines(), (std::vector<QString>{"inetnum: 192.0.2.0", "remarks: <b>not bold</b>", "",
                                               QString::fromUtf8("last \xC3\xA9")}));
  EXPECT_EQ(Reply().document()->toRawText().count(QChar(u'\r')), 0);
}

TEST_F(WhoisPaneTest, EmptyAddressSendsCrLfAloneAndSilentServerLeavesThePaneEmpty) {
  LoopbackServer server([](Connection& conn) { conn.ReadUntil("\r\n"); });
  UseServer("127.0.0.1", server.port());
  AddressEdit().setText("");
  Reply().setPlainText("stale reply");

  WhoisButton()->click();

  EXPECT_TRUE(InWhoisView());
  EXPECT_EQ(server.received(), "\r\n");
  EXPECT_EQ(Reply().toPlainText(), "");
}

TEST_F(WhoisPaneTest, ErrorsReachTheErrorBoxWithTheViewSwitchedAndThePaneEmpty) {
  struct Case {
    QString server;
    bool refusedPort;
    std::size_t replyLimit;  // 0: the product's limit
    QString boxText;
  };
  const std::vector<Case> cases = {
      {"", false, 0, ""},
      {"127.0.0.1", true, 0, "Socket Error # 10061\r\nConnection refused."},
      {"nonexistent.invalid", false, 0, "Socket Error # 11001\r\nHost not found."},
      {"127.0.0.1", false, 8, "Text exceeds memo capacity."},
  };
  LoopbackServer server(Answering("a reply longer than eight bytes"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.boxText.toStdString());
    WhoisLimits limits;
    if (c.replyLimit != 0) limits.maxReplyBytes = c.replyLimit;
    Client() = WhoisClient(limits);
    UseServer(c.server, c.refusedPort ? test::UnusedLoopbackPort() : server.port());
    Reply().setPlainText("stale reply");
    Window().ShowLocateView();

    MessageBoxRecorder boxes;
    WhoisButton()->click();

    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, c.boxText);
    EXPECT_EQ(boxes.boxes()[0].icon, MessageIcon::Error);
    EXPECT_TRUE(InWhoisView());
    EXPECT_EQ(Reply().toPlainText(), "");
  }
}

TEST_F(WhoisPaneTest, AtTheTimeLimitWhatArrivedStaysInThePaneBeforeTheError) {
  LoopbackServer server([](Connection& conn) {
    conn.ReadUntil("\r\n");
    conn.Send("inetnum: 192.0.2.0\nnetname: EXAMPLE\n");
    conn.WaitForPeerClose(std::chrono::seconds(10));  // and never closes itself
  });
  WhoisLimits limits;
  limits.queryTimeout = std::chrono::milliseconds(600);
  Client() = WhoisClient(limits);
  UseServer("127.0.0.1", server.port());
  Reply().setPlainText("stale reply");

  QStringList reported;
  QString paneWhenReported;
  SetMessageBoxHandler([&](const MessageRequest& r) {
    reported.push_back(r.text);
    paneWhenReported = Reply().toPlainText();
    return MessageAnswer::Ok;
  });
  WhoisButton()->click();
  test::InstallUnexpectedBoxHandler();

  EXPECT_EQ(reported, QStringList{"Socket Error # 10060\r\nConnection timed out."});
  EXPECT_TRUE(InWhoisView());
  EXPECT_EQ(PaneLines(), (std::vector<QString>{"inetnum: 192.0.2.0", "netname: EXAMPLE", ""}));
  EXPECT_EQ(paneWhenReported, Reply().toPlainText());  // shown before the error box
}

TEST_F(WhoisPaneTest, EveryTypedCharacterQueriesThePartlyTypedServer) {
  {
    // A listed name that the typed text is a beginning of: it is never filled in for the user.
    QSignalBlocker quiet(&ServerBox());
    ServerBox().addItem("nonexistent.invalid.example.invalid");
  }
  MessageBoxRecorder boxes;
  UseServer("nonexistent.invali", 43);
  WhoisButton()->click();  // into the whois view; this name does not resolve either
  boxes.Clear();
  QLineEdit* field = ServerBox().lineEdit();
  field->setFocus();
  field->end(false);

  Type(field, Qt::Key_D, "d");  // "nonexistent.invalid"
  EXPECT_EQ(Client().host(), "nonexistent.invalid");
  Type(field, Qt::Key_Period, ".");  // "nonexistent.invalid."
  EXPECT_EQ(Client().host(), "nonexistent.invalid.");

  EXPECT_EQ(ServerBox().currentText(), "nonexistent.invalid.");
  ASSERT_EQ(boxes.boxes().size(), 2u);
  for (const auto& box : boxes.boxes())
    EXPECT_EQ(box.text, "Socket Error # 11001\r\nHost not found.");
}

TEST_F(WhoisPaneTest, ChoosingAnItemRunsOneQueryAgainstIt) {
  LoopbackServer server(Answering("chosen server's reply\n"));
  Client().setPort(server.port());
  {
    QSignalBlocker quiet(&ServerBox());
    ServerBox().addItem("127.0.0.1");
  }
  AddressEdit().setText("198.51.100.1");

  ServerBox().setCurrentIndex(2);

  EXPECT_EQ(server.connectionCount(), 1);
  EXPECT_EQ(server.received(), "198.51.100.1\r\n");
  EXPECT_TRUE(InWhoisView());
  EXPECT_EQ(PaneLines(), (std::vector<QString>{"chosen server's reply", ""}));
}

TEST_F(WhoisPaneTest, EscapeInThePaneGoesBackToTheResultListKeepingEverything) {
  LoopbackServer server(Answering("reply"));
  UseServer("127.0.0.1", server.port());
  const int row = AddRow("Springfield, IL, United States", {});
  WhoisButton()->click();
  ASSERT_TRUE(InWhoisView());
  Browser().setVisible(false);  // Escape shows the browser control again
  Reply().setFocus();
  Reply().moveCursor(QTextCursor::End);

  Type(&Reply(), Qt::Key_A, "a");  // other characters stay in the whois view and are typed
  EXPECT_TRUE(InWhoisView());
  EXPECT_EQ(Reply().toPlainText(), "replya");

  Type(&Reply(), Qt::Key_Escape, QString(QChar(27)));
  EXPECT_TRUE(List().isVisible());
  EXPECT_FALSE(Reply().isVisible());
  EXPECT_FALSE(ServerBox().isVisible());
  EXPECT_TRUE(Browser().isVisible());
  EXPECT_EQ(ServerBox().currentText(), "127.0.0.1");
  EXPECT_EQ(RowCount(), 1);
  EXPECT_EQ(Window().results().Caption(row), "Springfield, IL, United States");
  EXPECT_EQ(Reply().toPlainText(), "replya");  // the pane keeps its text while hidden
  EXPECT_EQ(server.connectionCount(), 1);
}

}  // namespace
}  // namespace velmara
