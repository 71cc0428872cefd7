// The main window for real (offscreen): its controls, the database check at the first showing,
// the result list's commands and the two views.
#include "main/ui/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ui/message_box.h"
#include "main/ui/program_look.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/wait_for.h"
#include "tests/support/web_page.h"

namespace velmara {
namespace {

using test::FindControl;
using test::kQtWaitMs;
using test::MessageBoxRecorder;
using test::WriteFile;

const char kDatabaseQuestion[] = "GeoIPCityDB missing Please Download GeoIPCity!!! ";

// The program's window in a fresh current folder, as main() creates it, and the list's mouse.
class MainWindowTest : public test::MainWindowFixture {
 protected:
  int Row(std::optional<std::string> caption, const std::vector<std::string>& cells) {
    return AddRow(caption, cells);
  }

  QModelIndex Cell(int row, int column = 0) { return Window().results().index(row, column); }
  int CurrentRow() { return List().currentIndex().row(); }

  template <class T>
  T* Control(const char* name) {
    return FindControl<T>(window_.get(), name);
  }
  QAction* CopyItems() { return Control<QAction>("CopyItems1"); }
  QAction* CopyIp() { return Control<QAction>("CopyIP1"); }

  // Sent, not posted: the event has been handled when this returns. What its handling posts (the
  // list's scroll to its end after a change of the current row) comes later, from the event loop.
  void SendMouse(QEvent::Type type, QWidget* target, QPoint at) {
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)), Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
  }

  // A user's double-click at a point of the list: press, release, double-click, release.
  void DoubleClickList(QPoint at) {
    QWidget* viewport = List().viewport();
    SendMouse(QEvent::MouseButtonPress, viewport, at);
    SendMouse(QEvent::MouseButtonRelease, viewport, at);
    SendMouse(QEvent::MouseButtonDblClick, viewport, at);
    SendMouse(QEvent::MouseButtonRelease, viewport, at);
  }

  void ClickList(QPoint at) {
    SendMouse(QEvent::MouseButtonPress, List().viewport(), at);
    SendMouse(QEvent::MouseButtonRelease, List().viewport(), at);
  }

  // A point in a row's cell (column 1 by default, away from the caption's in-place editing).
  QPoint CentreOf(int row, int column = 1) {
    return QPoint(List().header()->sectionViewportPosition(column) + 10,
                  List().visualRect(Cell(row)).center().y());
  }

  // The row's whole height lies in the list's view (its width may run past the view).
  bool RowInView(int row) {
    const QRect r = List().visualRect(Cell(row));
    return r.isValid() && r.top() >= 0 && r.bottom() < List().viewport()->height();
  }
};

TEST_F(MainWindowTest, ControlsStartWithTheirTextsAndValues) {
  CreateAndShow();
  MainWindow& w = *window_;
  EXPECT_EQ(w.windowTitle(), "Velmara");
  EXPECT_EQ(w.size(), QSize(536, 502));
  EXPECT_EQ(w.font().pixelSize(), 11);
  const QRect desk = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE((w.geometry().center() - desk.center()).manhattanLength(), 4);
  EXPECT_EQ(Control<QToolButton>("ToolButton1")->toolTip(), "Trace Ip Location");
  EXPECT_EQ(Control<QToolButton>("ToolButton2")->toolTip(), "Whois Ip");
  EXPECT_EQ(Control<QToolButton>("ToolButton3")->toolTip(), "");
  EXPECT_EQ(w.toolbarIcons().size(), 5);
  for (const QIcon& icon : w.toolbarIcons()) EXPECT_FALSE(icon.pixmap(16, 16).isNull());
  EXPECT_FALSE(w.rowIcon().pixmap(16, 16).isNull());

  // The five columns of old keep their place, caption and width; "Hits" comes after them.
  const QStringList captions{"IP Locations", "IP adress", "Latitude",
                             "Logitude",     "Host name", "Hits"};
  const int widths[] = {250, 100, 80, 80, 320, 50};
  ASSERT_EQ(List().model()->columnCount(), 6);
  for (int c = 0; c < 6; ++c) {
    EXPECT_EQ(List().model()->headerData(c, Qt::Horizontal).toString(), captions[c]);
    EXPECT_EQ(List().columnWidth(c), widths[c]) << c;
  }
  EXPECT_EQ(List().selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_EQ(List().selectionBehavior(), QAbstractItemView::SelectRows);
  // The two entries of old, then the summary and saving.
  QStringList entries;
  for (QAction* action : Control<QMenu>("PopupMenu1")->actions()) entries << action->text();
  EXPECT_EQ(entries, (QStringList{"Copy Items", "Copy IP", "", "Summary", "Save List As...",
                                  "Save Map Picture..."}));
  EXPECT_EQ(Control<QAction>("Summary1")->shortcut().toString(), "Ctrl+M");
  EXPECT_EQ(Control<QAction>("SaveListAs1")->shortcut().toString(), "Ctrl+S");

  // Locate view at start: the list under the map, the whois controls hidden.
  EXPECT_TRUE(List().isVisible());
  EXPECT_EQ(List().height(), 131);
  EXPECT_EQ(Control<QStatusBar>("StatusBar1")->height(), 19);
  EXPECT_EQ(Control<QToolBar>("ToolBar1")->height(), 23);
  EXPECT_EQ(Control<QSplitter>("Splitter1")->handleWidth(), 3);
  EXPECT_TRUE(Browser().isVisible());
  EXPECT_FALSE(Reply().isVisible());
  EXPECT_FALSE(ServerBox().isVisible());
  EXPECT_EQ(ServerBox().count(), 2);
  EXPECT_EQ(ServerBox().currentText(), ServerBox().itemText(1));

  EXPECT_EQ(w.latitude(), "37.05173494");
  EXPECT_EQ(w.longitude(), "-122.03160858");
  EXPECT_FALSE(Dialog().isVisible());
}

TEST_F(MainWindowTest, DatabaseCheckAsksOnlyWhenTheFileIsMissing) {
  struct Case {
    const char* name;
    bool file;
    bool directory;
    bool asks;
  };
  const Case cases[] = {
      {"file present", true, false, false},
      {"nothing there", false, false, true},
      {"a directory of that name", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir folder;
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    if (c.file) WriteFile(folder.filePath("GeoLiteCity.dat"), "x");
    if (c.directory) {
      ASSERT_TRUE(QDir(folder.path()).mkdir("GeoLiteCity.dat"));
    }
    MessageBoxRecorder boxes;
    boxes.AnswerNext(MessageAnswer::No);
    Create();
    // The check runs inside show(), before the window appears: the question, and the end on No,
    // have come when show() returns.
    window_->show();
    if (!c.asks) {
      ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), kQtWaitMs));
    }
    ASSERT_EQ(boxes.boxes().size(), c.asks ? 1u : 0u);
    if (c.asks) {
      const MessageRequest& box = boxes.boxes()[0];
      EXPECT_EQ(box.text, kDatabaseQuestion);
      EXPECT_EQ(box.caption, "DB missing");
      EXPECT_EQ(box.icon, MessageIcon::Warning);
      EXPECT_EQ(box.buttons, MessageButtons::YesNo);
      EXPECT_EQ(box.owner, nullptr);
    }
    // No ends the program: the window never opens.
    EXPECT_EQ(window_->EndedAtStart(), c.asks);
    EXPECT_EQ(window_->isVisible(), !c.asks);
    Destroy();
  }
}

TEST_F(MainWindowTest, YesStartsTheDownloaderInTheCurrentFolderAndOpensTheWindow) {
  QTemporaryDir bin;
  WriteFile(bin.filePath("tolvek"), "#!/bin/sh\necho \"$# $(pwd)\" > tolvek-started\n", true);
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", bin.path().toLocal8Bit() + ":" + path);
  {
    MessageBoxRecorder boxes;
    boxes.AnswerNext(MessageAnswer::Yes);
    Create();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), kQtWaitMs));
    EXPECT_EQ(boxes.boxes().size(), 1u);
  }
  qputenv("PATH", path);
  EXPECT_FALSE(window_->EndedAtStart());
  EXPECT_TRUE(window_->isVisible());
  const QString marker = InFolder("tolvek-started");
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(marker).size() > 0; }, 30000));
  QFile file(marker);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // No arguments, and the folder it runs in is orvane's current folder.
  EXPECT_EQ(file.readAll().trimmed(), "0 " + QDir(InFolder(".")).canonicalPath().toLocal8Bit());
}

TEST(FindDownloader, LooksBesideTheProgramFirstThenOnPath) {
  struct Case {
    const char* name;
    enum { kNone, kExecutable, kPlainFile, kDirectory } beside;
    bool onPath;
    enum { kNothing, kBeside, kPath } found;
  };
  const Case cases[] = {
      {"beside wins over PATH", Case::kExecutable, true, Case::kBeside},
      {"beside only", Case::kExecutable, false, Case::kBeside},
      {"a directory beside is not the program", Case::kDirectory, true, Case::kPath},
      {"a file that cannot run is not the program", Case::kPlainFile, true, Case::kPath},
      {"PATH only", Case::kNone, true, Case::kPath},
      {"nowhere", Case::kDirectory, false, Case::kNothing},
  };
  const QByteArray path = qgetenv("PATH");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir programDir;
    QTemporaryDir pathDir;
    const QString beside = programDir.filePath("tolvek");
    if (c.beside == Case::kExecutable) WriteFile(beside, "#!/bin/sh\n", true);
    if (c.beside == Case::kPlainFile) WriteFile(beside, "#!/bin/sh\n", false);
    if (c.beside == Case::kDirectory) {
      ASSERT_TRUE(QDir(programDir.path()).mkdir("tolvek"));
    }
    if (c.onPath) WriteFile(pathDir.filePath("tolvek"), "#!/bin/sh\n", true);
    qputenv("PATH", pathDir.path().toLocal8Bit());
    const QString found = FindDownloader(programDir.path());
    qputenv("PATH", path);
    switch (c.found) {
      case Case::kNothing: EXPECT_EQ(found, ""); break;
      case Case::kBeside: EXPECT_EQ(found, QFileInfo(beside).absoluteFilePath()); break;
      case Case::kPath:
        EXPECT_EQ(found, QFileInfo(pathDir.filePath("tolvek")).absoluteFilePath());
        break;
    }
  }
}

TEST_F(MainWindowTest, CopyCommandsOnAnEmptyListChangeNothing) {
  CreateAndShow();
  MessageBoxRecorder boxes;
  QGuiApplication::clipboard()->setText("untouched");
  CopyItems()->trigger();
  CopyIp()->trigger();
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "untouched");
}

TEST_F(MainWindowTest, CopyCommandsJoinTheRowOrReportTheFirstMissingCell) {
  CreateAndShow();
  struct Case {
    std::optional<std::string> caption;
    std::vector<std::string> cells;
    const char* items;  // expected clipboard or error of "Copy Items"
    const char* ip;     // the same for "Copy IP"
  };
  const Case cases[] = {
      {"P", {"A", "LAT", "LNG", "H"}, "P - A - LAT - LNG - H", "A"},
      {"Rome, 07, Italy",
       {"10.0.0.1", "", "", "Unresolved Host"},
       "Rome, 07, Italy - 10.0.0.1 -  -  - Unresolved Host",
       "10.0.0.1"},
      {std::nullopt, {}, "List index out of bounds (0)", "List index out of bounds (0)"},
      {"P", {"A"}, "List index out of bounds (1)", "A"},
      {"P", {"A", "LAT", "LNG"}, "List index out of bounds (3)", "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    const int row = Row(c.caption, c.cells);
    List().setCurrentIndex(Cell(row));
    for (auto [action, expected] : {std::pair{CopyItems(), c.items}, std::pair{CopyIp(), c.ip}}) {
      MessageBoxRecorder boxes;
      QGuiApplication::clipboard()->setText("untouched");
      action->trigger();
      const bool fails = std::string(expected).starts_with("List index");
      ASSERT_EQ(boxes.boxes().size(), fails ? 1u : 0u) << action->text().toStdString();
      if (fails) {
        EXPECT_EQ(boxes.boxes()[0].text, expected);
        EXPECT_EQ(boxes.boxes()[0].icon, MessageIcon::Error);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "untouched");
      } else {
        EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
      }
    }
  }
}

TEST_F(MainWindowTest, RowTextsKeepTheirBytesAndEditedCaptionsWin) {
  CreateAndShow();
  const std::string latin1 = "Z\xfcrich, 25, Switzerland";  // not UTF-8: shown as Latin-1
  const int row = Row(latin1, {"1.2.3.4"});
  EXPECT_EQ(Cell(row).data().toString(), QString::fromUtf8("Zürich, 25, Switzerland"));
  EXPECT_EQ(Window().results().Caption(row), latin1);
  EXPECT_EQ(Window().results().CellCount(row), 1);
  // The user edits the caption in place (F2 on the row, whichever cell is current): the edited
  // text is the caption from then on.
  List().setCurrentIndex(Cell(row, 2));
  QKeyEvent f2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
  QApplication::sendEvent(&List(), &f2);
  auto* editor = List().viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text(), QString::fromUtf8("Zürich, 25, Switzerland"));
  editor->setText("Bern, 01, Switzerland");
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(editor, &enter);
  // The edit is committed from the event queue.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return Window().results().Caption(row) == "Bern, 01, Switzerland"; }, kQtWaitMs))
      << Window().results().Caption(row);
  EXPECT_EQ(Cell(row, 1).data().toString(), "1.2.3.4");
}

TEST_F(MainWindowTest, DoubleClickOnARowSetsTheAddressAndPlaceTextAndAddsNoRow) {
  CreateAndShow();
  Row("Rome, 07, Italy", {"10.0.0.1", "41.9", "12.5", "Unresolved Host"});
  const int second = Row("Bern, 01, Switzerland", {"10.0.0.2", "46.9", "7.4", "h"});
  MessageBoxRecorder boxes;
  DoubleClickList(CentreOf(second));
  // The re-show command that follows may report the map service missing here; the list's own
  // part raises nothing.
  for (const MessageRequest& box : boxes.boxes())
    EXPECT_FALSE(box.text.startsWith("List index")) << box.text.toStdString();
  EXPECT_EQ(CurrentRow(), second);
  EXPECT_EQ(AddressEdit().text(), "10.0.0.2");
  EXPECT_FALSE(Dialog().isVisible());
  EXPECT_EQ(Window().placeText().Text(), "Bern, 01, Switzerland");
  EXPECT_EQ(RowCount(), 2);
  EXPECT_EQ(Window().results().Cell(second, 1), "46.9");
  EXPECT_EQ(Window().results().Cell(second, 3), "h");
}

TEST_F(MainWindowTest, DoubleClickOnARowWithoutAddressClearsThePlaceTextAndReports) {
  CreateAndShow();
  const int row = Row(std::nullopt, {});
  Window().placeText().SetText("before");
  AddressEdit().setText("1.1.1.1");
  MessageBoxRecorder boxes;
  DoubleClickList(QPoint(20, List().visualRect(Cell(row)).center().y()));
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "List index out of bounds (0)");
  EXPECT_EQ(Window().placeText().Text(), "");
  EXPECT_EQ(AddressEdit().text(), "1.1.1.1");
}

TEST_F(MainWindowTest, DoubleClickWithoutASelectedRowDoesNothing) {
  CreateAndShow();
  const int row = Row("Rome, 07, Italy", {"10.0.0.1", "41.9", "12.5", "h"});
  // The row has the focus but is not selected: the double-click below it, on no row, finds no
  // selected row and stops there.
  List().selectionModel()->setCurrentIndex(Cell(row), QItemSelectionModel::NoUpdate);
  List().clearSelection();
  ASSERT_EQ(CurrentRow(), row);
  ASSERT_TRUE(List().selectionModel()->selectedIndexes().isEmpty());
  Window().placeText().SetText("before");
  AddressEdit().setText("1.1.1.1");
  const QPoint belowTheRows(20, List().visualRect(Cell(row)).bottom() + 30);
  ASSERT_FALSE(List().indexAt(belowTheRows).isValid());
  MessageBoxRecorder boxes;
  // Nothing to wait for: the double-click's handler has run when the sent events return, and a
  // box, a place text or an address would have come from it there.
  DoubleClickList(belowTheRows);
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(Window().placeText().Text(), "before");
  EXPECT_EQ(AddressEdit().text(), "1.1.1.1");
}

TEST_F(MainWindowTest, DoubleClickOnAnEarlierRowOfALongListKeepsThatRow) {
  // The first click selects the row and scrolls the list to its end, so the second click lands
  // on another row: the row double-clicked stays the selected one, the one shown and copied.
  struct Case {
    const char* name;
    bool secondPress;  // the platform's order: press, release, press, double-click, release
  };
  for (const Case c : {Case{"press and double-click", true}, Case{"double-click alone", false}}) {
    SCOPED_TRACE(c.name);
    CreateAndShow();
    for (int i = 0; i < 40; ++i)
      Row("Place " + std::to_string(i), {"10.0.0." + std::to_string(i), "1", "2", "h"});
    List().scrollToTop();
    const int clicked = 2;
    const QPoint at = CentreOf(clicked);
    MessageBoxRecorder boxes;
    quint64 time = 100000;
    const auto send = [&](QEvent::Type type) {
      const Qt::MouseButtons buttons =
          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
      QMouseEvent event(type, QPointF(at), QPointF(List().viewport()->mapToGlobal(at)),
                        Qt::LeftButton, buttons, Qt::NoModifier);
      event.setTimestamp(time += 40);
      QApplication::sendEvent(List().viewport(), &event);
      // The user's clicks come one by one, with what each one posted (the scroll to the end)
      // handled before the next: delivered here and now, so nothing is left to wait for.
      QCoreApplication::sendPostedEvents();
    };
    send(QEvent::MouseButtonPress);
    send(QEvent::MouseButtonRelease);
    ASSERT_EQ(CurrentRow(), clicked);
    ASSERT_EQ(List().selectionModel()->selectedRows().value(0).row(), clicked);
    ASSERT_NE(List().indexAt(at).row(), clicked);  // the list has scrolled under the pointer
    if (c.secondPress) send(QEvent::MouseButtonPress);
    send(QEvent::MouseButtonDblClick);
    send(QEvent::MouseButtonRelease);

    EXPECT_EQ(CurrentRow(), clicked);
    const QModelIndexList selected = List().selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].row(), clicked);
    EXPECT_EQ(AddressEdit().text(), "10.0.0.2");
    EXPECT_EQ(Window().placeText().Text(), "Place 2");
    CopyIp()->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "10.0.0.2");
    Destroy();
  }
}

TEST_F(MainWindowTest, AClickIntoTheSelectedRowsCaptionRenamesIt) {
  CreateAndShow();
  Row("Rome, 07, Italy", {"10.0.0.1"});
  const int row = Row("Bern, 01, Switzerland", {"10.0.0.2"});
  const QPoint caption(List().header()->sectionViewportPosition(0) + 40,
                       List().visualRect(Cell(row)).center().y());
  ClickList(caption);  // selects the row
  ASSERT_EQ(CurrentRow(), row);
  EXPECT_EQ(List().viewport()->findChild<QLineEdit*>(), nullptr);
  // A second click, not part of a double-click, into the caption of the row now selected.
  ClickList(caption);
  QLineEdit* editor = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        editor = List().viewport()->findChild<QLineEdit*>();
        return editor != nullptr && editor->isVisible();
      },
      kQtWaitMs));
  EXPECT_EQ(editor->text(), "Bern, 01, Switzerland");
  editor->setText("Basel, 03, Switzerland");
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(editor, &enter);
  // The edit is committed from the event queue.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return Window().results().Caption(row) == "Basel, 03, Switzerland"; }, kQtWaitMs))
      << Window().results().Caption(row);
  EXPECT_EQ(Window().results().Caption(0), "Rome, 07, Italy");
}

TEST_F(MainWindowTest, AboutButtonShowsTheAboutBoxOverTheWindow) {
  CreateAndShow();
  QPointer<QWidget> shown;
  QString title;
  bool ownedByTheWindow = false;
  QTimer::singleShot(0, [&] {
    shown = QApplication::activeModalWidget();
    if (!shown) return;
    title = shown->windowTitle();
    ownedByTheWindow = shown->parentWidget() == window_.get();
    shown->close();
  });
  Control<QToolButton>("ToolButton3")->click();
  ASSERT_FALSE(title.isEmpty()) << "no modal box";
  EXPECT_EQ(title, "About " + ApplicationTitle());
  EXPECT_TRUE(ownedByTheWindow);
  EXPECT_TRUE(shown.isNull());  // freed once closed
}

TEST_F(MainWindowTest, EveryChangeKeepsTheLastRowInView) {
  CreateAndShow();
  for (int i = 0; i < 40; ++i) Row("Place " + std::to_string(i), {"10.0.0." + std::to_string(i)});
  const int last = 39;
  EXPECT_TRUE(QTest::qWaitFor([&] { return RowInView(last); }, kQtWaitMs));
  // Scrolled back up, a click on the first row scrolls the list to its end again, once the click
  // has been handled.
  List().scrollToTop();
  const int first = 0;
  ASSERT_TRUE(RowInView(first));
  ClickList(CentreOf(first));
  EXPECT_EQ(CurrentRow(), first);
  EXPECT_TRUE(QTest::qWaitFor([&] { return RowInView(last); }, kQtWaitMs));
}

// A row that changes, by the locate command or by the user, scrolls the list to its end too.
TEST_F(MainWindowTest, ACellOrCaptionChangeKeepsTheLastRowInView) {
  struct Case {
    const char* name;
    std::function<void(int row)> change;
  };
  const Case cases[] = {
      {"the locate command sets the caption",
       [this](int row) { Window().results().SetCaption(row, "Oslo, 12, Norway"); }},
      {"the locate command adds a cell",
       [this](int row) { Window().results().AddCell(row, "59.9"); }},
      {"the user renames the row with F2",
       [this](int row) {
         QTest::keyClick(&List(), Qt::Key_F2);
         auto* editor = List().viewport()->findChild<QLineEdit*>();
         ASSERT_NE(editor, nullptr);
         editor->setText("Bergen, 07, Norway");
         QTest::keyClick(editor, Qt::Key_Return);
         // The edit is committed from the event queue.
         ASSERT_TRUE(QTest::qWaitFor(
             [&] { return Window().results().Caption(row) == "Bergen, 07, Norway"; }, kQtWaitMs))
             << Window().results().Caption(row);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CreateAndShow();
    for (int i = 0; i < 40; ++i) Row("Place " + std::to_string(i), {"10.0.0." + std::to_string(i)});
    const int first = 0, last = 39;
    // The first row is the current one, picked earlier; the list has the focus and has been
    // scrolled back to its top since. The scroll to the end that the new current row posts is
    // delivered first, so that it cannot come after the change below and pass for its own.
    List().setFocus();
    List().setCurrentIndex(Cell(first));
    QCoreApplication::sendPostedEvents();
    List().scrollToTop();
    ASSERT_TRUE(RowInView(first));
    ASSERT_FALSE(RowInView(last));
    c.change(first);
    EXPECT_TRUE(QTest::qWaitFor([&] { return RowInView(last); }, kQtWaitMs));
    Destroy();
  }
}

// True when `picture` appears, pixel for pixel, somewhere in `image`.
bool ImageHolds(const QImage& image, const QImage& picture) {
  for (int y = 0; y + picture.height() <= image.height(); ++y) {
    for (int x = 0; x + picture.width() <= image.width(); ++x) {
      bool same = true;
      for (int py = 0; same && py < picture.height(); ++py)
        for (int px = 0; same && px < picture.width(); ++px)
          same = image.pixel(x + px, y + py) == picture.pixel(px, py);
      if (same) return true;
    }
  }
  return false;
}

// Every row shows the globe with the green arrow beside its caption, as the list paints it: a
// located row, and one whose locate command failed before it had a caption.
TEST_F(MainWindowTest, EveryRowShowsTheGlobePictureBesideItsCaption) {
  CreateAndShow();
  const int located = Row("Rome, 07, Italy", {"10.0.0.1", "41.9", "12.5", "h"});
  const int failed = Row(std::nullopt, {});
  ASSERT_TRUE(List().selectionModel()->selectedIndexes().isEmpty());
  // The picture as it looks drawn on the list's background: the globe with the green arrow of
  // the program's resources, whatever picture the window chose.
  QImage globe(16, 16, QImage::Format_RGB32);
  globe.fill(List().palette().color(QPalette::Active, QPalette::Base));
  {
    QPainter painter(&globe);
    ProgramIcon(QStringLiteral("globe_arrow")).paint(&painter, globe.rect());
  }
  const auto painted = [this](int row, int column) {
    return List()
        .viewport()
        ->grab(List().visualRect(Cell(row, column)))
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  };
  EXPECT_TRUE(ImageHolds(painted(located, 0), globe));
  EXPECT_TRUE(ImageHolds(painted(failed, 0), globe));
  EXPECT_FALSE(ImageHolds(painted(located, 1), globe));  // beside the caption only
}

// The selected row is highlighted only while the list has the focus: with the focus elsewhere in
// the window it looks like any other row, and it is highlighted again when the focus comes back.
TEST_F(MainWindowTest, TheSelectionShowsOnlyWhileTheListHasTheFocus) {
  CreateAndShow();
  Window().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get(), kQtWaitMs));
  Row("Rome, 07, Italy", {"10.0.0.1", "41.9", "12.5", "h"});
  const int row = Row("Bern, 01, Switzerland", {"10.0.0.2", "46.9", "7.4", "h"});
  const auto painted = [this, row] {
    const QRect cells = List().visualRect(Cell(row));
    return List()
        .viewport()
        ->grab(QRect(0, cells.top(), List().viewport()->width(), cells.height()))
        .toImage();
  };
  // The user's click selects the row and gives the list the focus.
  QTest::mouseClick(List().viewport(), Qt::LeftButton, Qt::NoModifier, CentreOf(row));
  ASSERT_TRUE(QTest::qWaitFor([&] { return List().hasFocus(); }, kQtWaitMs));
  ASSERT_EQ(List().selectionModel()->selectedRows().value(0).row(), row);
  const QImage focused = painted();

  Browser().setFocus(Qt::MouseFocusReason);  // the focus moves on to the map
  ASSERT_TRUE(QTest::qWaitFor([&] { return !List().hasFocus(); }, kQtWaitMs));
  ASSERT_EQ(List().selectionModel()->selectedRows().value(0).row(), row);
  const QImage unfocused = painted();

  List().setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([&] { return List().hasFocus(); }, kQtWaitMs));
  EXPECT_EQ(painted(), focused);

  // The same row, not selected, without the focus.
  List().clearSelection();
  Browser().setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !List().hasFocus(); }, kQtWaitMs));
  const QImage plain = painted();
  EXPECT_NE(focused, plain);
  EXPECT_EQ(unfocused, plain);
}

TEST_F(MainWindowTest, ViewsSwitchTheLowerArea) {
  CreateAndShow();
  MainWindow& w = *window_;
  w.ShowWhoisView();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return Reply().isVisible() && Reply().height() == 157; }, kQtWaitMs));
  EXPECT_FALSE(List().isVisible());
  EXPECT_TRUE(Reply().isVisible());
  EXPECT_TRUE(ServerBox().isVisible());
  EXPECT_EQ(Reply().height(), 157);
  EXPECT_EQ(ServerBox().height(), 22);
  EXPECT_LT(Reply().geometry().bottom(), ServerBox().geometry().top());
  EXPECT_TRUE(Browser().isVisible());

  // The first toolbar button goes back to the locate view and opens the dialog; it also shows
  // the browser control again.
  Browser().setVisible(false);
  MessageBoxRecorder boxes;
  // A box would come from the click's handler, which has run when click() returns.
  Control<QToolButton>("ToolButton1")->click();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return Dialog().isVisible() && List().isVisible() && List().height() == 131; },
      kQtWaitMs));
  EXPECT_TRUE(List().isVisible());
  EXPECT_EQ(List().height(), 131);
  EXPECT_FALSE(Reply().isVisible());
  EXPECT_FALSE(ServerBox().isVisible());
  EXPECT_TRUE(Browser().isVisible());
  EXPECT_TRUE(Dialog().isVisible());
  EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(MainWindowTest, EachViewKeepsTheHeightTheSplitterGaveIt) {
  CreateAndShow();
  auto* splitter = Control<QSplitter>("Splitter1");
  // The lower area's height as the user drags the handle: the area has it once the splitter has
  // laid it out.
  const auto dragLowerAreaTo = [&](int height) {
    const int total = splitter->sizes().value(0) + splitter->sizes().value(1);
    splitter->setSizes({total - height, height});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return splitter->widget(1)->height() == height; }, kQtWaitMs));
  };
  dragLowerAreaTo(232);
  ASSERT_EQ(List().height(), 232);
  // The first toolbar button only makes the list visible: it keeps its height.
  Control<QToolButton>("ToolButton1")->click();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return Dialog().isVisible() && List().height() == 232; }, kQtWaitMs));
  EXPECT_EQ(List().height(), 232);
  Dialog().hide();

  // In the whois view, another query keeps the reply's height too.
  Window().ShowWhoisView();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return Reply().isVisible() && Reply().height() == 157; }, kQtWaitMs));
  EXPECT_EQ(Reply().height(), 157);
  dragLowerAreaTo(22 + 90);
  Window().ShowWhoisView();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Reply().height() == 90; }, kQtWaitMs));
  EXPECT_EQ(Reply().height(), 90);

  // Each view takes back the height it had when the other one replaced it.
  Window().ShowLocateView();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return List().isVisible() && List().height() == 232; }, kQtWaitMs));
  EXPECT_EQ(List().height(), 232);
  Window().ShowWhoisView();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return Reply().isVisible() && Reply().height() == 90; }, kQtWaitMs));
  EXPECT_EQ(Reply().height(), 90);
}

TEST_F(MainWindowTest, FirstShowingCentresTheWindowWhereverItWasPlaced) {
  WriteDatabaseStandIn();
  Create();
  Window().move(0, 0);  // placed by someone before its first showing
  Window().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), kQtWaitMs));
  const QRect desk = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE((Window().geometry().center() - desk.center()).manhattanLength(), 4);
  EXPECT_NE(Window().pos(), QPoint(0, 0));
}

TEST_F(MainWindowTest, FirstToolButtonWhileTheDialogIsOpenKeepsItsText) {
  CreateAndShow();
  Control<QToolButton>("ToolButton1")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Dialog().isVisible(); }, kQtWaitMs));
  AddressEdit().setText("10.0.");
  // A showing would empty the field in the show event, which show() sends before it returns:
  // once click() has returned, the text the test reads is the one the click left.
  Control<QToolButton>("ToolButton1")->click();
  EXPECT_TRUE(Dialog().isVisible());
  EXPECT_EQ(AddressEdit().text(), "10.0.");
  // Hidden and shown again, it opens empty.
  Dialog().hide();
  Control<QToolButton>("ToolButton1")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Dialog().isVisible(); }, kQtWaitMs));
  EXPECT_EQ(AddressEdit().text(), "");
}

}  // namespace
}  // namespace velmara
