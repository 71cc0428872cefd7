#include "main/ui/browser_bridge.h"

#include <QAction>
#include <QEventLoop>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <algorithm>
#include <memory>

#include "common/exception.h"
#include "common/javascript_string.h"
#include "common/ui/display_text.h"
#include "main/core/map_page.h"

namespace velmara {

namespace {

// Set on the page while a navigation we started, or one the page reported, has not finished: the
// document that a script would reach then may still be the one being replaced.
constexpr const char* kNavigatingProperty = "velmaraNavigating";
constexpr const char* kTrackedProperty = "velmaraLoadTracked";
// The URL of the page LoadHtmlIntoBrowser put in, as the page reports it once loaded; and whether
// the render process ended since.
constexpr const char* kPutInUrlProperty = "velmaraPutInUrl";
constexpr const char* kRendererGoneProperty = "velmaraRendererGone";

// How long one pause between two ready-state readings lasts at most; a finished load ends it
// sooner.
constexpr int kReadyPollMs = 15;

// The system's text for the code the browser reports for an exception inside a script
// (DISP_E_EXCEPTION).
constexpr const char* kScriptExceptionText = "Exception occurred.";

void TrackNavigation(QWebEnginePage* page) {
  if (page->property(kTrackedProperty).toBool()) return;
  page->setProperty(kTrackedProperty, true);
  QObject::connect(page, &QWebEnginePage::loadStarted, page,
                   [page] { page->setProperty(kNavigatingProperty, true); });
  QObject::connect(page, &QWebEnginePage::loadFinished, page,
                   [page](bool) { page->setProperty(kNavigatingProperty, false); });
  QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page,
                   [page] { page->setProperty(kRendererGoneProperty, true); });
}

void MarkNavigating(QWebEnginePage* page) {
  TrackNavigation(page);
  page->setProperty(kNavigatingProperty, true);
}

// Runs a script in the page's own world and waits for its value. User input waits meanwhile: to
// the window a statement is one call that blocks it. An invalid value means the script did not
// run: no document, a page going away, a render process that ended.
QVariant EvaluateInPage(QWebEnginePage* page, const QString& script) {
  struct Pending {
    bool done = false;
    QVariant value;
    QEventLoop* loop = nullptr;
  };
  auto pending = std::make_shared<Pending>();
  QEventLoop loop;
  pending->loop = &loop;
  const auto stop = [pending] {
    pending->done = true;
    if (pending->loop) pending->loop->quit();
  };
  QObject::connect(page, &QObject::destroyed, &loop, stop);
  QObject::connect(page, &QWebEnginePage::renderProcessTerminated, &loop, stop);
  page->runJavaScript(script, 0, [pending](const QVariant& value) {
    if (pending->done) return;
    pending->value = value;
    pending->done = true;
    if (pending->loop) pending->loop->quit();
  });
  if (!pending->done) loop.exec(QEventLoop::ExcludeUserInputEvents);
  pending->loop = nullptr;
  return pending->done ? pending->value : QVariant();
}

// Each statement runs through an indirect eval, in the window's global scope as a statement run
// at the page's top level would, so its `var`s become globals; a syntax error is caught like any
// other script error. All of them run; the value tells of the first that failed.
QString WrappedStatements(const std::vector<std::string>& statements) {
  QString list;
  for (const std::string& statement : statements) {
    if (!list.isEmpty()) list += QLatin1Char(',');
    list += QString::fromStdString(JavaScriptString(statement));
  }
  return QStringLiteral(
             "(function (statements) {"
             " var failed = null;"
             " for (var i = 0; i < statements.length; i++) {"
             "  try { (0, eval)(statements[i]); }"
             "  catch (e) {"
             "   if (failed !== null) continue;"
             "   failed = '';"
             "   try { failed = String(e); } catch (inner) {}"
             "  }"
             " }"
             " return failed === null ? {ok: true} : {ok: false, message: failed};"
             "})([%1])")
      .arg(list);
}

// The error message of a statement script's value; empty when the statements ran, and when they
// could not run at all (an invalid value).
std::string StatementError(const QVariant& value) {
  if (value.typeId() != QMetaType::QVariantMap) return {};
  const QVariantMap outcome = value.toMap();
  if (outcome.value(QStringLiteral("ok")).toBool()) return {};
  return ScriptErrorMessage(DisplayToBytes(outcome.value(QStringLiteral("message")).toString()));
}

bool IsTrailingJunk(char c) {
  return c == '.' || static_cast<unsigned char>(c) <= ' ' || c == '\x7f';
}

std::string TrimTrailingJunk(std::string_view text) {
  while (!text.empty() && IsTrailingJunk(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

ReadyState ReadyStateOf(QWebEngineView* browser) {
  QWebEnginePage* page = browser ? browser->page() : nullptr;
  if (!page) return ReadyState::kUninitialized;
  TrackNavigation(page);
  if (page->property(kNavigatingProperty).toBool()) return ReadyState::kLoading;
  const QString state = EvaluateInPage(page, QStringLiteral("document.readyState")).toString();
  if (state == QLatin1String("complete")) return ReadyState::kComplete;
  if (state == QLatin1String("interactive")) return ReadyState::kInteractive;
  if (state == QLatin1String("loading")) return ReadyState::kLoading;
  return ReadyState::kUninitialized;
}

void WaitForReadyState(QWebEngineView* browser, ReadyState atLeast) {
  QPointer<QWebEngineView> guard(browser);
  while (guard && ReadyStateOf(browser) < atLeast) {
    // Let the event loop run until the load moves on or a short pause is over.
    QEventLoop pause;
    QTimer::singleShot(kReadyPollMs, &pause, &QEventLoop::quit);
    if (QWebEnginePage* page = browser->page()) {
      QObject::connect(page, &QWebEnginePage::loadFinished, &pause, &QEventLoop::quit);
      QObject::connect(page, &QObject::destroyed, &pause, &QEventLoop::quit);
    }
    pause.exec();
  }
}

std::string MapPageBaseUrl(std::string_view mapHost) {
  return "http://" + std::string(mapHost) + "/";
}

void LoadHtmlIntoBrowser(QWebEngineView* browser, std::string_view pageText,
                         std::string_view baseUrl) {
  QPointer<QWebEngineView> guard(browser);
  if (!browser || !browser->page()) return;
  QWebEnginePage* page = browser->page();
  // A page icon would be asked of the base URL's host, which need not be ours.
  page->settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
  page->setProperty(kPutInUrlProperty, QVariant());
  page->setProperty(kRendererGoneProperty, false);
  MarkNavigating(page);
  page->setUrl(QUrl(QStringLiteral("about:blank")));
  WaitForReadyState(browser, ReadyState::kInteractive);
  if (!guard || !browser->page()) return;

  page = browser->page();
  MarkNavigating(page);
  QObject::connect(
      page, &QWebEnginePage::loadFinished, page,
      [page](bool) {
        page->setProperty(kPutInUrlProperty, page->url());
        page->history()->clear();
      },
      Qt::SingleShotConnection);
  page->setHtml(BytesToDisplay(PageStreamText(pageText)),
                QUrl(QString::fromStdString(std::string(baseUrl))));
}

bool PageLost(QWebEngineView* browser) {
  QWebEnginePage* page = browser ? browser->page() : nullptr;
  if (!page) return false;
  const QVariant putIn = page->property(kPutInUrlProperty);
  if (!putIn.isValid()) return false;  // nothing put in, or its load is under way
  if (page->property(kRendererGoneProperty).toBool()) return true;
  return page->url() != putIn.toUrl();
}

void KeepOnlyStayingEntries(QMenu* menu, QWebEngineView* browser) {
  if (!menu || !browser) return;
  // Only what keeps the page where it is stays; everything else (and anything a later browser
  // adds) goes.
  static constexpr QWebEnginePage::WebAction kStaying[] = {
      QWebEnginePage::Copy,
      QWebEnginePage::SelectAll,
      QWebEnginePage::Unselect,
      QWebEnginePage::CopyLinkToClipboard,
      QWebEnginePage::CopyImageToClipboard,
      QWebEnginePage::CopyImageUrlToClipboard,
      QWebEnginePage::CopyMediaUrlToClipboard,
  };
  const auto stays = [browser](QAction* action) {
    return std::any_of(
        std::begin(kStaying), std::end(kStaying),
        [&](QWebEnginePage::WebAction kind) { return browser->pageAction(kind) == action; });
  };
  bool kept = false;
  bool separatorDue = false;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) {
      menu->removeAction(action);
      separatorDue = true;
    } else if (!stays(action)) {
      menu->removeAction(action);
    } else {
      // A separator stays only between two entries that stay.
      if (separatorDue && kept) menu->insertSeparator(action);
      separatorDue = false;
      kept = true;
    }
  }
}

QMenu* CreatePageContextMenu(QWebEngineView* browser) {
  if (!browser || !browser->lastContextMenuRequest()) return nullptr;
  QMenu* menu = browser->createStandardContextMenu();
  if (!menu) return nullptr;
  KeepOnlyStayingEntries(menu, browser);
  if (menu->actions().isEmpty()) {
    delete menu;
    return nullptr;
  }
  return menu;
}

void RunMapScript(QWebEngineView* browser, std::string_view statement) {
  QWebEnginePage* page = browser ? browser->page() : nullptr;
  if (!page) return;
  const std::string error =
      StatementError(EvaluateInPage(page, WrappedStatements({std::string(statement)})));
  if (!error.empty()) throw BrowserError(error);
}

void PostMapScripts(QWebEngineView* browser, const std::vector<std::string>& statements,
                    std::function<void(const std::string& error)> done) {
  QWebEnginePage* page = browser ? browser->page() : nullptr;
  if (!page) return;
  page->runJavaScript(WrappedStatements(statements), 0,
                      [done = std::move(done)](const QVariant& value) {
                        if (done) done(StatementError(value));
                      });
}

std::string ScriptErrorMessage(std::string_view description) {
  std::string message = TrimTrailingJunk(description);
  // A script that throws an empty text leaves the system's text for a script exception.
  if (message.empty()) message = TrimTrailingJunk(kScriptExceptionText);
  return message;
}

}  // namespace velmara
