#include "tests/support/web_page.h"

#include <QWebEnginePage>

namespace velmara::test {

QVariant Evaluate(QWebEnginePage* page, const QString& script) {
  QVariant result;
  bool done = false;
  page->runJavaScript(script, 0, [&](const QVariant& value) {
    result = value;
    done = true;
  });
  WaitFor([&] { return done; });
  return result;
}

bool WaitForScript(QWebEnginePage* page, const QString& condition, int timeoutMs) {
  return WaitFor([&] { return Evaluate(page, "Boolean(" + condition + ")").toBool(); }, timeoutMs);
}

}  // namespace velmara::test
