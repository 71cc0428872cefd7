// The "Find IP" dialog for real (offscreen): typed keys through the key filter, pastes and
// program writes through the space removal, showing, placing and OK.
#include "main/ui/find_ip_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QScreen>
#include <QTest>
#include <memory>

#include "main/ui/main_window.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/wait_for.h"

namespace velmara {
namespace {

using test::kQtWaitMs;
using test::MessageBoxRecorder;

// The program's windows in a folder that holds a database, the dialog open.
class FindIpDialogTest : public test::MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    WriteDatabaseStandIn();
    SetLocale(QLocale::c());
    Create();
    Dialog().Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Dialog(), kQtWaitMs));
  }

  void TearDown() override {
    MainWindowFixture::TearDown();
    SetLocale(QLocale::c());
  }

  QLabel* AddressLabel() { return test::FindControl<QLabel>(&Dialog(), "Label1"); }

  // A change of the system's regional settings, as Qt announces it to the application. Sent, not
  // posted: the application hands it on to every window and its widgets before sendEvent returns.
  static void SetLocale(const QLocale& locale) {
    QLocale::setDefault(locale);
    QEvent change(QEvent::LocaleChange);
    QApplication::sendEvent(qApp, &change);
  }

  // One key stroke into the address field, as the keyboard delivers it.
  void Press(int key, const QString& text, Qt::KeyboardModifiers modifiers = {}) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(&AddressEdit(), &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(&AddressEdit(), &release);
  }
};

TEST_F(FindIpDialogTest, SizeTextsAndButtons) {
  EXPECT_EQ(Dialog().windowTitle(), "Find IP");
  EXPECT_EQ(Dialog().size(), QSize(167, 116));
  EXPECT_EQ(AddressLabel()->text(), "IP Adress:");
  EXPECT_EQ(OkButton().text(), "OK");
  EXPECT_EQ(AddressEdit().geometry(), QRect(19, 43, 119, 21));
  EXPECT_FALSE(OkButton().isDefault());
  EXPECT_FALSE(OkButton().autoDefault());
  EXPECT_FALSE(Dialog().windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(Dialog().windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(Dialog().windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(Dialog().focusWidget(), &AddressEdit());
}

TEST_F(FindIpDialogTest, KeyFilterLetsThroughDigitsDotsAndBackspaceOnly) {
  struct Case {
    const char* name;
    int key;
    QString text;
    Qt::KeyboardModifiers modifiers;
    const char* after;  // the field's text after the key, from "12" with the caret at the end
    bool refused;       // "Invalid key" shown
  };
  const Case cases[] = {
      {"digit 0", Qt::Key_0, "0", {}, "120", false},
      {"digit 9", Qt::Key_9, "9", {}, "129", false},
      {"dot", Qt::Key_Period, ".", {}, "12.", false},
      {"keypad digit", Qt::Key_5, "5", Qt::KeypadModifier, "125", false},
      {"backspace", Qt::Key_Backspace, "\b", {}, "1", false},
      {"Ctrl+H is backspace", Qt::Key_H, "\b", Qt::ControlModifier, "1", false},
      {"letter", Qt::Key_A, "a", {}, "12", true},
      {"capital letter", Qt::Key_A, "A", Qt::ShiftModifier, "12", true},
      {"space", Qt::Key_Space, " ", {}, "12", true},
      {"hyphen", Qt::Key_Minus, "-", {}, "12", true},
      {"comma under a dot locale", Qt::Key_Comma, ",", {}, "12", true},
      {"non-ASCII letter", Qt::Key_Eacute, QString::fromUtf8("é"), {}, "12", true},
      {"Enter", Qt::Key_Return, "\r", {}, "12", true},
      {"keypad Enter", Qt::Key_Enter, "\r", Qt::KeypadModifier, "12", true},
      {"Escape", Qt::Key_Escape, "\x1b", {}, "12", true},
      {"Ctrl+V", Qt::Key_V, "\x16", Qt::ControlModifier, "12", true},
      {"Ctrl+A", Qt::Key_A, "\x01", Qt::ControlModifier, "12", true},
      {"Tab moves the focus", Qt::Key_Tab, "\t", {}, "12", false},
      {"Left", Qt::Key_Left, "", {}, "12", false},
      {"Home", Qt::Key_Home, "", {}, "12", false},
      {"Delete", Qt::Key_Delete, "\x7f", {}, "12", false},
      {"Alt+letter is a menu key", Qt::Key_A, "a", Qt::AltModifier, "12", false},
      {"Alt+digit is a menu key", Qt::Key_3, "3", Qt::AltModifier, "12", false},
      {"Alt+Enter is a menu key", Qt::Key_Return, "\r", Qt::AltModifier, "12", false},
      {"a key delivering a digit and a letter", Qt::Key_1, "1a", {}, "121", true},
      {"a character beyond 16 bits",
       Qt::Key_unknown,
       QString::fromUtf8("\xF0\x9F\x98\x80"),
       {},
       "12",
       true},
  };
  QGuiApplication::clipboard()->setText("99");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddressEdit().setText("12");
    AddressEdit().setFocus();
    MessageBoxRecorder boxes;
    Press(c.key, c.text, c.modifiers);
    EXPECT_EQ(AddressEdit().text(), c.after);
    ASSERT_EQ(boxes.boxes().size(), c.refused ? 1u : 0u);
    if (c.refused) {
      const MessageRequest& box = boxes.boxes()[0];
      EXPECT_EQ(box.text, "Invalid key");
      EXPECT_EQ(box.caption, ApplicationTitle());
      EXPECT_EQ(box.icon, MessageIcon::None);
      EXPECT_EQ(box.buttons, MessageButtons::Ok);
    }
    EXPECT_TRUE(Dialog().isVisible());  // neither Enter nor Escape closes it
  }
}

TEST_F(FindIpDialogTest, InputMethodTextGoesThroughTheKeyFilter) {
  struct Case {
    const char* committed;
    const char* after;  // from "12" with the caret at the end
    std::size_t refused;
  };
  const Case cases[] = {
      {"3.4", "123.4", 0},
      {"ab", "12", 2},
      {"3x4", "1234", 1},
      {"\xEF\xBC\x91", "12", 1},  // a full-width digit is no digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.committed);
    AddressEdit().setText("12");
    MessageBoxRecorder boxes;
    QInputMethodEvent input;
    input.setCommitString(QString::fromUtf8(c.committed));
    QApplication::sendEvent(&AddressEdit(), &input);
    EXPECT_EQ(AddressEdit().text(), c.after);
    ASSERT_EQ(boxes.boxes().size(), c.refused);
    for (const MessageRequest& box : boxes.boxes()) EXPECT_EQ(box.text, "Invalid key");
  }
}

TEST_F(FindIpDialogTest, DigitsTypedOneByOneBuildTheAddress) {
  MessageBoxRecorder boxes;
  for (QChar c : QStringLiteral("192.168.1.10"))
    Press(c == u'.' ? Qt::Key_Period : Qt::Key_0 + (c.unicode() - u'0'), c);
  EXPECT_EQ(AddressEdit().text(), "192.168.1.10");
  EXPECT_EQ(Dialog().CurrentAddress(), "192.168.1.10");
  EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(FindIpDialogTest, CommaPassesOnceTheLocaleUsesIt) {
  EXPECT_EQ(Dialog().DecimalSeparator(), QChar(u'.'));
  SetLocale(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(Dialog().DecimalSeparator(), QChar(u','));
  AddressEdit().setText("1");
  MessageBoxRecorder boxes;
  Press(Qt::Key_Comma, ",");
  Press(Qt::Key_Period, ".");  // the dot stays accepted too
  EXPECT_EQ(AddressEdit().text(), "1,.");
  EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(FindIpDialogTest, TheSeparatorOfTheLocaleAtStartIsTakenAtOnce) {
  // The program starts under regional settings whose decimal symbol is a comma: no change is
  // announced, the dialog reads it when it is created.
  Destroy();
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  Create();
  Dialog().Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Dialog(), kQtWaitMs));
  EXPECT_EQ(Dialog().DecimalSeparator(), QChar(u','));
  MessageBoxRecorder boxes;
  Press(Qt::Key_1, "1");
  Press(Qt::Key_Comma, ",");
  EXPECT_EQ(AddressEdit().text(), "1,");
  EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(FindIpDialogTest, TheAddressFieldHasNoLengthLimit) {
  const QString longText(100000, u'1');
  AddressEdit().setText(longText);
  EXPECT_EQ(AddressEdit().text(), longText);
  AddressEdit().end(false);
  MessageBoxRecorder boxes;
  Press(Qt::Key_2, "2");  // typing goes on past any usual limit too
  EXPECT_EQ(AddressEdit().text().size(), longText.size() + 1);
  EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(FindIpDialogTest, SpacesLeaveThePastedTextAndTheCaretComesBack) {
  struct Case {
    const char* before;
    int caret;
    const char* pasted;
    const char* after;
    int caretAfter;
  };
  const Case cases[] = {
      {"", 0, "10. 0.0.1", "10.0.0.1", 8},
      {"1234", 2, " 5 ", "12534", 5},
      {"1", 1, "   ", "1", 1},
      {"", 0, "abc-1", "abc-1", 5},  // pasting passes the key filter by
  };
  MessageBoxRecorder boxes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pasted);
    AddressEdit().setText(c.before);
    AddressEdit().setCursorPosition(c.caret);
    QGuiApplication::clipboard()->setText(c.pasted);
    AddressEdit().paste();  // what the field's context menu does
    EXPECT_EQ(AddressEdit().text(), c.after);
    EXPECT_EQ(AddressEdit().cursorPosition(), c.caretAfter);
  }
  // A write by the program goes the same way.
  AddressEdit().setText(" 8.8. 8.8 ");
  EXPECT_EQ(AddressEdit().text(), "8.8.8.8");
  EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(FindIpDialogTest, ShowingClearsTheFieldAndKeepsThePlace) {
  // Centred on the desktop the first time.
  const QRect desk = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE((Dialog().geometry().center() - desk.center()).manhattanLength(), 4);
  AddressEdit().setText("10.1");
  Dialog().Show();  // open already: to the front, text kept
  EXPECT_EQ(AddressEdit().text(), "10.1");
  Dialog().move(40, 50);
  Dialog().hide();
  AddressEdit().setText("10.2");  // as a double-click on a result row writes it
  Dialog().Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Dialog(), kQtWaitMs));
  EXPECT_EQ(AddressEdit().text(), "");
  EXPECT_EQ(Dialog().pos(), QPoint(40, 50));
}

TEST_F(FindIpDialogTest, OkOnAnEmptyFieldClosesTheDialogAndAddsNothing) {
  MessageBoxRecorder boxes;
  // OK's handler runs inside click(): a row or a box would have come when it returns.
  OkButton().click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Dialog().isVisible(); }, kQtWaitMs));
  EXPECT_FALSE(Dialog().isVisible());
  EXPECT_EQ(RowCount(), 0);
  EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(FindIpDialogTest, OkStaysOpenWhenTheLocateCommandFails) {
  // A fourth part beyond the 32-bit range fails the address check with an error.
  AddressEdit().setText("1.2.3.99999999999");
  MessageBoxRecorder boxes;
  OkButton().click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.boxes().empty(); }, kQtWaitMs));
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].icon, MessageIcon::Error);
  EXPECT_TRUE(Dialog().isVisible());
  EXPECT_EQ(AddressEdit().text(), "1.2.3.99999999999");
}

}  // namespace
}  // namespace velmara
