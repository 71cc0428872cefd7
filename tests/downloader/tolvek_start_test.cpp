// tolvek's start-up as main() runs it: its own start-up names the program "Quennet",
// the caption of its window and of its error box, and shows the window before the event loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <QTimer>

#include "common/ui/message_box.h"
#include "downloader/tolvek_main.h"
#include "downloader/ui/download_window.h"
#include "tests/support/temp_folder.h"

namespace velmara {
namespace {

struct StartSeen {
  bool eventLoopRan = false;
  int windows = 0;
  bool windowVisible = false;
  QString windowTitle;
  QString applicationTitle;
};
StartSeen seen;

// At the event loop's first turn: what the start-up has set up. The download, half a second
// after the window appeared, is not waited for.
void LookOnceTheEventLoopRuns() {
  QTimer::singleShot(0, [] {
    if (QThread::currentThread()->loopLevel() == 0) {
      LookOnceTheEventLoopRuns();
      return;
    }
    seen.eventLoopRan = true;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* window = dynamic_cast<downloader::DownloadWindow*>(widget);
      if (window == nullptr) continue;
      ++seen.windows;
      window->findChild<QTimer*>("Timer1")->stop();
      seen.windowVisible = window->isVisible();
      seen.windowTitle = window->windowTitle();
    }
    seen.applicationTitle = ApplicationTitle();
    QCoreApplication::exit(0);
  });
}

}  // namespace
}  // namespace velmara

// Runs inside the program's QApplication constructor, before main() goes on.
static void InstallStartHooks() { velmara::LookOnceTheEventLoopRuns(); }
Q_COREAPP_STARTUP_FUNCTION(InstallStartHooks)

namespace velmara {
namespace {

TEST(TolvekStart, TheProgramNamesItselfQuennetAndShowsItsWindow) {
  test::WorkInTempFolder folder;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  char program[] = "tolvek";
  char* argv[] = {program, nullptr};

  // Ended before its download: no database was put in place, so the exit status is 1.
  EXPECT_EQ(TolvekMain(1, argv), 1);

  EXPECT_TRUE(seen.eventLoopRan);
  EXPECT_EQ(seen.windows, 1);
  EXPECT_TRUE(seen.windowVisible);
  EXPECT_EQ(seen.windowTitle, "Quennet");
  EXPECT_EQ(seen.applicationTitle, "Quennet");  // the error box's caption
}

}  // namespace
}  // namespace velmara
