// The "Find IP" dialog for real (offscreen): typed keys through the key filter, pastes and
// program writes through the space removal, showing, placing and OK.
#include "main/ui/find_ip_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QScreen>
#include <QTemporaryDir>
#include <memory>

#include "main/ui/frm_main.h"
#include "tests/support/message_box_recorder.h"

namespace velmara {
namespace {

using test::MessageBoxRecorder;

void Settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// The program's windows in a folder that holds a database, the dialog open.
class FindIpDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder_.path()));
    QFile database(folder_.filePath("GeoLiteCity.dat"));
    ASSERT_TRUE(database.open(QIODevice::WriteOnly));
    database.close();
    SetLocale(QLocale::c());
    window_ = std::make_unique<TfrmMain>();
    frmMain = window_.get();
    Form1 = new TForm1(window_.get());
    Form1->Show();
    Settle();
  }

  void TearDown() override {
    window_.reset();
    SetLocale(QLocale::c());
    QDir::setCurrent(previous_);
  }

  // A change of the system's regional settings, as Qt announces it to the application.
  static void SetLocale(const QLocale& locale) {
    QLocale::setDefault(locale);
    QEvent change(QEvent::LocaleChange);
    QApplication::sendEvent(qApp, &change);
    Settle();
  }

  // One key stroke into the address field, as the keyboard delivers it.
  static void Press(int key, const QString& text, Qt::KeyboardModifiers modifiers = {}) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(Form1->Edit1, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(Form1->Edit1, &release);
  }

  QTemporaryDir folder_;
  QString previous_;
  std::unique_ptr<TfrmMain> window_;
};

TEST_F(FindIpDialogTest, DesignedLook) {
  EXPECT_EQ(Form1->windowTitle(), "Find IP");
  EXPECT_EQ(Form1->size(), QSize(167, 116));
  EXPECT_EQ(Form1->Label1->text(), "IP Adress:");
  EXPECT_EQ(Form1->Button1->text(), "OK");
  EXPECT_EQ(Form1->Edit1->geometry(), QRect(19, 43, 119, 21));
  EXPECT_FALSE(Form1->Button1->isDefault());
  EXPECT_FALSE(Form1->Button1->autoDefault());
  EXPECT_FALSE(Form1->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(Form1->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(Form1->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(Form1->focusWidget(), Form1->Edit1);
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
    Form1->Edit1->setText("12");
    Form1->Edit1->setFocus();
    MessageBoxRecorder boxes;
    Press(c.key, c.text, c.modifiers);
    EXPECT_EQ(Form1->Edit1->text(), c.after);
    ASSERT_EQ(boxes.boxes().size(), c.refused ? 1u : 0u);
    if (c.refused) {
      const MessageRequest& box = boxes.boxes()[0];
      EXPECT_EQ(box.text, "Invalid key");
      EXPECT_EQ(box.caption, ApplicationTitle());
      EXPECT_EQ(box.icon, MessageIcon::None);
      EXPECT_EQ(box.buttons, MessageButtons::Ok);
    }
    EXPECT_TRUE(Form1->isVisible());  // neither Enter nor Escape closes it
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
    Form1->Edit1->setText("12");
    MessageBoxRecorder boxes;
    QInputMethodEvent input;
    input.setCommitString(QString::fromUtf8(c.committed));
    QApplication::sendEvent(Form1->Edit1, &input);
    EXPECT_EQ(Form1->Edit1->text(), c.after);
    ASSERT_EQ(boxes.boxes().size(), c.refused);
    for (const MessageRequest& box : boxes.boxes()) EXPECT_EQ(box.text, "Invalid key");
  }
}

TEST_F(FindIpDialogTest, DigitsTypedOneByOneBuildTheAddress) {
  MessageBoxRecorder boxes;
  for (QChar c : QStringLiteral("192.168.1.10"))
    Press(c == u'.' ? Qt::Key_Period : Qt::Key_0 + (c.unicode() - u'0'), c);
  EXPECT_EQ(Form1->Edit1->text(), "192.168.1.10");
  EXPECT_EQ(Form1->CurrentAddress(), "192.168.1.10");
  EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(FindIpDialogTest, CommaPassesOnceTheLocaleUsesIt) {
  EXPECT_EQ(Form1->DecimalSeparator(), QChar(u'.'));
  SetLocale(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(Form1->DecimalSeparator(), QChar(u','));
  Form1->Edit1->setText("1");
  MessageBoxRecorder boxes;
  Press(Qt::Key_Comma, ",");
  Press(Qt::Key_Period, ".");  // the dot stays accepted too
  EXPECT_EQ(Form1->Edit1->text(), "1,.");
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
    Form1->Edit1->setText(c.before);
    Form1->Edit1->setCursorPosition(c.caret);
    QGuiApplication::clipboard()->setText(c.pasted);
    Form1->Edit1->paste();  // what the field's context menu does
    EXPECT_EQ(Form1->Edit1->text(), c.after);
    EXPECT_EQ(Form1->Edit1->cursorPosition(), c.caretAfter);
  }
  // A write by the program goes the same way.
  Form1->Edit1->setText(" 8.8. 8.8 ");
  EXPECT_EQ(Form1->Edit1->text(), "8.8.8.8");
  EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(FindIpDialogTest, ShowingClearsTheFieldAndKeepsThePlace) {
  // Centred on the desktop the first time.
  const QRect desk = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE((Form1->geometry().center() - desk.center()).manhattanLength(), 4);
  Form1->Edit1->setText("10.1");
  Form1->Show();  // open already: to the front, text kept
  EXPECT_EQ(Form1->Edit1->text(), "10.1");
  Form1->move(40, 50);
  Form1->hide();
  Form1->Edit1->setText("10.2");  // as a double-click on a result row writes it
  Form1->Show();
  Settle();
  EXPECT_EQ(Form1->Edit1->text(), "");
  EXPECT_EQ(Form1->pos(), QPoint(40, 50));
}

TEST_F(FindIpDialogTest, OkOnAnEmptyFieldClosesTheDialogAndAddsNothing) {
  MessageBoxRecorder boxes;
  Form1->Button1->click();
  Settle();
  EXPECT_FALSE(Form1->isVisible());
  EXPECT_EQ(window_->ListView1->topLevelItemCount(), 0);
  EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(FindIpDialogTest, OkStaysOpenWhenTheLocateCommandFails) {
  // A fourth part beyond the 32-bit range fails the address check with an error.
  Form1->Edit1->setText("1.2.3.99999999999");
  MessageBoxRecorder boxes;
  Form1->Button1->click();
  Settle();
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].icon, MessageIcon::Error);
  EXPECT_TRUE(Form1->isVisible());
  EXPECT_EQ(Form1->Edit1->text(), "1.2.3.99999999999");
}

}  // namespace
}  // namespace velmara
