#include "tests/support/web_page.h"

#include <QTest>
#include <QWebEnginePage>
#include <memory>

namespace velmara::test {

QVariant Evaluate(QWebEnginePage* page, const QString& script) {
  // Shared with the callback, which may still come after a wait that gave up.
  struct Answer {
    QVariant value;
    bool done = false;
  };
  const auto answer = std::make_shared<Answer>();
  page->runJavaScript(script, 0, [answer](const QVariant& value) {
    answer->value = value;
    answer->done = true;
  });
  if (!QTest::qWaitFor([&] { return answer->done; }, kQtWaitMs)) return {};
  return answer->value;
}

bool WaitForScript(QWebEnginePage* page, const QString& condition, int timeoutMs) {
  return QTest::qWaitFor([&] { return Evaluate(page, "Boolean(" + condition + ")").toBool(); },
                         timeoutMs);
}

}  // namespace velmara::test
