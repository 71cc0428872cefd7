// orvane's main window: the toolbar, the map, the result list (or the whois pane in its place)
// and the status bar, and the commands that carry the locate flow between them. The window owns
// its parts and its "Find IP" dialog; it is told its hosts when it is created and keeps no state
// outside itself. Lists come through its own keys (paste, Escape) and drops, and are located
// through ListWindow, which it implements for them.
#pragma once

#include <QAction>
#include <QDockWidget>
#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QMenu>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/core/http_client.h"
#include "main/core/locate.h"
#include "main/core/place_text.h"
#include "main/ui/list_locate.h"

namespace velmara {

class FindIpDialog;
class MapView;
class ResultListModel;
class ResultListView;
class SummaryView;
class WhoisPane;

struct MainWindowOptions {
  // The host[:port] the map page loads its script from.
  std::string mapHost;
  // The host[:port] the geocoder asks; empty: the map host.
  std::string geocoderHost;
  // Whether the geocoder answers without waiting (the embedded map service has its place names);
  // none: it always does. A list waits for it with the window going on; the "Find IP" dialog's
  // locate command asks the geocoder as ever.
  std::function<bool()> geocoderReady = {};
};

class MainWindow : public QMainWindow, private ListWindow {
 public:
  explicit MainWindow(MainWindowOptions options, QWidget* parent = nullptr);
  ~MainWindow() override;

  // ---- Commands ----
  // A command raises on error: it ends where it stands, what was done stays, and the error reaches
  // the error box through the guard of whatever the user started.
  // The locate command, run by the dialog's OK: a new row for the dialog's address, the previous
  // place marked once more, the new one geocoded, marked and panned to.
  void LocateCurrentAddress();
  // The locate command's steps for one IPv4 address, its host name asked of `lookup`: what
  // LocateCurrentAddress does for the dialog's address (nothing for a malformed one).
  void LocateAddress(const std::string& address, const ReverseLookup& lookup);
  // Geocodes the place text again, marks the place and pans to it.
  void ShowRowOnMapAgain();
  // The current row's address into the dialog, its caption as the place text, then
  // ShowRowOnMapAgain; nothing without a selected row.
  void ShowCurrentRowAgain();
  // The place text into the current latitude and longitude by the geocode method; a failed
  // request leaves both as they were.
  void GeocodePlaceText();
  void AddMarkerAtCurrentPlace();
  void PanToCurrentPlace();
  // The whois view, and its server asked about the dialog's address.
  void QueryWhois();
  // What a drag of the splitter runs before the handle moves: the map is fitted to the browser's
  // height at that moment, not to the height the move will give it.
  void FitMapBeforeSplitterMove();

  // The summary view, beside the map and the list, counted anew.
  void ShowSummary();
  // A group of the summary: the map fitted to its rows' places, the rows selected.
  void ShowGroup(const std::vector<int>& rows);
  // "Save List As...": asks for a file, then SaveList. The format follows the name's extension,
  // else the filter chosen (whose extension the name then gets).
  void SaveListAs();
  // Every row into `path` (CSV or GeoJSON), whole or not at all; raises on error.
  void SaveList(const QString& path, const QString& filter = QString());
  // "Save Map Picture...": asks for a file, then SaveMapPicture.
  void SaveMapPictureAs();
  // The map as the window shows it, as PNG, whole or not at all; raises on error.
  void SaveMapPicture(const QString& path);

  // ---- Views ----
  // Locate view: the result list under the map. Whois view: the whois pane instead. The map
  // stays in both; the lower area takes back the height it had in that view.
  void ShowLocateView();
  void ShowWhoisView();

  // ---- Parts and state ----
  ResultListModel& results() { return *results_; }
  ResultListView& resultListView() { return *resultList_; }
  // Lists from the command line, the clipboard and drops.
  ListLocate& listLocate() { return *listLocate_; }
  MapView& mapView() { return *mapBrowser_; }
  SummaryView& summaryView() { return *summaryView_; }
  QDockWidget& summaryDock() { return *summaryDock_; }
  WhoisPane& whoisPane() { return *whoisPane_; }
  FindIpDialog& findIpDialog() { return *findIpDialog_; }
  PlaceText& placeText() { return placeText_; }
  const std::string& latitude() const { return latitude_; }
  const std::string& longitude() const { return longitude_; }
  void SetCoordinates(std::string latitude, std::string longitude);
  // How the locate command finds a host name: the system resolver unless a test gives its own.
  void SetReverseLookup(ReverseLookup lookup) { reverseLookup_ = std::move(lookup); }
  const ReverseLookup& reverseLookup() const { return reverseLookup_; }
  // 0 globe with magnifier, 1 magnifier with green plus, 2 window with magnifier,
  // 3 blue information sign, 4 blue IP badge; the toolbar shows 1, 2 and 3.
  const QList<QIcon>& toolbarIcons() const { return toolbarIcons_; }
  // Globe with green arrow: every result row shows it beside its caption.
  const QIcon& rowIcon() const { return rowIcon_; }

  // Whether a locate command, or a row shown again, is under way: its map statements let the
  // event loop run while they wait, and a list must not take a turn inside them.
  bool LocateUnderWay() const override { return locatesUnderWay_ > 0; }

  // True once the database check at the first showing was answered No: the window stays hidden
  // and the program ends (main() returns instead of running the event loop).
  bool EndedAtStart() const { return endedAtStart_; }

  void setVisible(bool visible) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // Text, or text files, dropped anywhere on the window (the map's drops come here too) are a
  // list.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // ---- ListWindow: what a list needs of the window ----
  QWidget* ListOwner() override { return this; }
  ReverseLookup HostNameLookup() const override { return reverseLookup_; }
  ListRow LocateListAddress(const ListAddress& address,
                            const std::optional<HostNamePrefetch::Answer>& hostName) override;
  void SetListHostName(int row, const HostNamePrefetch::Answer& hostName) override;
  void SetListNetwork(int row, const std::optional<AsnRecord>& network) override;
  bool MapReady() const override;
  bool GeocoderReady() const override;
  void QueueMapStatements(bool queued) override;
  int MapStatementsUnderWay() const override;
  std::string TakeMapStatementError() override;
  void ShowPlaces(const std::vector<GeoPoint>& places) override;
  void ShowListStatus(const QString& text) override;
  void ListRunningChanged(bool running) override;

  // The locate command's steps after the address check: a row with its hits, the previous place
  // marked once more, the place text of `cityRecord` (the address's record, which the row keeps)
  // as caption and place text, the cells, geocoding, the host name, the marker and the pan. The
  // command repaints the map at once before it adds the row; a list's address leaves that to the
  // window's next turn. Returns the row.
  int LocateSteps(const std::string& address, std::uint64_t hits,
                  const std::function<std::optional<CityRecord>()>& cityRecord,
                  const std::function<std::string()>& hostName, bool repaintMap);
  void BuildControls();
  // The list locate and the window's ways in for lists: its paste and Escape keys, its drops.
  void BuildListEntries();
  void ConnectHandlers();
  void CheckDatabaseOnFirstShow();
  void OpenFindIpDialog();
  void CopyRow();
  void CopyAddress();
  // The summary, the saving commands and their window keys.
  void BuildSummaryAndSaving();
  // A save dialog for `filters`; `save` gets the name and the filter chosen.
  void AskFileToSave(const char* name, const QString& caption, const QString& filters,
                     std::function<void(const QString&, const QString&)> save);
  void BackFromWhois();
  std::string GeocoderHost() const;

  MainWindowOptions options_;

  QToolBar* toolBar_;
  QToolButton* locateButton_;  // "Trace Ip Location"
  QToolButton* whoisButton_;   // "Whois Ip"
  QToolButton* aboutButton_;
  QSplitter* splitter_;  // the map above, the lower area below (3 px handle)
  MapView* mapBrowser_;
  QWidget* lowerArea_;
  ResultListModel* results_;
  ResultListView* resultList_;
  WhoisPane* whoisPane_;
  QMenu* rowMenu_;
  QAction* copyRowAction_;      // "Copy Items"
  QAction* copyAddressAction_;  // "Copy IP"
  QAction* summaryAction_;      // "Summary", and its window key
  QAction* saveListAction_;     // "Save List As...", and Ctrl+S
  QAction* saveMapAction_;      // "Save Map Picture..."
  QDockWidget* summaryDock_;
  SummaryView* summaryView_;
  QStatusBar* statusBar_;
  FindIpDialog* findIpDialog_;
  ListLocate* listLocate_;
  QShortcut* pasteShortcut_;   // a list from the clipboard
  QShortcut* escapeShortcut_;  // stops a list; on only while one runs
  QList<QIcon> toolbarIcons_;
  QIcon rowIcon_;

  PlaceText placeText_;                   // the place text to geocode
  std::string latitude_ = "37.05173494";  // the current place (the map's initial centre)
  std::string longitude_ = "-122.03160858";
  ReverseLookup reverseLookup_ = SystemReverseLookup;
  // The geocoder's HTTP client, kept for the run: its connection and cookies outlive each request.
  HttpClient geocoderHttp_;

  QString saveFolder_;    // where the save dialogs open: the folder of the last save
  int listHeight_ = 131;  // lower area height in the locate view
  int memoHeight_ = 157;  // the reply's height in the whois view (plus the server box's 22)
  bool whoisView_ = false;
  bool shownOnce_ = false;
  bool endedAtStart_ = false;
  int locatesUnderWay_ = 0;
};

// The downloader's program file: "tolvek" in programDir when it is an executable file, else the
// first on PATH; empty when there is none.
QString FindDownloader(const QString& programDir);

}  // namespace velmara
