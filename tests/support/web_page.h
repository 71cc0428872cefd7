// Helpers for tests and benchmarks that look into a real Qt WebEngine page: read a script's value
// back, and wait for a condition in the page, with the event loop running.
#pragma once

#include <QString>
#include <QVariant>

#include "tests/support/wait_for.h"

class QWebEnginePage;

namespace velmara::test {

// The value of `script` evaluated in the page's main world (an invalid QVariant when the page
// gave no answer in time).
QVariant Evaluate(QWebEnginePage* page, const QString& script);

// Waits until `condition` is true in the page; false once timeoutMs have passed first.
bool WaitForScript(QWebEnginePage* page, const QString& condition, int timeoutMs = kQtWaitMs);

}  // namespace velmara::test
