// The whois view in the real main window (offscreen) against fake whois servers on 127.0.0.1:
// switching views, the query line, the reply in the pane, Escape, and errors in the error box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QTextBlock>
#include <memory>
#include <string>
#include <vector>

#include "main/core/whois_client.h"
#include "main/ui/find_ip_dialog.h"
#include "main/ui/frm_main.h"
#include "tests/support/loopback_server.h"
#include "tests/support/message_box_recorder.h"

namespace velmara {
namespace {

using test::Connection;
using test::LoopbackServer;
using test::MessageBoxRecorder;

// Runs the event loop five times, so that events posted while earlier ones are handled are also
// delivered before a test checks the window.
void Settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// A user's key: the press carries the character it types.
void Type(QWidget* target, int key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &release);
  // The key events are sent directly; Settle then delivers whatever their handlers posted before
  // the caller checks anything.
  Settle();
}

// A whois server that reads the query line and answers with `reply`, then closes.
LoopbackServer::Session Answering(std::string reply) {
  // The reply is captured by copy, so the session outlives the argument; each connection reads up
  // to the first CRLF (the query line) before sending.
  return [reply](Connection& conn) {
    conn.ReadUntil("\r\n");
    conn.Send(reply);
  };
}

class WhoisViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    previous_ = QDir::currentPath();
    // The database file below is written into this temporary folder once it is current; previous_
    // keeps the folder to go back to in TearDown.
    ASSERT_TRUE(QDir::setCurrent(folder_.path()));
    QFile database(folder_.filePath("GeoLiteCity.dat"));  // no database question at the showing
    ASSERT_TRUE(database.open(QIODevice::WriteOnly));
    database.write("x");
    database.close();

    window_ = std::make_unique<TfrmMain>();
    // Both globals are set before the window is shown; Form1's Edit1 is where the tests put the
    // address a query sends.
    frmMain = window_.get();
    Form1 = new TForm1(window_.get());
    window_->show();
    Settle();
  }

  void TearDown() override {
    // The window goes first, while the temporary folder is still current; folder_, declared first,
    // is destroyed after every other member.
    window_.reset();
    QDir::setCurrent(previous_);
  }

  TfrmMain& W() { return *window_; }

  // Points the window at a server: the box's text without a change event, the client's port.
  void UseServer(const QString& host, std::uint16_t port) {
    // Blocking the box's signals keeps setEditText from starting a query, since typed changes do
    // (see the typing test); the only query is then the one the test triggers.
    QSignalBlocker quiet(W().ComboBoxEx1);
    W().ComboBoxEx1->setEditText(host);
    W().IdWhois1.setPort(port);
  }

  std::vector<QString> PaneLines() {
    std::vector<QString> lines;
    // Each text block is one line of the pane; a reply ending in a newline yields a final empty
    // block, so "chosen server's reply\n" gives two entries, the second empty.
    for (QTextBlock b = W().Memo1->document()->begin(); b.isValid(); b = b.next())
      lines.push_back(b.text());
    return lines;
  }

  bool InWhoisView() {
    return !W().ListView1->isVisible() && W().Memo1->isVisible() && W().ComboBoxEx1->isVisible();
  }

  QTemporaryDir folder_;
  QString previous_;
  std::unique_ptr<TfrmMain> window_;
};

TEST_F(WhoisViewTest, ServerBoxOffersRipeAndArinAndStartsQuietOnArin) {
  QComboBox& box = *W().ComboBoxEx1;
  ASSERT_EQ(box.count(), 2);
  EXPECT_EQ(box.itemText(0), "whois.ripe.net");
  EXPECT_EQ(box.itemText(1), "whois.arin.net");
  EXPECT_EQ(box.currentText(), "whois.arin.net");
  EXPECT_EQ(W().IdWhois1.limits().port, 43);
  EXPECT_FALSE(W().Memo1->isVisible());
  EXPECT_FALSE(W().ComboBoxEx1->isVisible());
}

TEST_F(WhoisViewTest, ToolbarButtonQueriesTheAddressAndShowsTheReplyAsPlainLines) {
  LoopbackServer server(
      Answering("inetnum: 192.0.2.0\nremarks: <b>not bold</b>\r\n\rlast \xC3\xA9"));
  UseServer("127.0.0.1", server.port());
  Form1->Edit1->setText("\t192.0.2.7\x01");  // control characters at the ends are trimmed
  W().Memo1->setPlainText("stale reply");

  W().ToolButton2->click();
  Settle();

  EXPECT_TRUE(InWhoisView());
  EXPECT_TRUE(W().WebBrowser1->isVisible());
  EXPECT_EQ(server.received(), "192.0.2.7\r\n");
  EXPECT_EQ(PaneLines(), (std::vector<QString>{"inetnum: 192.0.2.0", "remarks: <b>not bold</b>", "",
                                               QString::fromUtf8("last \xC3\xA9")}));
  // No carriage return survives in the document: every ending style becomes a plain paragraph
  // break.
  EXPECT_EQ(W().Memo1->document()->toRawText().count(QChar(u'\r')), 0);
}

TEST_F(WhoisViewTest, EmptyAddressSendsCrLfAloneAndSilentServerLeavesThePaneEmpty) {
  // The server reads the query and closes without sending, so the reply is empty and the stale
  // text must still be gone.
  LoopbackServer server([](Connection& conn) { conn.ReadUntil("\r\n"); });
  UseServer("127.0.0.1", server.port());
  Form1->Edit1->setText("");
  W().Memo1->setPlainText("stale reply");

  W().ToolButton2->click();
  Settle();

  EXPECT_TRUE(InWhoisView());
  EXPECT_EQ(server.received(), "\r\n");
  EXPECT_EQ(W().Memo1->toPlainText(), "");
}

TEST_F(WhoisViewTest, ErrorsReachTheErrorBoxWithTheViewSwitchedAndThePaneEmpty) {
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
  // One server serves every case; each case that reaches it opens a new connection and gets the
  // same 31-byte reply, longer than the 8-byte limit of the last case.
  LoopbackServer server(Answering("a reply longer than eight bytes"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.boxText.toStdString());
    WhoisLimits limits;
    if (c.replyLimit != 0) limits.maxReplyBytes = c.replyLimit;
    // A fresh client per case, so a limit set by one case never carries into the next.
    W().IdWhois1 = WhoisClient(limits);
    UseServer(c.server, c.refusedPort ? test::UnusedLoopbackPort() : server.port());
    W().Memo1->setPlainText("stale reply");
    // Starting each case from the locate view shows that the click itself switches to the whois
    // view, even when the query fails.
    W().ShowLocateView();

    // Made per case, so its count holds only this case's boxes.
    MessageBoxRecorder boxes;
    W().ToolButton2->click();
    Settle();

    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, c.boxText);
    EXPECT_EQ(boxes.boxes()[0].icon, MessageIcon::Error);
    EXPECT_TRUE(InWhoisView());
    EXPECT_EQ(W().Memo1->toPlainText(), "");
  }
}

TEST_F(WhoisViewTest, EveryTypedCharacterQueriesThePartlyTypedServer) {
  {
    // A listed name that the typed text is a beginning of: it is never filled in for the user.
    QSignalBlocker quiet(W().ComboBoxEx1);
    // Added under the blocker, so adding the item starts no query.
    W().ComboBoxEx1->addItem("nonexistent.invalid.example.invalid");
  }
  MessageBoxRecorder boxes;
  UseServer("nonexistent.invali", 43);
  W().ToolButton2->click();  // into the whois view; this name does not resolve either
  // The click's own failed query left one box; clearing it leaves only the boxes from the two key
  // presses.
  boxes.Clear();
  QLineEdit* field = W().ComboBoxEx1->lineEdit();
  field->setFocus();
  // Cursor at the end with no selection, so each typed key appends rather than replacing text.
  field->end(false);

  Type(field, Qt::Key_D, "d");  // "nonexistent.invalid"
  EXPECT_EQ(W().IdWhois1.host(), "nonexistent.invalid");
  Type(field, Qt::Key_Period, ".");  // "nonexistent.invalid."
  EXPECT_EQ(W().IdWhois1.host(), "nonexistent.invalid.");

  EXPECT_EQ(W().ComboBoxEx1->currentText(), "nonexistent.invalid.");
  // Two keys, two queries: each change of the text queries the host as it then stands, and neither
  // name resolves.
  ASSERT_EQ(boxes.boxes().size(), 2u);
  for (const auto& box : boxes.boxes())
    EXPECT_EQ(box.text, "Socket Error # 11001\r\nHost not found.");
}

TEST_F(WhoisViewTest, ChoosingAnItemRunsOneQueryAgainstIt) {
  LoopbackServer server(Answering("chosen server's reply\n"));
  // No UseServer here: the host comes from the chosen item, and only the port is set on the
  // client.
  W().IdWhois1.setPort(server.port());
  {
    QSignalBlocker quiet(W().ComboBoxEx1);
    W().ComboBoxEx1->addItem("127.0.0.1");
  }
  Form1->Edit1->setText("198.51.100.1");

  // Index 2 is the item added above, after the two listed servers; the connection count below
  // allows exactly one query for this choice.
  W().ComboBoxEx1->setCurrentIndex(2);
  Settle();

  EXPECT_EQ(server.connectionCount(), 1);
  EXPECT_EQ(server.received(), "198.51.100.1\r\n");
  EXPECT_TRUE(InWhoisView());
  EXPECT_EQ(PaneLines(), (std::vector<QString>{"chosen server's reply", ""}));
}

TEST_F(WhoisViewTest, EscapeInThePaneGoesBackToTheResultListKeepingEverything) {
  LoopbackServer server(Answering("reply"));
  UseServer("127.0.0.1", server.port());
  QTreeWidgetItem* row = W().AddRow();
  W().SetRowCaption(row, "Springfield, IL, United States");
  W().ToolButton2->click();
  Settle();
  ASSERT_TRUE(InWhoisView());
  W().WebBrowser1->setVisible(false);  // Escape shows the browser control again
  W().Memo1->setFocus();
  W().Memo1->moveCursor(QTextCursor::End);

  Type(W().Memo1, Qt::Key_A, "a");  // other characters stay in the whois view and are typed
  EXPECT_TRUE(InWhoisView());
  EXPECT_EQ(W().Memo1->toPlainText(), "replya");

  // The Escape press carries character 27 as its text, as a real key press would.
  Type(W().Memo1, Qt::Key_Escape, QString(QChar(27)));
  EXPECT_TRUE(W().ListView1->isVisible());
  EXPECT_FALSE(W().Memo1->isVisible());
  EXPECT_FALSE(W().ComboBoxEx1->isVisible());
  EXPECT_TRUE(W().WebBrowser1->isVisible());
  EXPECT_EQ(W().ComboBoxEx1->currentText(), "127.0.0.1");
  // Escape only switches views: the row, its caption, the server text and the pane's text are
  // kept, and no further connection is made.
  EXPECT_EQ(W().ListView1->topLevelItemCount(), 1);
  EXPECT_EQ(TfrmMain::RowCaption(row), "Springfield, IL, United States");
  EXPECT_EQ(W().Memo1->toPlainText(), "replya");  // the pane keeps its text while hidden
  EXPECT_EQ(server.connectionCount(), 1);
}

}  // namespace
}  // namespace velmara
