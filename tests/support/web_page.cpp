#include "tests/support/web_page.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <memory>

namespace velmara::test {

// These waits run an event loop instead of QTest::qWaitFor, which sleeps 10 ms between its
// looks: a window holding the page draws on this thread, and a bench that reads frame times
// while waiting for its tour would count those sleeps as slow frames.

QVariant Evaluate(QWebEnginePage* page, const QString& script) {
  // Shared with the callback, which may still come after a wait that gave up.
  struct Answer {
    QVariant value;
    bool done = false;
    QEventLoop* loop = nullptr;
  };
  const auto answer = std::make_shared<Answer>();
  page->runJavaScript(script, 0, [answer](const QVariant& value) {
    answer->value = value;
    answer->done = true;
    if (answer->loop != nullptr) answer->loop->quit();
  });
  if (!answer->done) {
    QEventLoop loop;
    answer->loop = &loop;
    QTimer::singleShot(kQtWaitMs, &loop, &QEventLoop::quit);
    loop.exec();
    answer->loop = nullptr;
  }
  return answer->done ? answer->value : QVariant();
}

bool WaitForScript(QWebEnginePage* page, const QString& condition, int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  for (;;) {
    if (Evaluate(page, "Boolean(" + condition + ")").toBool()) return true;
    if (deadline.hasExpired()) return false;
    QEventLoop pause;
    QTimer::singleShot(10, &pause, &QEventLoop::quit);
    pause.exec();
  }
}

}  // namespace velmara::test
