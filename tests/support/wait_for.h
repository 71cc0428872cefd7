// Waiting on a condition, the one wait of the tests (a test waits on what it expects, never for a
// fixed time): WaitUntil for what another thread makes true, with no Qt; WaitFor for windows and
// pages, running the Qt event loop while it waits (only where Qt is linked).
#pragma once

#include <chrono>
#include <thread>

#ifdef QT_CORE_LIB
#include <QCoreApplication>
#include <QElapsedTimer>
#endif

namespace velmara::test {

// Looks at done() every few milliseconds until it holds; false once `timeout` has passed first.
template <class Done>
bool WaitUntil(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

#ifdef QT_CORE_LIB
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
#endif

}  // namespace velmara::test
