/*
 * Checks the message boxes two ways: through a recorder that captures what Guarded, RunGuarded and
 * ShowPlainMessage would show, and through real modal QMessageBox windows that a timer finds,
 * inspects and answers while the test's call blocks. The recorder cases check the caption taken
 * from the application title, the icon, the buttons and the full stop added to error text. The
 * real cases check which key or button closes each kind of box. The last test checks how display
 * text chooses between UTF-8 and Latin-1.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/ui/display_text.h"
#include "common/ui/guard.h"
#include "tests/support/message_box_recorder.h"

namespace velmara {
namespace {

TEST(Guard, ShowsAnEscapingErrorInTheErrorBoxAndStopsTheChain) {
  test::MessageBoxRecorder boxes;
  SetApplicationTitle("orvane");
  int steps = 0;
  // Guarded wraps a handler so that an escaping exception ends it at the throw and turns into
  // exactly one error box.
  auto handler = Guarded([&] {
    ++steps;
    throw Exception("Cannot open file \"/x/GeoLiteCity.dat\". No such file or directory");
    ++steps;  // never reached
  });
  handler();
  EXPECT_EQ(steps, 1);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  const auto& box = boxes.boxes()[0];
  EXPECT_EQ(box.caption, "orvane");
  EXPECT_EQ(box.icon, MessageIcon::Error);
  EXPECT_EQ(box.buttons, MessageButtons::Ok);
  EXPECT_EQ(box.text, "Cannot open file \"/x/GeoLiteCity.dat\". No such file or directory.");

  boxes.Clear();
  // RunGuarded returns false when the call threw, here a std::runtime_error whose text becomes the
  // box text, and true when the call ran through.
  EXPECT_FALSE(RunGuarded([] { throw std::runtime_error("plain"); }));
  EXPECT_TRUE(RunGuarded([] {}));
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "plain.");
  SetApplicationTitle({});
}

TEST(Guard, APlainMessageHasNoIconAndTheTitle) {
  test::MessageBoxRecorder boxes;
  ShowPlainMessage("Invalid key");
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].icon, MessageIcon::None);
  EXPECT_EQ(boxes.boxes()[0].text, "Invalid key");
  EXPECT_EQ(boxes.boxes()[0].caption, ApplicationTitle());
}

// The real box, once: shown modally and offscreen while the test looks at it from a timer and
// then answers it. `answer` gets the box and must close it (or the test would hang).
struct RealBox {
  bool seen = false;
  QString caption, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
  // Whether the box was still visible after Escape and after close(); openAfterClosing is set only
  // when Escape left the box open.
  bool openAfterEscape = false;
  bool openAfterClosing = false;
};

RealBox ShowForReal(const std::function<void()>& show,
                    QMessageBox::StandardButton answerWith = QMessageBox::NoButton) {
  SetMessageBoxHandler({});  // the real modal boxes
  RealBox seen;
  std::function<void()> look;
  // look runs from the event loop that the modal box starts: it searches the top-level widgets for
  // a visible QMessageBox and polls again every 10 ms until show() has opened one.
  look = [&] {
    QMessageBox* box = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* b = qobject_cast<QMessageBox*>(w); b != nullptr && b->isVisible()) box = b;
    if (box == nullptr) {
      QTimer::singleShot(10, look);  // not shown yet
      return;
    }
    seen.seen = true;
    seen.caption = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    seen.buttons = box->standardButtons();
    // defaultButton() gives a push button; standardButton maps it back to the enum that the tests
    // compare.
    seen.defaultButton = box->standardButton(box->defaultButton());
    // Escape, as the user presses it on the focused button.
    QWidget* focus = box->focusWidget() != nullptr ? box->focusWidget() : box;
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(focus, &escape);
    seen.openAfterEscape = box->isVisible();
    if (seen.openAfterEscape) {
      box->close();  // the title bar's close box
      seen.openAfterClosing = box->isVisible();
    }
    // Only after Escape and close have been tried does a chosen answer click its button, which is
    // what ShowMessageBox returns in the question cases.
    if (box->isVisible() && answerWith != QMessageBox::NoButton) box->button(answerWith)->click();
    if (box->isVisible()) box->done(0);  // never leave the test hanging
  };
  QTimer::singleShot(0, look);
  show();
  test::InstallUnexpectedBoxHandler();
  return seen;
}

TEST(RealMessageBoxes, ErrorBoxPlainMessageAndQuestionAsTheUserSeesThem) {
  SetApplicationTitle("orvane");
  {
    SCOPED_TRACE("the error box");
    const RealBox box = ShowForReal([] { ShowErrorBox("Connection refused"); });
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.caption, "orvane");
    EXPECT_EQ(box.text, "Connection refused.");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box.defaultButton, QMessageBox::Ok);
    EXPECT_FALSE(box.openAfterEscape);  // Escape answers OK
  }
  {
    SCOPED_TRACE("a plain message");
    const RealBox box = ShowForReal([] { ShowPlainMessage("Invalid key"); });
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.caption, "orvane");
    EXPECT_EQ(box.text, "Invalid key");
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box.defaultButton, QMessageBox::Ok);
    EXPECT_FALSE(box.openAfterEscape);
  }
  SetApplicationTitle({});
  for (const auto& [answer, expected] : {std::pair{QMessageBox::Yes, MessageAnswer::Yes},
                                         std::pair{QMessageBox::No, MessageAnswer::No}}) {
    SCOPED_TRACE("a warning question answered " + std::to_string(static_cast<int>(answer)));
    // given starts as Ok, which neither case expects, so the check fails if ShowMessageBox never
    // sets it.
    MessageAnswer given = MessageAnswer::Ok;
    const RealBox box = ShowForReal(
        [&] {
          MessageRequest question;
          question.caption = "DB missing";
          question.text = "GeoIPCityDB missing Please Download GeoIPCity!!! ";
          question.icon = MessageIcon::Warning;
          question.buttons = MessageButtons::YesNo;
          given = ShowMessageBox(question);
        },
        answer);
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.caption, "DB missing");
    EXPECT_EQ(box.text, "GeoIPCityDB missing Please Download GeoIPCity!!! ");
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.defaultButton, QMessageBox::Yes);
    // Without a Cancel button, neither Escape nor the close box answers the question.
    EXPECT_TRUE(box.openAfterEscape);
    EXPECT_TRUE(box.openAfterClosing);
    EXPECT_EQ(given, expected);
  }
}

// Bytes that form valid UTF-8 are read as UTF-8 and any others as Latin-1, and DisplayToBytes
// turns text that came from UTF-8 back into the same bytes.
TEST(DisplayText, ShowsUtf8AsUtf8AndAnythingElseAsLatin1) {
  EXPECT_EQ(BytesToDisplay("S\xC3\xA3o Paulo"), QString::fromUtf8("S\xC3\xA3o Paulo"));
  EXPECT_EQ(BytesToDisplay("S\xE3o Paulo"), QString::fromLatin1("S\xE3o Paulo"));
  EXPECT_EQ(DisplayToBytes(BytesToDisplay("K\xC3\xB6ln")), "K\xC3\xB6ln");
}

}  // namespace
}  // namespace velmara
