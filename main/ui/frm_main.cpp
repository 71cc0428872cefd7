/*
 * Builds and runs the main window: a toolbar over a vertical splitter with the map browser on top
 * and, below it, either the list of located addresses or the whois text with its server box. Each
 * list row keeps its caption and up to four cells, both as the bytes they were set from and as
 * display text. RowText uses the stored bytes only while the user has not edited the cell.
 * Switching between the two lower views saves the height of the view being left and restores the
 * other's height. At the first showing, FormShow checks for the city database and can stop the
 * window from appearing at all.
 */
#include "main/ui/frm_main.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <optional>

#include "common/ui/display_text.h"
#include "common/exception.h"
#include "common/ui/guard.h"
#include "common/ui/message_box.h"
#include "main/ui/about_dialog.h"
#include "main/ui/find_ip_dialog.h"

// Resources of a static library are registered by hand, from the global namespace.
static void RegisterOrvaneResources() { Q_INIT_RESOURCE(orvane); }

namespace velmara {

// The destructor clears this pointer only while it still points to the window being destroyed.
TfrmMain* frmMain = nullptr;

namespace {

// RowText compares the stored bytes with the cell's display text to tell whether the user has
// edited it.
constexpr int kBytesRole = Qt::UserRole;          // a cell's text as the bytes it was set from
// The count of cells sits on column 0; the cells themselves are in columns 1 to 4.
constexpr int kCellCountRole = Qt::UserRole + 1;  // on column 0: how many cells the row has
constexpr int kMaxCells = 4;
constexpr int kComboHeight = 22;

// Routes one widget's events to a function; returning true swallows the event.
class EventHook : public QObject {
 public:
  // The hook is a child of its target, so it is deleted along with the target.
  EventHook(QObject* target, std::function<bool(QEvent*)> hook)
      : QObject(target), hook_(std::move(hook)) {
    target->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override { return hook_(event); }

 private:
  std::function<bool(QEvent*)> hook_;
};

// Report-style list cells with grid lines; only the caption column can be edited in place.
class GridDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // The right and bottom edges are drawn over the default painting, which gives every cell a
    // light grid.
    QStyledItemDelegate::paint(painter, option, index);
    painter->save();
    painter->setPen(QColor(0xd8, 0xd8, 0xd8));
    painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->restore();
  }

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    // With no editor, in-place editing does nothing in columns 1 to 4, even though the row is
    // editable.
    if (index.column() != 0) return nullptr;
    return QStyledItemDelegate::createEditor(parent, option, index);
  }
};

void SetRowText(QTreeWidgetItem* row, int column, std::string_view text) {
  row->setData(column, kBytesRole, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  row->setText(column, BytesToDisplay(text));
}

// The bytes a cell was set from, unless the user has edited it since.
std::string RowText(const QTreeWidgetItem* row, int column) {
  const QByteArray bytes = row->data(column, kBytesRole).toByteArray();
  const std::string stored(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  // If the display text still matches the stored bytes, those bytes are returned unchanged. After
  // the user edits the cell, the bytes are rebuilt from the edited text.
  if (BytesToDisplay(stored) == row->text(column)) return stored;
  return DisplayToBytes(row->text(column));
}

}  // namespace

void HiddenMemo::AddLine(std::string_view line) {
  // When the text is empty or ends in CR LF, the line is appended with its own CR LF after it.
  // Otherwise the break goes before the line, which leaves the text without a trailing break: "a"
  // plus "b" gives "a\r\nb".
  if (text_.empty() || text_.ends_with("\r\n")) {
    text_.append(line);
    text_.append("\r\n");
  } else {
    text_.append("\r\n");
    text_.append(line);
  }
}

QFont WindowFont() {
  QFont font;
  font.setFamilies({"Tahoma", "Verdana", "DejaVu Sans", "Liberation Sans"});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

// The resource registration runs on every request, before the SVG is opened. A missing or invalid
// picture gives a null icon.
QIcon OrvanePicture(const QString& name) {
  RegisterOrvaneResources();
  QSvgRenderer renderer(QStringLiteral(":/orvane/%1.svg").arg(name));
  QIcon icon;
  if (!renderer.isValid()) return icon;
  // The SVG is rendered once at each of the seven sizes, so the icon has a pixmap for each size.
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

// An executable named tolvek beside the program wins over one found on the PATH. When neither
// exists, the result is empty.
QString FindDownloader(const QString& programDir) {
  const QFileInfo beside(QDir(programDir).filePath(QStringLiteral("tolvek")));
  if (beside.isFile() && beside.isExecutable()) return beside.absoluteFilePath();
  return QStandardPaths::findExecutable(QStringLiteral("tolvek"));
}

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent) {
  BuildControls();
  ConnectHandlers();
  // FormCreate runs only after the controls are built and the handlers connected, since it loads
  // the map page into WebBrowser1.
  RunGuarded([this] { FormCreate(); });
}

TfrmMain::~TfrmMain() {
  if (frmMain == this) frmMain = nullptr;
}

void TfrmMain::BuildControls() {
  setWindowTitle(QStringLiteral("Velmara"));
  setFont(WindowFont());
  resize(536, 502);
  // Only entries 1 to 3 are used for the toolbar buttons here. ImageList2 is the icon on every
  // list row.
  ImageList1 = {OrvanePicture("globe_search"), OrvanePicture("search_add"),
                OrvanePicture("window_search"), OrvanePicture("info"), OrvanePicture("ip_badge")};
  ImageList2 = OrvanePicture("globe_arrow");
  setWindowIcon(OrvanePicture("orvane"));

  ToolBar1 = new QToolBar(this);
  ToolBar1->setObjectName("ToolBar1");
  ToolBar1->setMovable(false);
  ToolBar1->setFloatable(false);
  // Hiding the toggle action removes the toolbar's entry from the window's context menu, so the
  // toolbar cannot be hidden.
  ToolBar1->toggleViewAction()->setVisible(false);
  ToolBar1->setIconSize(QSize(16, 16));
  ToolBar1->setFixedHeight(23);
  ToolBar1->setStyleSheet(
      "QToolBar { border: 0; spacing: 0; padding: 0;"
      " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #d9dde4); }");
  addToolBar(Qt::TopToolBarArea, ToolBar1);
  const auto toolButton = [this](const QIcon& icon, const QString& tip) {
    auto* button = new QToolButton(ToolBar1);
    button->setIcon(icon);
    button->setToolTip(tip);
    button->setAutoRaise(true);
    button->setFixedSize(23, 22);
    ToolBar1->addWidget(button);
    return button;
  };
  ToolButton1 = toolButton(ImageList1[1], QStringLiteral("Trace Ip Location"));
  ToolButton2 = toolButton(ImageList1[2], QStringLiteral("Whois Ip"));
  ToolButton3 = toolButton(ImageList1[3], QString());

  Splitter1 = new QSplitter(Qt::Vertical, this);
  Splitter1->setHandleWidth(3);
  Splitter1->setChildrenCollapsible(false);
  setCentralWidget(Splitter1);
  WebBrowser1 = new QWebEngineView(Splitter1);
  lowerArea_ = new QWidget(Splitter1);
  auto* lower = new QVBoxLayout(lowerArea_);
  lower->setContentsMargins(0, 0, 0, 0);
  lower->setSpacing(0);
  Splitter1->addWidget(WebBrowser1);
  Splitter1->addWidget(lowerArea_);
  // Stretch factors 1 and 0 give any change in window height to the browser; the lower area keeps
  // its height.
  Splitter1->setStretchFactor(0, 1);
  Splitter1->setStretchFactor(1, 0);

  ListView1 = new QTreeWidget(lowerArea_);
  ListView1->setColumnCount(5);
  ListView1->setHeaderLabels({"IP Locations", "IP adress", "Latitude", "Logitude", "Host name"});
  int column = 0;
  for (int width : {250, 100, 80, 80, 320}) ListView1->setColumnWidth(column++, width);
  ListView1->header()->setStretchLastSection(false);
  ListView1->header()->setSectionsMovable(false);
  ListView1->setRootIsDecorated(false);
  ListView1->setUniformRowHeights(true);
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setAllColumnsShowFocus(true);
  // A click on the row that is already selected starts an edit. The delegate limits editing to the
  // caption.
  ListView1->setEditTriggers(QAbstractItemView::SelectedClicked);
  ListView1->setItemDelegate(new GridDelegate(ListView1));
  ListView1->setIconSize(QSize(16, 16));
  ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
  // The selection is hidden while the list has no focus.
  QPalette listPalette = ListView1->palette();
  listPalette.setColor(QPalette::Inactive, QPalette::Highlight,
                       listPalette.color(QPalette::Inactive, QPalette::Base));
  listPalette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                       listPalette.color(QPalette::Inactive, QPalette::Text));
  ListView1->setPalette(listPalette);
  lower->addWidget(ListView1);

  Memo1 = new QPlainTextEdit(lowerArea_);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->hide();
  lower->addWidget(Memo1);

  ComboBoxEx1 = new QComboBox(lowerArea_);
  ComboBoxEx1->setEditable(true);
  ComboBoxEx1->setInsertPolicy(QComboBox::NoInsert);
  // The server is queried as typed, each keystroke against the partly typed name: the box never
  // fills in the rest of a listed name.
  ComboBoxEx1->setCompleter(nullptr);
  ComboBoxEx1->setFixedHeight(kComboHeight);
  ComboBoxEx1->addItems({"whois.ripe.net", "whois.arin.net"});
  // Index 1 makes whois.arin.net the starting server.
  ComboBoxEx1->setCurrentIndex(1);
  ComboBoxEx1->hide();
  lower->addWidget(ComboBoxEx1);

  PopupMenu1 = new QMenu(this);
  CopyItems1 = PopupMenu1->addAction(QStringLiteral("Copy Items"));
  CopyIP1 = PopupMenu1->addAction(QStringLiteral("Copy IP"));

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setFixedHeight(19);
  setStatusBar(StatusBar1);

  // The panels and the buttons on Panel2 are created hidden and are never shown here.
  Panel1 = new QWidget(this);
  Panel1->hide();
  Panel2 = new QWidget(this);
  Panel2->hide();
  const auto hiddenButton = [this](const QString& caption) {
    auto* button = new QPushButton(caption, Panel2);
    button->hide();
    return button;
  };
  btnGeocode = hiddenButton(QStringLiteral("Geocode"));
  btnAddMarker = hiddenButton(QStringLiteral("Add Marker"));
  btnCenterMap = hiddenButton(QStringLiteral("Center map on"));
  Button1 = hiddenButton(QStringLiteral("Check Ip"));
  Button2 = hiddenButton(QString());
}

void TfrmMain::ConnectHandlers() {
  connect(ToolButton1, &QToolButton::clicked, this, Guarded([this](bool) { ToolButton1Click(); }));
  connect(ToolButton2, &QToolButton::clicked, this, Guarded([this](bool) { ToolButton2Click(); }));
  connect(ToolButton3, &QToolButton::clicked, this, Guarded([this](bool) { ToolButton3Click(); }));
  connect(ComboBoxEx1, &QComboBox::editTextChanged, this,
          Guarded([this](const QString&) { ComboBoxEx1Change(); }));
  connect(CopyItems1, &QAction::triggered, this, Guarded([this](bool) { CopyItems1Click(); }));
  connect(CopyIP1, &QAction::triggered, this, Guarded([this](bool) { CopyIP1Click(); }));
  connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    // The request position is relative to the viewport, so it is mapped from there to the screen.
    PopupMenu1->popup(ListView1->viewport()->mapToGlobal(pos));
  });

  // Every change the list reports for a row.
  connect(ListView1, &QTreeWidget::itemChanged, this,
          Guarded([this](QTreeWidgetItem* row, int) { ListView1Change(row); }));
  connect(ListView1, &QTreeWidget::currentItemChanged, this,
          Guarded([this](QTreeWidgetItem* row, QTreeWidgetItem*) { ListView1Change(row); }));
  connect(ListView1, &QTreeWidget::itemSelectionChanged, this,
          Guarded([this] { ListView1Change(ListView1->currentItem()); }));
  // The row passed here is the last one inserted, although ListView1Change ignores the row and
  // just scrolls to the bottom.
  connect(ListView1->model(), &QAbstractItemModel::rowsInserted, this,
          Guarded([this](const QModelIndex&, int, int last, auto&&...) {
            ListView1Change(ListView1->topLevelItem(last));
          }));

  // A double-click anywhere on the list, on a row or not.
  new EventHook(ListView1->viewport(), [this](QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
      RunGuarded([this] { ListView1DblClick(); });
    // Returning false lets the list handle the double-click itself as well.
    return false;
  });

  // F2 edits the focused row's caption, whichever cell was clicked last.
  new EventHook(ListView1, [this](QEvent* event) {
    if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_F2)
      return false;
    if (QTreeWidgetItem* row = ListView1->currentItem()) ListView1->editItem(row, 0);
    // F2 is swallowed even when there is no current row.
    return true;
  });

  // Characters typed into the whois text; a dropped one never reaches the text.
  new EventHook(Memo1, [this](QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const std::optional<QChar> typed = TypedCharacter(*static_cast<QKeyEvent*>(event));
    if (!typed) return false;
    QChar key = *typed;
    // If Memo1KeyPress throws, the press is swallowed. Otherwise only a key it set to null drops
    // the press, and any other result lets the original event through unchanged.
    if (!RunGuarded([&] { Memo1KeyPress(key); })) return true;
    return key.isNull();
  });

  // The splitter asks before it moves: the handler sees the sizes before the move and may veto.
  new EventHook(Splitter1->handle(1), [this](QEvent* event) {
    if (event->type() != QEvent::MouseMove) return false;
    auto* move = static_cast<QMouseEvent*>(event);
    if (!(move->buttons() & Qt::LeftButton)) return false;
    const int y = Splitter1->mapFromGlobal(move->globalPosition().toPoint()).y();
    // newSize is the lower pane's height after the move: with a 400-pixel splitter, the pointer at
    // y 300 and a 3-pixel handle, it is 97.
    int newSize = Splitter1->height() - y - Splitter1->handleWidth();
    bool accept = true;
    if (!RunGuarded([&] { Splitter1CanResize(newSize, accept); })) return true;
    // A veto swallows the mouse move, so the handle stays where it is.
    return !accept;
  });
}

void TfrmMain::setVisible(bool visible) {
  // This block runs only on the first showing. It centres the window on the primary screen's
  // available area and gives the lower pane listHeight_ before FormShow runs.
  if (visible && !shownOnce_) {
    shownOnce_ = true;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect desk = screen->availableGeometry();
      move(desk.center().x() - width() / 2, desk.center().y() - height() / 2);
    }
    // With the starting size, the central area is 502 - 23 - 19 = 460 pixels, and the handle's
    // width is taken off the browser's share.
    const int central = height() - ToolBar1->height() - StatusBar1->height();
    Splitter1->setSizes(
        {std::max(central - Splitter1->handleWidth() - listHeight_, 0), listHeight_});
    RunGuarded([this] { FormShow(); });
    // The window is not yet visible at this point, so FormShow's close() is skipped. This return
    // keeps a window that ended at start from ever showing.
    if (endedAtStart_) return;
  }
  QMainWindow::setVisible(visible);
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  RunGuarded([this] { FormResize(); });
}

void TfrmMain::FormCreate() { LoadMapPage(); }

void TfrmMain::FormShow() {
  // The database is looked for in the current folder, not beside the program.
  const QFileInfo database(QDir::current().filePath(QStringLiteral("GeoLiteCity.dat")));
  if (database.isFile()) return;
  MessageRequest question;
  question.owner = nullptr;
  question.caption = QStringLiteral("DB missing");
  question.text = QStringLiteral("GeoIPCityDB missing Please Download GeoIPCity!!! ");
  question.icon = MessageIcon::Warning;
  question.buttons = MessageButtons::YesNo;
  if (ShowMessageBox(question) == MessageAnswer::Yes) {
    // Started like the shell's "open" of the bare name: no arguments, in the current folder;
    // whether it starts is not reported.
    const QString program = FindDownloader(QCoreApplication::applicationDirPath());
    // Answering Yes starts the downloader, and the window still goes on to show.
    if (!program.isEmpty()) QProcess::startDetached(program, {}, QString());
    return;
  }
  endedAtStart_ = true;
  if (isVisible()) close();
}

void TfrmMain::ToolButton1Click() {
  ShowLocateView();
  WebBrowser1->setVisible(true);
  Form1->Show();
}

void TfrmMain::ToolButton3Click() { ShowAboutBox(this); }

void TfrmMain::ListView1Change(QTreeWidgetItem*) { ListView1->scrollToBottom(); }

void TfrmMain::ListView1DblClick() {
  // Nothing happens without a selected row, and a double-click beside the rows still reaches this
  // check.
  if (ListView1->selectedItems().isEmpty()) return;
  QTreeWidgetItem* row = ListView1->currentItem();
  if (row == nullptr) return;
  mmGeocode.Clear();
  // Cell 0 is the address, written to Form1's field. The caption goes to mmGeocode before
  // Button2Click runs.
  Form1->Edit1->setText(BytesToDisplay(RowCell(row, 0)));
  mmGeocode.SetText(RowCaption(row));
  Button2Click();
}

void TfrmMain::CopyItems1Click() {
  QTreeWidgetItem* row = ListView1->currentItem();
  if (row == nullptr) return;
  std::string text = RowCaption(row);
  // For caption "Paris" with cells a, b, c, d this copies "Paris - a - b - c - d". A row with
  // fewer than four cells makes RowCell throw before the clipboard is written.
  for (int cell = 0; cell < kMaxCells; ++cell) text += " - " + RowCell(row, cell);
  QGuiApplication::clipboard()->setText(BytesToDisplay(text));
}

void TfrmMain::CopyIP1Click() {
  QTreeWidgetItem* row = ListView1->currentItem();
  if (row == nullptr) return;
  QGuiApplication::clipboard()->setText(BytesToDisplay(RowCell(row, 0)));
}

void TfrmMain::ShowLocateView() {
  // The whois height is saved only when leaving the whois view while it is on screen, and it
  // excludes the server box's fixed 22 pixels.
  if (whoisView_ && lowerArea_->isVisible()) memoHeight_ = lowerArea_->height() - kComboHeight;
  whoisView_ = false;
  ListView1->setVisible(true);
  ComboBoxEx1->setVisible(false);
  Memo1->setVisible(false);
  // The browser gets what is left of the splitter's current total, never less than zero.
  const int total = Splitter1->sizes().value(0) + Splitter1->sizes().value(1);
  Splitter1->setSizes({std::max(total - listHeight_, 0), listHeight_});
}

void TfrmMain::ShowWhoisView() {
  // The list's height is saved only when leaving the list view while it is on screen.
  if (!whoisView_ && lowerArea_->isVisible()) listHeight_ = lowerArea_->height();
  whoisView_ = true;
  ListView1->setVisible(false);
  Memo1->setVisible(true);
  ComboBoxEx1->setVisible(true);
  const int lowerHeight = memoHeight_ + kComboHeight;
  const int total = Splitter1->sizes().value(0) + Splitter1->sizes().value(1);
  Splitter1->setSizes({std::max(total - lowerHeight, 0), lowerHeight});
}

QTreeWidgetItem* TfrmMain::AddRow() {
  auto* row = new QTreeWidgetItem();
  // Every row is editable, but the delegate limits editing to the caption.
  row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable);
  row->setIcon(0, ImageList2);
  row->setData(0, kCellCountRole, 0);
  ListView1->addTopLevelItem(row);
  return row;
}

void TfrmMain::SetRowCaption(QTreeWidgetItem* row, std::string_view text) {
  SetRowText(row, 0, text);
}

void TfrmMain::AddRowCell(QTreeWidgetItem* row, std::string_view text) {
  const int count = RowCellCount(row);
  // A fifth cell is dropped silently. With count 0 the new cell goes to column 1 and the count
  // becomes 1.
  if (count >= kMaxCells) return;
  row->setData(0, kCellCountRole, count + 1);
  SetRowText(row, count + 1, text);
}

std::string TfrmMain::RowCaption(const QTreeWidgetItem* row) { return RowText(row, 0); }

int TfrmMain::RowCellCount(const QTreeWidgetItem* row) {
  return row->data(0, kCellCountRole).toInt();
}

std::string TfrmMain::RowCell(const QTreeWidgetItem* row, int index) {
  // Valid indexes run from 0 to RowCellCount - 1 and are read from column index + 1. Anything else
  // throws an EStringListError naming the index.
  if (index < 0 || index >= RowCellCount(row))
    throw Exception("List index out of bounds (" + std::to_string(index) + ")", "EStringListError");
  return RowText(row, index + 1);
}

}  // namespace velmara
