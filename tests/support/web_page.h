// Helpers for tests and benchmarks that look into a real Qt WebEngine page: wait with the event
// loop running, and read a script's value back.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QVariant>

class QWebEnginePage;

namespace velmara::test {

// Runs the event loop until done() holds; false once timeoutMs have passed first.
template <class Done>
bool WaitFor(Done done, int timeoutMs = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The value of `script` evaluated in the page's main world (an invalid QVariant when the page
// gave no answer in time).
QVariant Evaluate(QWebEnginePage* page, const QString& script);

// Waits until `condition` is true in the page; false once timeoutMs have passed first.
bool WaitForScript(QWebEnginePage* page, const QString& condition, int timeoutMs = 20000);

}  // namespace velmara::test
