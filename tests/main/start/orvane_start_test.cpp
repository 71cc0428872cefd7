// orvane's start-up as main() runs it, in a folder without the database and the
// question answered No: the map service serves the window's page from before the window exists,
// and the program ends without starting its event loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <vector>

#include "common/ui/message_box.h"
#include "main/core/map_host.h"
#include "main/orvane_main.h"
#include "main/ui/main_window.h"
#include "main/ui/map_view.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_for.h"
#include "tests/support/web_page.h"

namespace velmara {
namespace {

struct StartSeen {
  std::vector<MessageRequest> boxes;
  bool windowAtQuestion = false;         // the main window existed when the question came
  bool windowVisibleAtQuestion = false;  // and was already on the screen
  QString mapScript;  // `typeof GMap2` in the window's page while the question is open
  bool answered = false;
  bool eventLoopRan = false;
};
StartSeen seen;

bool InEventLoop() { return QThread::currentThread()->loopLevel() > 0; }

MessageAnswer AnswerNo(const MessageRequest& request) {
  seen.boxes.push_back(request);
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* window = dynamic_cast<MainWindow*>(widget);
    if (window == nullptr) continue;
    seen.windowAtQuestion = true;
    seen.windowVisibleAtQuestion = window->isVisible();
    // The page asks the map service for its map script: the script is there only when the
    // service was serving before the window was created with its address.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          seen.mapScript = test::Evaluate(window->mapView().page(), "typeof GMap2").toString();
          return seen.mapScript == "function";
        },
        test::kQtWaitMs));
  }
  seen.answered = true;
  return MessageAnswer::No;
}

// Once the question has been answered, an event loop that runs is the program's own.
void WatchForTheEventLoop() {
  QTimer::singleShot(20, [] {
    if (seen.answered && InEventLoop()) {
      seen.eventLoopRan = true;
      QCoreApplication::exit(0);
      return;
    }
    WatchForTheEventLoop();
  });
}

}  // namespace

void AtOrvaneStart() {
  SetMessageBoxHandler(AnswerNo);
  WatchForTheEventLoop();
}

}  // namespace velmara

// Runs inside the program's QApplication constructor, before main() goes on.
static void InstallStartHooks() { velmara::AtOrvaneStart(); }
Q_COREAPP_STARTUP_FUNCTION(InstallStartHooks)

namespace velmara {
namespace {

TEST(OrvaneStart, NoAtTheDatabaseQuestionEndsTheProgramBeforeItsEventLoop) {
  if (!UsesEmbeddedMapService()) GTEST_SKIP() << "this build names its map host";
  test::WorkInTempFolder folder;  // no GeoLiteCity.dat here
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
          "--disable-gpu --disable-background-networking --no-proxy-server");
  char program[] = "orvane";
  char* argv[] = {program, nullptr};

  EXPECT_EQ(OrvaneMain(1, argv), 0);

  ASSERT_EQ(seen.boxes.size(), 1u);
  EXPECT_EQ(seen.boxes[0].caption, "DB missing");
  EXPECT_EQ(seen.boxes[0].text, "GeoIPCityDB missing Please Download GeoIPCity!!! ");
  EXPECT_EQ(seen.boxes[0].icon, MessageIcon::Warning);
  EXPECT_EQ(seen.boxes[0].buttons, MessageButtons::YesNo);
  EXPECT_TRUE(seen.windowAtQuestion);
  EXPECT_FALSE(seen.windowVisibleAtQuestion);  // asked before the window appears
  EXPECT_EQ(seen.mapScript, "function");
  EXPECT_FALSE(seen.eventLoopRan);
}

}  // namespace
}  // namespace velmara
