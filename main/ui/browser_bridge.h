// The script bridge between orvane's window and the map page in its Qt WebEngine browser: the
// page put in from memory, the document's ready state, and JavaScript statements run as if the
// call were synchronous, a script error coming back as an error with the browser's message.
#pragma once

#include <string>
#include <string_view>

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

// The base URL the page text is given, so that it counts as served by the local host.
inline constexpr const char* kMapPageBaseUrl = "http://localhost/";

// The current document's ready state, read from document.readyState; loading while a navigation
// is under way.
ReadyState ReadyStateOf(QWebEngineView* browser);

// Waits while the ready state is below `atLeast`, letting the event loop run between two
// readings. There is no time limit.
void WaitForReadyState(QWebEngineView* browser, ReadyState atLeast);

// Puts the page text into the browser as its document: about:blank first, the wait for it, then
// the text with every line ending in CR LF under the base URL above. Returns before the page has
// finished loading; a page that fails to load is not reported.
void LoadHtmlIntoBrowser(QWebEngineView* browser, std::string_view pageText);

// Runs one statement in the window of the browser's document (the page's own script world) and
// discards its value. A script error raises an Exception (class EOleException) whose message is
// the browser's, without trailing periods, blanks and control characters. Nothing runs, and
// nothing is reported, when there is no document to run it in.
void RunMapScript(QWebEngineView* browser, std::string_view statement);

// The error message of a failed statement: the browser's description trimmed as above, or the
// system text for a script exception when the description is empty.
std::string ScriptErrorMessage(std::string_view description);

}  // namespace velmara
