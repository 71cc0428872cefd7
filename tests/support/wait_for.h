// Waiting on a condition with the Qt event loop running, for tests of windows and pages: the
// one wait of the Qt tests (a test waits on what it expects, never for a fixed time).
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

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

}  // namespace velmara::test
