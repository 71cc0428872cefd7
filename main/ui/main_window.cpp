/*
 * Builds the main window and carries out its commands: locating one address, showing rows on the
 * map, whois queries, the summary, and saving the list or a map picture. The constructor builds
 * every control before connecting any handler, then loads the map page. Every locate goes through
 * LocateSteps, which fills one row of the result model and sets latitude_ and longitude_, the
 * values each marker and pan statement reads. The window also serves ListLocate as its ListWindow:
 * the list calls LocateListAddress, SetListHostName, SetListNetwork and the map and status
 * members, and the window's paste, Escape, drops and model signals call back into the list. The
 * lower area shows either the result list or the whois pane, and each switch keeps the height of
 * the one it hides.
 */
#include "main/ui/main_window.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelection>
#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <algorithm>
#include <functional>

#include "common/atomic_file.h"
#include "common/exception.h"
#include "common/file_names.h"
#include "common/text_bytes.h"
#include "common/ui/display_text.h"
#include "common/ui/guard.h"
#include "common/ui/message_box.h"
#include "common/ui/window_placement.h"
#include "main/core/geocoding.h"
#include "main/core/list_file.h"
#include "main/core/locate.h"
#include "main/core/map_page.h"
#include "main/ui/about_dialog.h"
#include "main/ui/browser_bridge.h"
#include "main/ui/find_ip_dialog.h"
#include "main/ui/map_view.h"
#include "main/ui/program_look.h"
#include "main/ui/result_list_model.h"
#include "main/ui/result_list_view.h"
#include "main/ui/summary_view.h"
#include "main/ui/whois_pane.h"

namespace velmara {

namespace {

// The window's measures, in pixels: its first size, the toolbar's height and its buttons with
// their 16 px pictures, the splitter's handle and the status bar.
constexpr QSize kFirstWindowSize{536, 502};
constexpr QSize kToolbarIconSize{16, 16};
constexpr int kToolbarHeight = 23;
constexpr QSize kToolButtonSize{23, 22};
constexpr int kSplitterHandleWidth = 3;
constexpr int kStatusBarHeight = 19;
// The summary view's width when it opens; the window grows by it.
constexpr int kSummaryWidth = 330;
// The window key that opens the summary.
constexpr QKeyCombination kSummaryKey{Qt::ControlModifier, Qt::Key_M};
// What the save dialogs offer.
const char* const kListFilters = "CSV files (*.csv);;GeoJSON files (*.geojson *.json)";
const char* const kPictureFilters = "PNG images (*.png)";

// The file name as the file system spells it.
std::string FileNameBytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Routes one widget's events to a function; returning true swallows the event.
class EventHook : public QObject {
 public:
  // Parented to the target, so the hook is deleted with the widget it watches.
  EventHook(QObject* target, std::function<bool(QEvent*)> hook)
      : QObject(target), hook_(std::move(hook)) {
    target->installEventFilter(this);
  }

 protected:
  // Every event of the target goes through the hook first; false lets it go on to the widget.
  bool eventFilter(QObject*, QEvent* event) override { return hook_(event); }

 private:
  std::function<bool(QEvent*)> hook_;
};

}  // namespace

// A "tolvek" beside the program wins, but only when it is a file that may be run; otherwise the
// search path is asked, which gives an empty string when nothing is found.
QString FindDownloader(const QString& programDir) {
  const QFileInfo beside(QDir(programDir).filePath(QStringLiteral("tolvek")));
  if (beside.isFile() && beside.isExecutable()) return beside.absoluteFilePath();
  return QStandardPaths::findExecutable(QStringLiteral("tolvek"));
}

// BuildControls must come first: ConnectHandlers connects to the widgets it creates. The page load
// is guarded, so a raise there leaves the window built and open.
MainWindow::MainWindow(MainWindowOptions options, QWidget* parent)
    : QMainWindow(parent), options_(std::move(options)) {
  BuildControls();
  ConnectHandlers();
  RunGuarded([this] { mapBrowser_->LoadPage(options_.mapHost); });
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildControls() {
  setWindowTitle(QStringLiteral("Velmara"));
  setFont(WindowFont());
  resize(kFirstWindowSize);
  // Only entries 1 to 3 go to the toolbar buttons below; the row icon and the window icon are
  // loaded separately.
  toolbarIcons_ = {ProgramIcon("globe_search"), ProgramIcon("search_add"),
                   ProgramIcon("window_search"), ProgramIcon("info"), ProgramIcon("ip_badge")};
  rowIcon_ = ProgramIcon("globe_arrow");
  setWindowIcon(ProgramIcon("orvane"));

  toolBar_ = new QToolBar(this);
  toolBar_->setObjectName("ToolBar1");
  toolBar_->setMovable(false);
  toolBar_->setFloatable(false);
  // With the toggle action hidden, the toolbar cannot be switched off from a context menu.
  toolBar_->toggleViewAction()->setVisible(false);
  toolBar_->setIconSize(kToolbarIconSize);
  toolBar_->setFixedHeight(kToolbarHeight);
  toolBar_->setStyleSheet(
      "QToolBar { border: 0; spacing: 0; padding: 0;"
      " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #d9dde4); }");
  addToolBar(Qt::TopToolBarArea, toolBar_);
  // Every button has the same fixed size and sits in the toolbar, whose own height is fixed a
  // pixel above the buttons'.
  const auto toolButton = [this](const char* name, const QIcon& icon, const QString& tip) {
    auto* button = new QToolButton(toolBar_);
    button->setObjectName(name);
    button->setIcon(icon);
    button->setToolTip(tip);
    button->setAutoRaise(true);
    button->setFixedSize(kToolButtonSize);
    toolBar_->addWidget(button);
    return button;
  };
  locateButton_ = toolButton("ToolButton1", toolbarIcons_[1], QStringLiteral("Trace Ip Location"));
  whoisButton_ = toolButton("ToolButton2", toolbarIcons_[2], QStringLiteral("Whois Ip"));
  aboutButton_ = toolButton("ToolButton3", toolbarIcons_[3], QString());

  // The map is on top with stretch 1 and the lower area has 0, so a change of the window's height
  // goes to the map while the list keeps its own.
  splitter_ = new QSplitter(Qt::Vertical, this);
  splitter_->setObjectName("Splitter1");
  splitter_->setHandleWidth(kSplitterHandleWidth);
  // Neither pane can be dragged down to nothing.
  splitter_->setChildrenCollapsible(false);
  setCentralWidget(splitter_);
  mapBrowser_ = new MapView(splitter_);
  mapBrowser_->setObjectName("WebBrowser1");
  lowerArea_ = new QWidget(splitter_);
  auto* lower = new QVBoxLayout(lowerArea_);
  lower->setContentsMargins(0, 0, 0, 0);
  lower->setSpacing(0);
  splitter_->addWidget(mapBrowser_);
  splitter_->addWidget(lowerArea_);
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 0);

  // The view's callback runs ShowCurrentRowAgain guarded, so a raise in geocoding or a map
  // statement does not escape the view's event.
  results_ = new ResultListModel(rowIcon_, this);
  resultList_ = new ResultListView(
      results_, [this] { RunGuarded([this] { ShowCurrentRowAgain(); }); }, lowerArea_);
  resultList_->setObjectName("ListView1");
  lower->addWidget(resultList_);

  // The first callback queries whois and the second returns to the list. The pane stays hidden
  // until ShowWhoisView.
  whoisPane_ = new WhoisPane(
      lowerArea_, [this] { QueryWhois(); }, [this] { BackFromWhois(); });
  whoisPane_->hide();
  lower->addWidget(whoisPane_);

  // BuildSummaryAndSaving appends more entries to this menu after a separator.
  rowMenu_ = new QMenu(this);
  rowMenu_->setObjectName("PopupMenu1");
  copyRowAction_ = rowMenu_->addAction(QStringLiteral("Copy Items"));
  copyRowAction_->setObjectName("CopyItems1");
  copyAddressAction_ = rowMenu_->addAction(QStringLiteral("Copy IP"));
  copyAddressAction_->setObjectName("CopyIP1");

  statusBar_ = new QStatusBar(this);
  statusBar_->setObjectName("StatusBar1");
  statusBar_->setFixedHeight(kStatusBarHeight);
  setStatusBar(statusBar_);

  // Hidden until the first toolbar button opens it.
  findIpDialog_ = new FindIpDialog(this, [this] { LocateCurrentAddress(); });
  findIpDialog_->setObjectName("Form1");

  // This order is needed: BuildSummaryAndSaving calls listLocate_->SetEndHint, and listLocate_ is
  // created by BuildListEntries.
  BuildListEntries();
  BuildSummaryAndSaving();
}

void MainWindow::BuildSummaryAndSaving() {
  rowMenu_->addSeparator();
  summaryAction_ = rowMenu_->addAction(QStringLiteral("Summary"));
  summaryAction_->setObjectName("Summary1");
  summaryAction_->setShortcut(kSummaryKey);
  saveListAction_ = rowMenu_->addAction(QStringLiteral("Save List As..."));
  saveListAction_->setObjectName("SaveListAs1");
  saveListAction_->setShortcut(QKeySequence(Qt::ControlModifier | Qt::Key_S));
  saveMapAction_ = rowMenu_->addAction(QStringLiteral("Save Map Picture..."));
  saveMapAction_->setObjectName("SaveMapPicture1");
  // Their keys work anywhere in the window, not only while the menu is open.
  for (QAction* action : {summaryAction_, saveListAction_}) {
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action);
  }

  // The dock can be closed or floated but not moved. Its toggle action is hidden, so only
  // ShowSummary opens it.
  summaryDock_ = new QDockWidget(QStringLiteral("Summary"), this);
  summaryDock_->setObjectName("SummaryDock");
  summaryDock_->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetFloatable);
  summaryDock_->toggleViewAction()->setVisible(false);
  // The rows the summary picks are selected and shown on the map by ShowGroup. A raise there is
  // caught rather than left to the summary view.
  summaryView_ = new SummaryView(
      *results_, [this](const std::vector<int>& rows) { RunGuarded([&] { ShowGroup(rows); }); },
      summaryDock_);
  summaryView_->setObjectName("SummaryView");
  summaryDock_->setWidget(summaryView_);
  addDockWidget(Qt::RightDockWidgetArea, summaryDock_);
  summaryDock_->hide();
  // The hint uses the key as the platform spells it, so it matches the menu's shortcut text.
  listLocate_->SetEndHint(QStringLiteral("Summary: ") +
                          summaryAction_->shortcut().toString(QKeySequence::NativeText));
}

void MainWindow::BuildListEntries() {
  // The window is the list's parent and owns it, and the list reaches the window through the
  // ListWindow reference.
  listLocate_ = new ListLocate(*this, this);
  setAcceptDrops(true);
  // The window's own keys for lists: a focused widget that takes the key itself (a text field's
  // paste, the whois reply's and a rename editor's Escape) still gets it first.
  pasteShortcut_ = new QShortcut(QKeySequence::Paste, this);
  // Escape stays disabled until ListRunningChanged(true), so it stops a list only while one runs.
  escapeShortcut_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escapeShortcut_->setEnabled(false);
}

void MainWindow::ConnectHandlers() {
  // Guarded wraps each handler, so a raise in a command is caught inside its signal.
  connect(locateButton_, &QToolButton::clicked, this,
          Guarded([this](bool) { OpenFindIpDialog(); }));
  connect(whoisButton_, &QToolButton::clicked, this, Guarded([this](bool) { QueryWhois(); }));
  connect(aboutButton_, &QToolButton::clicked, this, Guarded([this](bool) { ShowAboutBox(this); }));
  connect(copyRowAction_, &QAction::triggered, this, Guarded([this](bool) { CopyRow(); }));
  connect(copyAddressAction_, &QAction::triggered, this, Guarded([this](bool) { CopyAddress(); }));
  connect(summaryAction_, &QAction::triggered, this, Guarded([this](bool) { ShowSummary(); }));
  connect(saveListAction_, &QAction::triggered, this, Guarded([this](bool) { SaveListAs(); }));
  connect(saveMapAction_, &QAction::triggered, this, Guarded([this](bool) { SaveMapPictureAs(); }));
  // The view reports the position in its viewport's coordinates, so the menu opens where the click
  // was.
  connect(resultList_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    rowMenu_->popup(resultList_->viewport()->mapToGlobal(pos));
  });
  connect(pasteShortcut_, &QShortcut::activated, this,
          Guarded([this] { listLocate_->PasteFromClipboard(); }));
  // Stop is called directly, without a guard.
  connect(escapeShortcut_, &QShortcut::activated, this, [this] { listLocate_->Stop(); });
  // A finished list's status goes with the next change of the rows.
  const auto rowsChanged = [this] { listLocate_->RowsChanged(); };
  // All four kinds of change count: added and removed rows, changed cells and a reset of the
  // model.
  connect(results_, &QAbstractItemModel::rowsInserted, this, rowsChanged);
  connect(results_, &QAbstractItemModel::rowsRemoved, this, rowsChanged);
  connect(results_, &QAbstractItemModel::dataChanged, this, rowsChanged);
  connect(results_, &QAbstractItemModel::modelReset, this, rowsChanged);
  // A list waiting for the map goes on when the page has loaded or run its statements.
  mapBrowser_->SetOnQueuedStatementDone([this] { listLocate_->MapCaughtUp(); });
  connect(mapBrowser_->page(), &QWebEnginePage::loadFinished, this,
          [this] { listLocate_->MapCaughtUp(); });

  // A drag of the splitter fits the map before the handle moves, while the browser still has its
  // old height; the move goes ahead unless the fit raised.
  new EventHook(splitter_->handle(1), [this](QEvent* event) {
    // Only moves with the left button down are drags of the handle; other events pass.
    if (event->type() != QEvent::MouseMove) return false;
    if (!(static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton)) return false;
    // The event is swallowed, and the handle stays put, only when the fit raised.
    return !RunGuarded([this] { FitMapBeforeSplitterMove(); });
  });
}

// The first show centres the window and splits its height. For example, 502 high less 23 of
// toolbar and 19 of status bar leaves 460. With listHeight_ at 150 and a 3 px handle, the map gets
// 307.
void MainWindow::setVisible(bool visible) {
  if (visible && !shownOnce_) {
    shownOnce_ = true;
    CentreOnPrimaryScreen(*this);
    const int central = height() - toolBar_->height() - statusBar_->height();
    splitter_->setSizes(
        {std::max(central - splitter_->handleWidth() - listHeight_, 0), listHeight_});
    // When the user declined the download, endedAtStart_ is set, and the return below means the
    // window is never shown.
    RunGuarded([this] { CheckDatabaseOnFirstShow(); });
    if (endedAtStart_) return;
  }
  QMainWindow::setVisible(visible);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Each change of size fits the map again, guarded so that resizing goes on after a raise.
  RunGuarded([this] { mapBrowser_->Fit(); });
}

// A drop is offered only when the drag was accepted on entering and again on every move.
void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (ListLocate::CarriesList(event->mimeData()))
    event->acceptProposedAction();
  else
    event->ignore();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (ListLocate::CarriesList(event->mimeData()))
    event->acceptProposedAction();
  else
    event->ignore();
}

void MainWindow::dropEvent(QDropEvent* event) {
  if (!ListLocate::CarriesList(event->mimeData())) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  const std::vector<ListSource> sources =
      ListLocate::SourcesOf(*event->mimeData(), "the dropped text");
  RunGuarded([&] { listLocate_->Locate(sources); });
}

void MainWindow::CheckDatabaseOnFirstShow() {
  // The city database is looked for in the current folder, not beside the program.
  const QFileInfo database(QDir::current().filePath(QString::fromUtf8(kDatabaseFileName)));
  if (database.isFile()) return;
  MessageRequest question;
  // No owner: the box comes up before the window is visible.
  question.owner = nullptr;
  question.caption = QStringLiteral("DB missing");
  question.text = QStringLiteral("GeoIPCityDB missing Please Download GeoIPCity!!! ");
  question.icon = MessageIcon::Warning;
  question.buttons = MessageButtons::YesNo;
  if (ShowMessageBox(question) == MessageAnswer::Yes) {
    // Started like the shell's "open" of the bare name: no arguments, in the current folder;
    // whether it starts is not reported.
    const QString program = FindDownloader(QCoreApplication::applicationDirPath());
    // With no downloader found, nothing starts and nothing is said. The window then goes on
    // without the database.
    if (!program.isEmpty()) QProcess::startDetached(program, {}, QString());
    return;
  }
  endedAtStart_ = true;
  // At the first show the window is not visible yet, so setVisible's early return is what keeps it
  // hidden. Later calls close it.
  if (isVisible()) close();
}

void MainWindow::OpenFindIpDialog() {
  // The dialog always opens over the list view with the map visible, even when whois was showing.
  ShowLocateView();
  mapBrowser_->setVisible(true);
  findIpDialog_->Show();
}

void MainWindow::ShowCurrentRowAgain() {
  // A row is shown again only when something is selected and the current index is valid.
  if (resultList_->selectionModel()->selectedIndexes().isEmpty()) return;
  const QModelIndex current = resultList_->currentIndex();
  if (!current.isValid()) return;
  placeText_.Clear();
  findIpDialog_->SetAddressText(BytesToDisplay(results_->Cell(current.row(), 0)));
  // The place text is rebuilt from the row's caption, so ShowRowOnMapAgain geocodes the caption
  // and not the address.
  placeText_.SetText(results_->Caption(current.row()));
  ShowRowOnMapAgain();
}

void MainWindow::CopyRow() {
  const QModelIndex current = resultList_->currentIndex();
  if (!current.isValid()) return;
  // The caption comes first, then each of kMaxCells cells after " - ": a caption "X" with cells a
  // and b reads "X - a - b".
  std::string text = results_->Caption(current.row());
  for (int cell = 0; cell < ResultListModel::kMaxCells; ++cell)
    text += " - " + results_->Cell(current.row(), cell);
  QGuiApplication::clipboard()->setText(BytesToDisplay(text));
}

void MainWindow::CopyAddress() {
  const QModelIndex current = resultList_->currentIndex();
  if (!current.isValid()) return;
  QGuiApplication::clipboard()->setText(BytesToDisplay(results_->Cell(current.row(), 0)));
}

void MainWindow::ShowSummary() {
  if (!summaryDock_->isVisible()) {
    // The window grows by the view's width, so that the map and the list keep theirs.
    if (!isMaximized() && !isFullScreen()) resize(width() + kSummaryWidth, height());
    summaryDock_->show();
    resizeDocks({summaryDock_}, {kSummaryWidth}, Qt::Horizontal);
  }
  // The summary is recounted on every call, also when the dock was already open.
  summaryView_->Recount();
  summaryDock_->raise();
}

void MainWindow::ShowGroup(const std::vector<int>& rows) {
  QItemSelection selection;
  std::vector<GeoPoint> places;
  const int lastColumn = results_->columnCount() - 1;
  for (const int row : rows) {
    // Rows out of range are skipped. A row with fewer than three cells is selected but adds no
    // place.
    if (row < 0 || row >= results_->rowCount()) continue;
    selection.select(results_->index(row, 0), results_->index(row, lastColumn));
    if (results_->CellCount(row) < 3) continue;
    // Cells 1 and 2 are the latitude and longitude in LocateSteps' order; only plain decimals
    // become places.
    const std::string latitude(Trim(results_->Cell(row, 1)));
    const std::string longitude(Trim(results_->Cell(row, 2)));
    if (IsPlainDecimal(latitude) && IsPlainDecimal(longitude))
      places.push_back({std::stod(latitude), std::stod(longitude)});
  }
  // Nothing changes when no row of the group was valid.
  if (selection.isEmpty()) return;
  QItemSelectionModel& selected = *resultList_->selectionModel();
  const QModelIndex first = selection.first().topLeft();
  // NoUpdate moves the current index without touching the selection; the next line then replaces
  // the whole selection with the group's rows.
  selected.setCurrentIndex(first, QItemSelectionModel::NoUpdate);
  selected.select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // The list shows its selection only while it has the focus.
  resultList_->setFocus();
  // The list brings its last row into view after a change of its selection; the group's first
  // row comes into view after that.
  QMetaObject::invokeMethod(
      resultList_, [this, first] { resultList_->scrollTo(first); }, Qt::QueuedConnection);
  ShowPlaces(places);
}

void MainWindow::AskFileToSave(const char* name, const QString& caption, const QString& filters,
                               std::function<void(const QString&, const QString&)> save) {
  // In the folder of the last save, at first the user's documents: the current folder is the
  // data folder.
  if (saveFolder_.isEmpty()) {
    // Falls back to the home folder when the documents folder does not exist.
    saveFolder_ = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!QFileInfo(saveFolder_).isDir()) saveFolder_ = QDir::homePath();
  }
  // The dialog is not modal and is deleted when it closes; the callback keeps the chosen folder
  // even when the save then raises.
  auto* dialog = new QFileDialog(this, caption, saveFolder_, filters);
  dialog->setObjectName(name);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QFileDialog::fileSelected, this,
          [this, dialog, save = std::move(save)](const QString& path) {
            saveFolder_ = QFileInfo(path).absolutePath();
            // The dialog is still alive here, since the signal comes from it, so its chosen filter
            // can be read.
            RunGuarded([&] { save(path, dialog->selectedNameFilter()); });
          });
  dialog->open();
}

void MainWindow::SaveListAs() {
  AskFileToSave("SaveListDialog", QStringLiteral("Save List As"), QString::fromLatin1(kListFilters),
                [this](const QString& path, const QString& filter) { SaveList(path, filter); });
}

void MainWindow::SaveList(const QString& path, const QString& filter) {
  QString target = path;
  // An extension the format knows decides the format. Otherwise the chosen filter does, and its
  // extension is appended: "hosts" with the GeoJSON filter becomes "hosts.geojson".
  std::optional<ListFileFormat> format = FormatOfFileName(FileNameBytes(path));
  if (!format) {
    // Only the GeoJSON filter's text holds "geojson", so any other filter gives CSV.
    format = filter.contains(QStringLiteral("geojson")) ? ListFileFormat::kGeoJson
                                                        : ListFileFormat::kCsv;
    target += format == ListFileFormat::kCsv ? QStringLiteral(".csv") : QStringLiteral(".geojson");
  }
  std::vector<ListFileRow> rows;
  rows.reserve(static_cast<std::size_t>(results_->rowCount()));
  // Every row of the model is saved, in the model's order.
  for (int row = 0; row < results_->rowCount(); ++row) rows.push_back(results_->FileRow(row));
  SaveListFile(FileNameBytes(target), *format, rows);
  statusBar_->showMessage(
      QStringLiteral("Saved %1 rows to %2").arg(rows.size()).arg(QFileInfo(target).fileName()));
}

void MainWindow::SaveMapPictureAs() {
  AskFileToSave("SaveMapPictureDialog", QStringLiteral("Save Map Picture"),
                QString::fromLatin1(kPictureFilters),
                [this](const QString& path, const QString&) { SaveMapPicture(path); });
}

void MainWindow::SaveMapPicture(const QString& path) {
  // ".png" is matched without regard to case, so "Map.PNG" keeps its name.
  const QString target =
      path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive) ? path : path + ".png";
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  // The picture is drawn into memory first, so nothing is written when drawing fails.
  if (!mapBrowser_->grab().save(&buffer, "PNG"))
    throw FileError("Cannot write \"" + FileNameBytes(target) + "\": the map cannot be drawn.");
  // The file is written in one piece from the buffer and then committed.
  AtomicFile file(FileNameBytes(target));
  file.Write(png.constData(), static_cast<std::size_t>(png.size()));
  file.Commit();
  statusBar_->showMessage(QStringLiteral("Saved the map to %1").arg(QFileInfo(target).fileName()));
}

void MainWindow::ShowLocateView() {
  resultList_->setVisible(true);
  whoisPane_->setVisible(false);
  // Only a switch changes heights: the list shown already keeps whatever height the splitter
  // gave it.
  if (!whoisView_) return;
  // The whois reply's height is kept without the server box, and only while the lower area is
  // shown and its height means something.
  if (lowerArea_->isVisible()) memoHeight_ = lowerArea_->height() - WhoisPane::kServerBoxHeight;
  whoisView_ = false;
  const int total = splitter_->sizes().value(0) + splitter_->sizes().value(1);
  // The total is kept and the list gets listHeight_ back: 300 plus 200 with listHeight_ 150 gives
  // 350 and 150.
  splitter_->setSizes({std::max(total - listHeight_, 0), listHeight_});
}

void MainWindow::ShowWhoisView() {
  resultList_->setVisible(false);
  whoisPane_->setVisible(true);
  // Another query in the whois view keeps the reply's height as the splitter left it.
  if (whoisView_) return;
  // The list's height is kept for the way back, and the reply gets memoHeight_ plus the server
  // box.
  if (lowerArea_->isVisible()) listHeight_ = lowerArea_->height();
  whoisView_ = true;
  const int lowerHeight = memoHeight_ + WhoisPane::kServerBoxHeight;
  const int total = splitter_->sizes().value(0) + splitter_->sizes().value(1);
  splitter_->setSizes({std::max(total - lowerHeight, 0), lowerHeight});
}

void MainWindow::SetCoordinates(std::string latitude, std::string longitude) {
  // These are the coordinates the next marker and pan statements use.
  latitude_ = std::move(latitude);
  longitude_ = std::move(longitude);
}

void MainWindow::LocateCurrentAddress() {
  // The single locate uses the window's own reverse lookup, not the list's HostNameLookup.
  LocateAddress(findIpDialog_->CurrentAddress(), reverseLookup_);
}

namespace {

// Counts a command as under way for as long as it runs, however it ends.
class UnderWay {
 public:
  // Non-copyable so that the count is decremented exactly once, by the destructor, even when the
  // command raises.
  explicit UnderWay(int& count) : count_(count) { ++count_; }
  ~UnderWay() { --count_; }
  UnderWay(const UnderWay&) = delete;
  UnderWay& operator=(const UnderWay&) = delete;

 private:
  int& count_;
};

}  // namespace

void MainWindow::LocateAddress(const std::string& address, const ReverseLookup& lookup) {
  // A malformed address is dropped without a row or a message, before the command counts as under
  // way.
  if (IsMalformedAddress(address)) return;
  const UnderWay underWay(locatesUnderWay_);
  LocateSteps(
      address, 1, [&] { return CityRecordForAddress(address); },
      [&] { return ResolveHostName(address, lookup); }, true);
}

int MainWindow::LocateSteps(const std::string& address, std::uint64_t hits,
                            const std::function<std::optional<CityRecord>()>& cityRecord,
                            const std::function<std::string()>& hostName, bool repaintMap) {
  // The steps keep this order. The previous coordinates are marked before anything new, and the
  // row gets its cells in the order address, latitude, longitude, host name, which ShowGroup and
  // SetListHostName rely on. A raise leaves the row with the cells added so far.
  placeText_.Clear();
  // The previous command's coordinates (the map's initial centre on the first run) once more.
  AddMarkerAtCurrentPlace();
  // Only the single locate repaints; the list passes false and leaves drawing to the page.
  if (repaintMap) mapBrowser_->repaint();
  const int row = results_->AddRow(hits);
  // One lookup gives both the place text and the caption, so the two always agree.
  std::optional<CityRecord> record = cityRecord();
  const std::string city = PlaceTextOf(record);
  results_->SetCity(row, std::move(record));
  placeText_.AddLine(city);
  results_->SetCaption(row, city);
  results_->AddCell(row, address);
  // Geocoding the place text just added sets latitude_ and longitude_ for the two cells below and
  // for the marker.
  GeocodePlaceText();
  results_->AddCell(row, latitude_);
  results_->AddCell(row, longitude_);
  results_->AddCell(row, hostName());
  AddMarkerAtCurrentPlace();
  PanToCurrentPlace();
  return row;
}

ListRow MainWindow::LocateListAddress(const ListAddress& address,
                                      const std::optional<HostNamePrefetch::Answer>& hostName) {
  // An IPv6 address's place comes from the IPv6 database; a problem with that file is the list's
  // to say, once.
  ListRow made;
  made.row = LocateSteps(
      address.text, address.hits,
      [&] {
        // An IPv6 address is looked up by its bytes in the IPv6 database, an IPv4 one by its text.
        return address.address.IsV6() ? CityRecordForAddress6(address.address.bytes)
                                      : CityRecordForAddress(address.text);
      },
      [&] { return hostName ? hostName->value_or(kUnresolvedHost) : std::string(); }, false);
  const std::string latitude(Trim(latitude_));
  const std::string longitude(Trim(longitude_));
  // The place is marked only when both coordinates are plain decimals after trimming; otherwise it
  // stays empty.
  if (IsPlainDecimal(latitude) && IsPlainDecimal(longitude))
    made.place = GeoPoint{std::stod(latitude), std::stod(longitude)};
  return made;
}

void MainWindow::SetListHostName(int row, const HostNamePrefetch::Answer& hostName) {
  // Cells count from the address, one behind the model's columns, so the host name column minus
  // one is its cell.
  results_->SetCell(row, static_cast<int>(ResultListModel::Column::kHostName) - 1,
                    hostName.value_or(kUnresolvedHost));
}

void MainWindow::SetListNetwork(int row, const std::optional<AsnRecord>& network) {
  results_->SetNetwork(row, network);
}

bool MainWindow::MapReady() const { return mapBrowser_->PageLoaded(); }

bool MainWindow::GeocoderReady() const {
  // Without a readiness function, the geocoder counts as ready at once.
  return !options_.geocoderReady || options_.geocoderReady();
}

void MainWindow::QueueMapStatements(bool queued) { mapBrowser_->SetQueued(queued); }

int MainWindow::MapStatementsUnderWay() const { return mapBrowser_->statementsUnderWay(); }

std::string MainWindow::TakeMapStatementError() { return mapBrowser_->TakeQueuedError(); }

void MainWindow::ShowPlaces(const std::vector<GeoPoint>& places) {
  const std::optional<MapFit> view =
      FitPoints(places, mapBrowser_->width(), mapBrowser_->height() - 4 * MapView::kBorderHeight);
  if (view) RunMapScript(mapBrowser_, SetCenterStatement(*view));
}

void MainWindow::ShowListStatus(const QString& text) { statusBar_->showMessage(text); }

// Escape is enabled only while a list runs.
void MainWindow::ListRunningChanged(bool running) { escapeShortcut_->setEnabled(running); }

void MainWindow::ShowRowOnMapAgain() {
  // Counted in locatesUnderWay_ like a locate command, since its map statements let the event loop
  // run too.
  const UnderWay underWay(locatesUnderWay_);
  mapBrowser_->repaint();
  GeocodePlaceText();
  AddMarkerAtCurrentPlace();
  PanToCurrentPlace();
}

std::string MainWindow::GeocoderHost() const {
  // An empty geocoder host falls back to the map's host.
  return options_.geocoderHost.empty() ? options_.mapHost : options_.geocoderHost;
}

void MainWindow::GeocodePlaceText() {
  // The CSV request: of the legacy window's two methods, the one in effect, since nothing could
  // select the other (the page scrape).
  std::string latitude;
  std::string longitude;
  // The results go into locals first, so a raise in geocoding leaves latitude_ and longitude_ as
  // they were.
  GeocodeByApi(geocoderHttp_, GeocoderHost(), placeText_.Text(), latitude, longitude);
  latitude_ = std::move(latitude);
  longitude_ = std::move(longitude);
}

void MainWindow::AddMarkerAtCurrentPlace() { mapBrowser_->AddMarker(latitude_, longitude_); }

void MainWindow::PanToCurrentPlace() { mapBrowser_->PanTo(latitude_, longitude_); }

// Called from the splitter's hook while the browser still has its height before the move.
void MainWindow::FitMapBeforeSplitterMove() { mapBrowser_->Fit(); }

void MainWindow::QueryWhois() {
  ShowWhoisView();
  // The query takes the dialog's current address, whether or not it has been located.
  whoisPane_->Query(findIpDialog_->CurrentAddress());
}

void MainWindow::BackFromWhois() {
  // Going back shows the list again with its kept height, and makes sure the map is visible.
  ShowLocateView();
  mapBrowser_->setVisible(true);
}

}  // namespace velmara
