// Waiting on a condition, the one wait of the tests (a test waits on what it expects, never for a
// fixed time): WaitUntil for what another thread makes true, with no Qt. Qt tests wait with Qt
// Test's QTest::qWaitFor(predicate, kQtWaitMs), which runs the event loop while it waits.
#pragma once

#include <chrono>
#include <thread>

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

// How long a Qt test waits for what the event loop brings about (a window shown, a page's answer,
// a row made) before it gives up: long enough for a machine busy with builds.
inline constexpr int kQtWaitMs = 20000;

}  // namespace velmara::test
