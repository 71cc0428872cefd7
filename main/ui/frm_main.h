// orvane's main window: the map, the result list, the whois view and the hidden controls that
// carry the locate flow's state between its commands.
#pragma once

#include <QAction>
#include <QComboBox>
#include <QFont>
#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QWebEngineView>
#include <QWidget>
#include <string>
#include <string_view>

#include "main/core/http_client.h"
#include "main/core/whois_client.h"
#include "main/ui/find_ip_dialog.h"

namespace velmara {

// The hidden place-text memo: a memo's whole text as bytes, lines joined by CR LF as the control
// holds them. AddLine works like a memo's Lines.Add: on an empty memo "x" gives "x\r\n".
class HiddenMemo {
 public:
  void Clear() { text_.clear(); }
  void AddLine(std::string_view line);
  void SetText(std::string_view text) { text_.assign(text); }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

class TfrmMain : public QMainWindow {
 public:
  explicit TfrmMain(QWidget* parent = nullptr);
  ~TfrmMain() override;

  // ---- Visible controls, top to bottom ----
  QToolBar* ToolBar1;
  QToolButton* ToolButton1;  // "Trace Ip Location", picture 1
  QToolButton* ToolButton2;  // "Whois Ip", picture 2
  QToolButton* ToolButton3;  // about box, picture 3
  QSplitter* Splitter1;      // vertical: WebBrowser1 above, the lower area below (3 px handle)
  QWebEngineView* WebBrowser1;
  // Result list: 5 columns, grid lines, whole-row single selection, column 0 editable in place.
  // Read and write rows only through the row functions below.
  QTreeWidget* ListView1;
  QMenu* PopupMenu1;
  QAction* CopyItems1;  // "Copy Items"
  QAction* CopyIP1;     // "Copy IP"
  QStatusBar* StatusBar1;
  // The whois view, hidden at start; shown under the splitter in this order by ShowWhoisView().
  QPlainTextEdit* Memo1;   // plain text, vertical scroll bar, word wrap
  QComboBox* ComboBoxEx1;  // editable; items: the RIPE NCC and ARIN whois servers; text: ARIN's

  // ---- Pictures ----
  // 0 globe with magnifier, 1 magnifier with green plus, 2 window with magnifier,
  // 3 blue information sign, 4 blue IP badge; the toolbar shows 1, 2 and 3.
  QList<QIcon> ImageList1;
  QIcon ImageList2;  // globe with green arrow: every result row shows it beside its caption

  // ---- Hidden state and commands (never shown) ----
  QWidget* Panel1;  // hidden, holds nothing visible
  QWidget* Panel2;  // hidden, parent of the hidden command buttons
  HiddenMemo mmGeocode;                // the place text to geocode (cleared before each use)
  std::string leLat = "37.05173494";   // current latitude text (the map's initial centre)
  std::string leLng = "-122.03160858"; // current longitude text
  bool rbAPI = true;                   // radio button "API": geocode by the CSV request
  bool rbCheat = false;                // radio button "Cheat": geocode by the page scrape
  // The command buttons exist for their captions only and are never clicked: fire a command by
  // calling its handler directly (btnGeocodeClick() ...), so that an error it raises ends the
  // caller too and reaches the error box once, from the handler the user started.
  QPushButton* btnGeocode;    // "Geocode"
  QPushButton* btnAddMarker;  // "Add Marker"
  QPushButton* btnCenterMap;  // "Center map on"
  QPushButton* Button1;       // "Check Ip"
  QPushButton* Button2;       // (no caption)

  // ---- Handlers ----
  // Every signal of the window reaches these through velmara::Guarded (frm_main.cpp), so a
  // handler may raise: the error box shows it. Handlers that fire others call them directly.
  void FormCreate();  // runs once at the end of the constructor: LoadMapPage()
  void FormShow();    // runs once, before the window first becomes visible: database check
  void ToolButton1Click();
  void ToolButton3Click();
  void ListView1Change(QTreeWidgetItem* row);
  void ListView1DblClick();
  void CopyItems1Click();
  void CopyIP1Click();
  // frm_main_whois.cpp
  void ToolButton2Click();
  void ComboBoxEx1Change();           // any change of the combo box's text
  void Memo1KeyPress(QChar& key);     // each typed character; set key to QChar() to drop it
  // frm_main_map.cpp
  void LoadMapPage();                 // called by FormCreate
  void FormResize();                  // every resize of the window
  void Splitter1CanResize(int& newSize, bool& accept);  // after each splitter move
  void btnAddMarkerClick();
  void btnCenterMapClick();
  // frm_main_locate.cpp
  void Button1Click();  // the locate command, fired by Form1's OK
  void Button2Click();  // re-show a row, fired by ListView1DblClick
  // frm_main_geocode.cpp
  void btnGeocodeClick();

  // ---- Views ----
  // Locate view: result list shown, Memo1 and ComboBoxEx1 hidden. Whois view: the opposite.
  // The map stays visible in both; the lower area takes the height of the view's controls.
  void ShowLocateView();
  void ShowWhoisView();

  // ---- Rows of the result list ----
  // A row has a caption (column 1) and up to four cells (columns 2 to 5: address, latitude,
  // longitude, host name), added in that order as the locate command fills them; a row whose
  // command failed keeps fewer. Texts are bytes as stored (shown as UTF-8 or else Latin-1).
  QTreeWidgetItem* AddRow();  // appends a row with no caption and no cells
  void SetRowCaption(QTreeWidgetItem* row, std::string_view text);
  void AddRowCell(QTreeWidgetItem* row, std::string_view text);  // the next cell; beyond 4: ignored
  static std::string RowCaption(const QTreeWidgetItem* row);     // the edited text if edited
  static int RowCellCount(const QTreeWidgetItem* row);
  // Cell by zero-based index (0 = the address); a missing cell raises velmara::Exception
  // "List index out of bounds (%d)" with that index, as the list does.
  static std::string RowCell(const QTreeWidgetItem* row, int index);

  // True once FormShow's database check was answered No: the window stays hidden and the
  // program ends (main.cpp returns instead of running the event loop).
  bool EndedAtStart() const { return endedAtStart_; }

  void setVisible(bool visible) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildControls();
  void ConnectHandlers();

  QWidget* lowerArea_ = nullptr;
  int listHeight_ = 131;  // lower area height in the locate view (ListView1)
  int memoHeight_ = 157;  // Memo1's height in the whois view (plus ComboBoxEx1's 22)
  bool whoisView_ = false;
  bool shownOnce_ = false;
  bool endedAtStart_ = false;

 public:
  // ---- Members of the whois view (frm_main_whois.cpp) ----
  // The whois client: its server is set from ComboBoxEx1 before each query; port 43 unless a
  // test points it elsewhere with IdWhois1.setPort().
  WhoisClient IdWhois1;

  // ---- Members of the map page and script bridge (frm_main_map.cpp) ----
  // The system's window border height that the map fitting subtracts four times.
  static constexpr int kBrowserBorderHeight = 1;
  // The fitting of FormResize and Splitter1CanResize: the map element takes the browser's height.
  void FitMapElement();
  // Set once the map page has finished loading (LoadMapPage).
  bool mapPageLoaded_ = false;

  // ---- Members of the geocoding (frm_main_geocode.cpp) ----
  // The HTTP client of the geocoder, kept for the run: its connection and cookies outlive each
  // request.
  HttpClient IdHTTP1;
  // The geocoder's host[:port]; empty (the program's case) means the map host. Tests point it at
  // their fake geocoder.
  std::string geocoderHost_;
  std::string GeocoderHost() const;
};

// The main window; set by main() (and by tests) right after creating it.
extern TfrmMain* frmMain;

// The windows' font: Tahoma, 11 pixels high; where Tahoma is missing, the closest sans-serif.
QFont WindowFont();

// A picture of the program's resources (resources/NAME.svg) drawn at 16 to 256 pixels.
QIcon OrvanePicture(const QString& name);

// The downloader's program file: "tolvek" in programDir when it is an executable file, else the
// first on PATH; empty when there is none.
QString FindDownloader(const QString& programDir);

}  // namespace velmara
