// The script bridge between orvane's window and the map page in its Qt WebEngine browser: the
// page put in from memory, the document's ready state, and JavaScript statements run as if the
// call were synchronous, a script error coming back as an error with the browser's message.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QMenu;
class QWebEngineView;

namespace velmara {

// The document's ready state, in the order a loading document passes through them.
enum class ReadyState {
  kUninitialized = 0,  // no document yet
  kLoading = 1,
  kLoaded = 2,
  kInteractive = 3,
  kComplete = 4,
};

// The base URL the map page is given: the map host itself ("http://127.0.0.1:PORT/"), so that
// the page counts as served by the map service, and anything the browser asks on its behalf goes
// to the map service's port and no other.
std::string MapPageBaseUrl(std::string_view mapHost);

// The current document's ready state, read from document.readyState; loading while a navigation
// is under way.
ReadyState ReadyStateOf(QWebEngineView* browser);

// Waits while the ready state is below `atLeast`, letting the event loop run between two
// readings. There is no time limit.
void WaitForReadyState(QWebEngineView* browser, ReadyState atLeast);

// Puts the page text into the browser as its document: about:blank first, the wait for it, then
// the text with every line ending in CR LF under `baseUrl` (empty: about:blank). The browser
// asks for no page icon, and once the page has loaded its history is cleared, so neither "Back"
// nor a mouse's back button has a page to go to. Returns before the page has finished loading; a
// page that fails to load is not reported.
void LoadHtmlIntoBrowser(QWebEngineView* browser, std::string_view pageText,
                         std::string_view baseUrl = {});

// Whether the browser no longer shows the page that LoadHtmlIntoBrowser put in: another document
// (a navigation away from it) or a render process that has ended. False while that load is under
// way, and when nothing was ever put in.
bool PageLost(QWebEngineView* browser);

// The browser's standard context menu for its last context-menu request, holding only the
// entries that stay on the page (copying, selecting): never Back, Forward, Reload, "View source",
// saving, inspecting, or opening or downloading a link. nullptr when there was no request or
// nothing is left. The caller owns the menu.
QMenu* CreatePageContextMenu(QWebEngineView* browser);
// Takes out of a menu of the browser's page actions every entry but those that stay on the page,
// and every separator but those between two entries that stay.
void KeepOnlyStayingEntries(QMenu* menu, QWebEngineView* browser);

// Runs one statement in the window of the browser's document (the page's own script world) and
// discards its value. A script error raises a BrowserError whose message is
// the browser's, without trailing periods, blanks and control characters. Nothing runs, and
// nothing is reported, when there is no document to run it in.
void RunMapScript(QWebEngineView* browser, std::string_view statement);

// Runs statements one after another like RunMapScript, in one script, without waiting for them:
// a statement that fails does not keep the next from running. Statements posted one after
// another run in that order, and before any statement run later. `done` is called once the page
// has run them (or found no document to run them in), with the error message RunMapScript would
// raise for the first that failed, or an empty text. It is not called when the browser has no
// page, or the render process ends before the statements have run.
void PostMapScripts(QWebEngineView* browser, const std::vector<std::string>& statements,
                    std::function<void(const std::string& error)> done);

// The error message of a failed statement: the browser's description trimmed as above, or the
// system text for a script exception when the description is empty.
std::string ScriptErrorMessage(std::string_view description);

}  // namespace velmara
