// Locating lists in the real window: the command line's list, a paste and drops on the window,
// IPv4 and IPv6 addresses with how often each came, and the window's keys while a list runs,
// against the embedded map service with its real map and fixture city databases. Host names come
// from a resolver that takes 50 ms per address and names each one.
#include "main/ui/list_locate.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/core/map_host.h"
#include "main/ui/browser_bridge.h"
#include "main/ui/main_window.h"
#include "main/ui/result_list_view.h"
#include "mapservice/map_service.h"
#include "tests/support/city_db_writer.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/mmdb_writer.h"
#include "tests/support/wait_for.h"
#include "tests/support/web_page.h"

namespace velmara {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Names every address "host-A.B.C.D", after 50 ms, as a slow name server would.
std::optional<std::string> SlowNamingResolver(const IpAddress& address) {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return "host-" + address.Text();
}

std::vector<std::string> Row(const char* place, const char* address, const char* latitude,
                             const char* longitude) {
  return {place, address, latitude, longitude, std::string("host-") + address};
}

class ListLocateTest : public test::ServedMainWindowFixture {
 protected:
  // Three places far apart.
  static void WriteDatabase() {
    test::WriteCityDatabase("GeoLiteCity.dat",
                            {{"81.2.69.0/24", "GB", "H9", "London", "", 51.5142, -0.0931},
                             {"216.160.83.0/24", "US", "WA", "Milton", "", 47.2513, -122.3149},
                             {"89.160.20.0/24", "SE", "26", "Stockholm", "", 59.3333, 18.05}});
  }

  // The same places for IPv6, beside it.
  static void WriteDatabaseV6() {
    test::CityDbOptions ipv6;
    ipv6.editionByte = 30;
    test::WriteCityDatabase("GeoLiteCityv6.dat",
                            {{"2a02:c7f::/32", "GB", "H9", "London", "", 51.5142, -0.0931},
                             {"2001:4860::/32", "US", "WA", "Milton", "", 47.2513, -122.3149},
                             {"2001:db8::/32", "SE", "26", "Stockholm", "", 59.3333, 18.05}},
                            ipv6);
  }

  // As orvane starts: the service, then the window, shown; the map page may still be loading.
  void StartOrvane() {
    WriteDatabase();
    test::WriteAsnDatabase("asn.mmdb", test::SampleAsnNetworks());
    StartServiceAndCreateWindow();
    window_->SetReverseLookup(SlowNamingResolver);
    window_->show();
  }

  ListLocate& Lists() { return window_->listLocate(); }
  // Until the list has ended and every row it made has its host name.
  bool WaitForListEnd() {
    return QTest::qWaitFor(
        [&] {
          if (Lists().Running()) return false;
          for (int i = 0; i < RowCount(); ++i)
            if (window_->results().CellCount(i) == 4 && window_->results().Cell(i, 3).empty())
              return false;
          return true;
        },
        60000);
  }
  static std::string Thousands(int n) {
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
      digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
  }
  std::string Status() { return window_->statusBar()->currentMessage().toStdString(); }

  Rows AllRows() {
    Rows rows;
    for (int i = 0; i < RowCount(); ++i) rows.push_back(RowContents(i));
    return rows;
  }

  // Whether the map, once still, shows every listed row's place at a zoom from 2 to 13.
  bool MapShowsRows(int firstRow = 0) {
    QString points = "[";
    for (int i = firstRow; i < RowCount(); ++i) {
      const std::vector<std::string> row = RowContents(i);
      points += QString::fromStdString("[" + row[2] + "," + row[3] + "],");
    }
    points += "]";
    return test::WaitForScript(
        Browser().page(),
        "(function () { var m = map.getLeafletMap(); if (m.velmaraMoving) return false;"
        " var z = m.getZoom(); if (z < 2 || z > 13) return false; var b = m.getBounds(); return " +
            points + ".every(function (p) { return b.contains(p); }); })()",
        10000);
  }
  int MapZoom() { return test::Evaluate(Browser().page(), "map.getZoom()").toInt(); }
  std::uint64_t Hits(int row) { return window_->results().Hits(row); }
  // The Hits column as the list shows it.
  QString HitsShown(int row) {
    return window_->results()
        .index(row, static_cast<int>(ResultListModel::Column::kHits))
        .data()
        .toString();
  }

  // Presses a key on the result list as the keyboard would.
  void PressOnList(int key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(&List(), &press);
  }

  // Drops data on the window at a point of `widget`, as Qt delivers a drop: to the innermost
  // widget there that takes drops. False when nothing there takes them.
  bool DropOn(QWidget* widget, const QMimeData& data) {
    const QPoint inWindow = widget->mapTo(window_.get(), widget->rect().center());
    QWidget* target = window_->childAt(inWindow);
    if (target == nullptr) target = window_.get();
    while (target != nullptr && !target->acceptDrops()) target = target->parentWidget();
    if (target == nullptr) return false;
    const QPointF at = target->mapFrom(window_.get(), inWindow);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
  }
};

// orvane access.log 216.160.83.56: given before the map page has loaded, located once it has,
// each address once in the order given, its host name asked ahead landing on its own row.
TEST_F(ListLocateTest, CommandLineListIsLocatedInOrderOnceTheMapIsThere) {
  test::MessageBoxRecorder boxes;
  test::WriteFile(InFolder("access.log"),
                  "89.160.20.112 - - [10/Oct/2025:13:55:36 +0000] \"GET / HTTP/1.1\" 200 512\n"
                  "81.2.69.142 - - [10/Oct/2025:13:55:37 +0000] \"GET /a HTTP/1.1\" 200 77\n"
                  "89.160.20.112 - - [10/Oct/2025:13:55:38 +0000] \"GET /b HTTP/1.1\" 404 0\n"
                  "81.2.69.200 - - [10/Oct/2025:13:55:39 +0000] \"GET / HTTP/1.1\" 200 512\n");
  StartOrvane();
  Lists().LocateOnceMapReady({ListSource::File("access.log"),
                              ListSource::Text("216.160.83.56", "216.160.83.56"),
                              ListSource::Text("81.2.69.142", "81.2.69.142")});
  ASSERT_TRUE(WaitForListEnd());
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(AllRows(),
            (Rows{Row("Stockholm, 26, Sweden", "89.160.20.112", "59.3333", "18.05"),
                  Row("London, H9, United Kingdom", "81.2.69.142", "51.5142", "-0.0931"),
                  Row("London, H9, United Kingdom", "81.2.69.200", "51.5142", "-0.0931"),
                  Row("Milton, WA, United States", "216.160.83.56", "47.2513", "-122.3149")}));
  EXPECT_EQ(Status(), "Located 4 of 4 - Summary: Ctrl+M");
  EXPECT_TRUE(MapShowsRows());
  // The list's status stays until the next command changes the rows: then it goes.
  window_->findIpDialog().SetAddressText("81.2.69.160");
  window_->LocateCurrentAddress();
  EXPECT_EQ(RowCount(), 5);
  EXPECT_EQ(Status(), "");
}

// Text copied from a web page's table, pasted into the result list by either key. A list of one
// ends as the dialog's OK does: on its place, at the zoom the map had.
TEST_F(ListLocateTest, PasteTakesTheClipboardsTextByEitherKey) {
  test::MessageBoxRecorder boxes;
  StartOrvane();
  WaitForMap();
  List().setFocus();

  QGuiApplication::clipboard()->setText("Address\tSeen\n81.2.69.160\t3\n");
  const int zoomBefore = MapZoom();
  PressOnList(Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(WaitForListEnd());
  EXPECT_EQ(AllRows(),
            (Rows{Row("London, H9, United Kingdom", "81.2.69.160", "51.5142", "-0.0931")}));
  EXPECT_TRUE(test::WaitForScript(Browser().page(),
                                  "map.getCenter().lat() === 51.5142 && "
                                  "map.getCenter().lng() === -0.0931"));
  EXPECT_EQ(MapZoom(), zoomBefore);

  // As a browser copies a table: the rows' cells separated by tabs, HTML beside the text.
  auto* table = new QMimeData;
  table->setHtml("<table><tr><td>216.160.83.56</td></tr><tr><td>89.160.20.1</td></tr></table>");
  table->setText("IP\tCountry\n216.160.83.56\tUS\n89.160.20.1\tSE\n216.160.83.56\tUS\n");
  QGuiApplication::clipboard()->setMimeData(table);
  PressOnList(Qt::Key_Insert, Qt::ShiftModifier);
  ASSERT_TRUE(WaitForListEnd());
  EXPECT_TRUE(boxes.boxes().empty());
  ASSERT_EQ(RowCount(), 3);
  EXPECT_EQ(RowContents(1)[1], "216.160.83.56");
  EXPECT_EQ(RowContents(2)[1], "89.160.20.1");
  EXPECT_TRUE(MapShowsRows(1));

  // Only the result list pastes: the same key in the whois reply does not. Nothing to wait for:
  // the key is sent, not posted, and a paste would have started a list (Running) within it.
  QKeyEvent elsewhere(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
  QApplication::sendEvent(&Reply(), &elsewhere);
  EXPECT_FALSE(Lists().Running());
  EXPECT_EQ(RowCount(), 3);
}

// Text dropped on the map, and files dropped on the result list: a file that is no text says so
// by name, and the others go on.
TEST_F(ListLocateTest, DroppedTextAndFilesAreLocatedAndABinaryFileIsNamed) {
  test::MessageBoxRecorder boxes;
  StartOrvane();
  WaitForMap();

  QMimeData text;
  text.setText("Oct 10 gw kernel: DROP SRC=89.160.20.9 DST=81.2.69.1\n");
  ASSERT_TRUE(DropOn(&Browser(), text));
  ASSERT_TRUE(WaitForListEnd());
  EXPECT_EQ(AllRows(),
            (Rows{Row("Stockholm, 26, Sweden", "89.160.20.9", "59.3333", "18.05"),
                  Row("London, H9, United Kingdom", "81.2.69.1", "51.5142", "-0.0931")}));
  EXPECT_TRUE(MapShowsRows());
  EXPECT_GT(MapZoom(), 2) << "two places of Europe fit closer than the whole world";
  // The browser never took the drop: the map page is still there.
  EXPECT_FALSE(PageLost(&Browser()));

  test::WriteFile(InFolder("fw.csv"), "src,dst\n216.160.83.56,89.160.20.112\n");
  test::WriteFile(InFolder("core.bin"), QByteArray("\x7F"
                                                   "ELF\0\0\0 81.2.69.2",
                                                   17));
  test::WriteFile(InFolder("more.log"), "89.160.20.112 again, and 81.2.69.3\n");
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(InFolder("fw.csv")), QUrl::fromLocalFile(InFolder("core.bin")),
                 QUrl::fromLocalFile(InFolder("more.log"))});
  ASSERT_TRUE(DropOn(&List(), files));
  ASSERT_TRUE(WaitForListEnd());
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "\"" + InFolder("core.bin") +
                                       "\" is not a text file; no addresses were taken from it.");
  EXPECT_EQ(boxes.boxes()[0].icon, MessageIcon::Warning);
  ASSERT_EQ(RowCount(), 5);
  EXPECT_EQ(RowContents(2)[1], "216.160.83.56");
  EXPECT_EQ(RowContents(3)[1], "89.160.20.112");
  EXPECT_EQ(RowContents(4)[1], "81.2.69.3");
  EXPECT_EQ(Status(), "Located 3 of 3 - Summary: Ctrl+M");
}

// Escape stops the list: the address under way is finished, no other starts, and the map shows
// what was located.
TEST_F(ListLocateTest, EscapeStopsTheListAfterTheAddressUnderWay) {
  test::MessageBoxRecorder boxes;
  StartOrvane();
  WaitForMap();
  std::string text;
  for (int i = 1; i <= 60; ++i)
    text += (i % 2 ? "81.2.69." : "216.160.83.") + std::to_string(i) + "\n";
  Lists().Locate({ListSource::Text("the clipboard", text)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return RowCount() >= 3; }, test::kQtWaitMs));
  // Pressed from the event loop, whenever the window takes its turn.
  int rowsAtEscape = -1;
  QTimer::singleShot(0, &List(), [&] {
    rowsAtEscape = RowCount();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&List(), &escape);
  });
  ASSERT_TRUE(WaitForListEnd());
  ASSERT_GE(rowsAtEscape, 3);
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_GE(RowCount(), rowsAtEscape);
  EXPECT_LE(RowCount(), rowsAtEscape + 1);
  for (int i = 0; i < RowCount(); ++i) EXPECT_EQ(RowContents(i).size(), 5u) << "row " << i;
  EXPECT_EQ(Status(), "Stopped after " + std::to_string(RowCount()) + " of 60 - Summary: Ctrl+M");
  EXPECT_TRUE(MapShowsRows());
  // Escape with no list running is left to the window.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&List(), &escape);
  EXPECT_EQ(Status(), "Stopped after " + std::to_string(RowCount()) + " of 60 - Summary: Ctrl+M");
}

// The user's own locate command while a list runs: its statements wait for the page, and the
// list takes no turn inside them, so neither takes the other's place text or coordinates.
TEST_F(ListLocateTest, ALocateCommandDuringAListKeepsItsOwnRow) {
  test::MessageBoxRecorder boxes;
  StartOrvane();
  WaitForMap();
  std::string text;
  for (int i = 1; i <= 40; ++i) text += "81.2.69." + std::to_string(i) + "\n";
  Lists().Locate({ListSource::Text("the clipboard", text)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return RowCount() >= 3; }, test::kQtWaitMs));
  window_->findIpDialog().SetAddressText("89.160.20.112");
  window_->LocateCurrentAddress();
  ASSERT_TRUE(WaitForListEnd());
  EXPECT_TRUE(boxes.boxes().empty());
  ASSERT_EQ(RowCount(), 41);
  int listed = 0;
  for (const std::vector<std::string>& row : AllRows()) {
    if (row[1] == "89.160.20.112") {
      EXPECT_EQ(row, Row("Stockholm, 26, Sweden", "89.160.20.112", "59.3333", "18.05"));
    } else {
      EXPECT_EQ(row[1], "81.2.69." + std::to_string(++listed));
      EXPECT_EQ(row, Row("London, H9, United Kingdom", row[1].c_str(), "51.5142", "-0.0931"));
    }
  }
}

// More than 10,000 addresses ask once; No locates none of them.
TEST_F(ListLocateTest, MoreThanTenThousandAddressesAskFirst) {
  test::MessageBoxRecorder boxes;
  StartOrvane();
  WaitForMap();
  std::string text;
  for (int i = 0; i < 10001; ++i)
    text += "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
            std::to_string(i % 256) + " ";
  text += "10.0.0.0 10.0.0.1";  // repeats do not count
  boxes.AnswerNext(MessageAnswer::No);
  Lists().Locate({ListSource::Text("the clipboard", text)});
  ASSERT_TRUE(WaitForListEnd());
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text.toStdString(),
            "The list holds 10,001 addresses. Locate them all, one after another?");
  EXPECT_EQ(boxes.boxes()[0].buttons, MessageButtons::YesNo);
  EXPECT_EQ(RowCount(), 0);
}

// An error ends the list where it stands, with one error box: here the database cannot be read.
TEST_F(ListLocateTest, AnErrorEndsTheListWithOneBox) {
  test::MessageBoxRecorder boxes;
  StartOrvane();
  WaitForMap();
  std::filesystem::remove(folder() / "GeoLiteCity.dat");  // gone meanwhile
  Lists().Locate({ListSource::Text("the clipboard", "81.2.69.1 81.2.69.2 81.2.69.3")});
  ASSERT_TRUE(WaitForListEnd());
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].icon, MessageIcon::Error);
  EXPECT_EQ(RowCount(), 1);  // the row of the address that failed, left as the command leaves it
  EXPECT_EQ(Status(), "Stopped after 1 of 3 - Summary: Ctrl+M");
}

// A map statement that fails while the list goes on without waiting for it still ends the list,
// with one error box holding the page's message.
TEST_F(ListLocateTest, AFailingMapStatementEndsTheListWithOneBox) {
  test::MessageBoxRecorder boxes;
  StartOrvane();
  WaitForMap();
  test::Evaluate(Browser().page(),
                 "map.addOverlay = function () { throw new Error('No overlay today.'); }; 1");
  // Longer than the map may lag behind (ListLocate::kStatementsAhead, three statements an
  // address), so that the list is still going when the first answer comes back.
  std::string text;
  for (int i = 1; i <= 200; ++i) text += "81.2.69." + std::to_string(i) + " ";
  Lists().Locate({ListSource::Text("the clipboard", text)});
  ASSERT_TRUE(WaitForListEnd());
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text.toStdString(), "Error: No overlay today.");
  EXPECT_EQ(boxes.boxes()[0].icon, MessageIcon::Error);
  EXPECT_LT(RowCount(), 200);
  EXPECT_EQ(Status(), "Stopped after " + std::to_string(RowCount()) + " of 200 - Summary: Ctrl+M");
}

// A log with IPv4 and IPv6 addresses among times, MAC addresses and C++ names: each address once,
// IPv6 as RFC 5952 writes it, its place from the IPv6 database, its host name asked as IPv6, and
// how often each came. A row of the "Find IP" dialog came once.
TEST_F(ListLocateTest, AListMixingIpv4AndIpv6IsLocatedWithItsHits) {
  test::MessageBoxRecorder boxes;
  WriteDatabaseV6();
  StartOrvane();
  WaitForMap();
  Lists().Locate({ListSource::Text(
      "the clipboard",
      "2025-10-10T13:55:36Z gw 00:1a:2b:3c:4d:5e [2A02:C7F::9]:443 std::vector<int>\n"
      "2025-10-10T13:55:37Z gw 81.2.69.142 fe80::1%eth0 at 10:01:01\n"
      "2025-10-10T13:55:38Z gw 2a02:c7f:0:0::9 again\n"
      "2025-10-10T13:55:39Z gw ::ffff:81.2.69.142 from 2001:db8::1.\n")});
  ASSERT_TRUE(WaitForListEnd());
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(AllRows(), (Rows{Row("London, H9, United Kingdom", "2a02:c7f::9", "51.5142", "-0.0931"),
                             Row("London, H9, United Kingdom", "81.2.69.142", "51.5142", "-0.0931"),
                             // No record: geocoded as the legacy command geocodes that text.
                             Row("ERROR City not present", "fe80::1", "0", "0"),
                             Row("Stockholm, 26, Sweden", "2001:db8::1", "59.3333", "18.05")}));
  EXPECT_EQ((std::vector<std::uint64_t>{Hits(0), Hits(1), Hits(2), Hits(3)}),
            (std::vector<std::uint64_t>{2, 2, 1, 1}));
  EXPECT_EQ(HitsShown(0), "2");
  EXPECT_EQ(Status(), "Located 4 of 4 - Summary: Ctrl+M");
  EXPECT_TRUE(MapShowsRows(0));

  window_->findIpDialog().SetAddressText("89.160.20.112");
  window_->LocateCurrentAddress();
  ASSERT_EQ(RowCount(), 5);
  EXPECT_EQ(HitsShown(4), "1");
}

// Without a usable IPv6 database a list says so once, naming the file; its IPv6 addresses are
// listed without a place, and its IPv4 addresses are located as ever.
TEST_F(ListLocateTest, AMissingIpv6DatabaseIsSaidOnceAndTheIpv4AddressesGoOn) {
  test::MessageBoxRecorder boxes;
  StartOrvane();
  WaitForMap();
  Lists().Locate({ListSource::Text(
      "the clipboard", "2a02:c7f::9 81.2.69.142 2001:db8::1 89.160.20.112 2a02:c7f::9")});
  ASSERT_TRUE(WaitForListEnd());
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text.toStdString(),
            "Cannot open file \"" + (folder() / "GeoLiteCityv6.dat").string() +
                "\". No such file or directory.\n"
                "The list's IPv6 addresses are listed without a place.");
  EXPECT_EQ(boxes.boxes()[0].icon, MessageIcon::Warning);
  EXPECT_EQ(AllRows(), (Rows{Row("ERROR City not present", "2a02:c7f::9", "0", "0"),
                             Row("London, H9, United Kingdom", "81.2.69.142", "51.5142", "-0.0931"),
                             Row("ERROR City not present", "2001:db8::1", "0", "0"),
                             Row("Stockholm, 26, Sweden", "89.160.20.112", "59.3333", "18.05")}));
  EXPECT_EQ(Status(), "Located 4 of 4 - Summary: Ctrl+M");

  // The next list says it again, and once the file is there, the places come.
  Lists().Locate({ListSource::Text("the clipboard", "2001:db8::2")});
  ASSERT_TRUE(WaitForListEnd());
  EXPECT_EQ(boxes.boxes().size(), 2u);
  WriteDatabaseV6();
  Lists().Locate({ListSource::Text("the clipboard", "2001:db8::3")});
  ASSERT_TRUE(WaitForListEnd());
  EXPECT_EQ(boxes.boxes().size(), 2u);
  EXPECT_EQ(RowContents(RowCount() - 1)[0], "Stockholm, 26, Sweden");
}

// Each row keeps its address's network from asn.mmdb, IPv4 and IPv6, none where the data holds
// none; no column shows it. Without the file a list says so once while orvane runs, and its
// addresses are located as ever.
TEST_F(ListLocateTest, EachRowKeepsItsNetworkAndMissingNetworkDataIsSaidOnce) {
  test::MessageBoxRecorder boxes;
  WriteDatabaseV6();
  StartOrvane();
  WaitForMap();
  Lists().Locate({ListSource::Text("the clipboard",
                                   "8.8.8.8 2001:4860::8888 81.2.69.142 9.9.9.9 89.160.20.112")});
  ASSERT_TRUE(WaitForListEnd());
  EXPECT_TRUE(boxes.boxes().empty());
  const std::vector<std::optional<AsnRecord>> expected = {
      AsnRecord{15169, "Google LLC"}, AsnRecord{15169, "Google LLC"},
      AsnRecord{20712, "Andrews & Arnold Ltd"}, AsnRecord{19281, ""}, std::nullopt};
  ASSERT_EQ(RowCount(), 5);
  for (int row = 0; row < RowCount(); ++row)
    EXPECT_EQ(window_->results().Network(row), expected[static_cast<std::size_t>(row)]) << row;
  EXPECT_EQ(window_->results().columnCount(), 6);

  std::filesystem::remove("asn.mmdb");
  for (const char* address : {"81.2.69.160", "81.2.69.161"}) {
    Lists().Locate({ListSource::Text("the clipboard", address)});
    ASSERT_TRUE(WaitForListEnd());
  }
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text.toStdString(),
            "Cannot open file \"" + (folder() / "asn.mmdb").string() +
                "\". No such file or directory.\n"
                "The list's addresses are listed without their networks.");
  EXPECT_EQ(RowCount(), 7);
  EXPECT_EQ(RowContents(6)[0], "London, H9, United Kingdom");
  EXPECT_EQ(window_->results().Network(6), std::nullopt);
}

// Escape goes first to the widget that has the focus: the whois pane goes back to the list, a
// rename editor cancels; the list goes on. Elsewhere in the window, Escape stops the list.
TEST_F(ListLocateTest, EscapeGoesFirstToTheWhoisPaneAndTheRenameEditor) {
  test::MessageBoxRecorder boxes;
  StartOrvane();
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  WaitForMap();
  // Long enough to be running still when the keys below have been pressed.
  std::string text = "81.2.69.1\n";
  for (int i = 0; i < 2000; ++i)
    text += "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + "\n";
  Lists().Locate({ListSource::Text("the clipboard", text)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return RowCount() >= 2; }, test::kQtWaitMs));
  // A stopped list makes at most one more row, the one under way: two more show that it goes on.
  const auto goesOn = [&](int rowsBefore) {
    return QTest::qWaitFor([&] { return RowCount() >= rowsBefore + 2; }, test::kQtWaitMs);
  };

  // A rename editor: what was typed is dropped.
  List().setFocus();
  List().setCurrentIndex(window_->results().index(0, 0));
  List().edit(window_->results().index(0, 0));
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  QTest::keyClicks(editor, "Paris");
  int rowsAtKey = RowCount();
  QTest::keyClick(editor, Qt::Key_Escape);
  EXPECT_TRUE(goesOn(rowsAtKey));
  EXPECT_EQ(List().indexWidget(window_->results().index(0, 0)), nullptr);
  EXPECT_EQ(RowContents(0)[0], "London, H9, United Kingdom");
  EXPECT_TRUE(Lists().Running());

  // The whois pane: back to the list.
  window_->ShowWhoisView();
  Reply().setFocus();
  rowsAtKey = RowCount();
  QTest::keyClick(&Reply(), Qt::Key_Escape);
  EXPECT_TRUE(goesOn(rowsAtKey));
  EXPECT_TRUE(List().isVisible());
  EXPECT_FALSE(Reply().isVisible());
  EXPECT_TRUE(Lists().Running());

  // Elsewhere: the list stops after the address under way.
  List().setFocus();
  QTest::keyClick(&List(), Qt::Key_Escape);
  ASSERT_TRUE(WaitForListEnd());
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_LT(RowCount(), 2001);
  EXPECT_EQ(Status(), "Stopped after " + Thousands(RowCount()) + " of 2,001 - Summary: Ctrl+M");
}

// While the map service loads its place names, a list waits for them with the window going on,
// and says so; the rows come once the geocoder can answer.
TEST_F(ListLocateTest, AListWaitsForTheGeocoderWithoutHoldingUpTheWindow) {
  test::MessageBoxRecorder boxes;
  WriteDatabase();
  test::WriteAsnDatabase("asn.mmdb", test::SampleAsnNetworks());
  service_ = std::make_unique<mapservice::MapService>(mapservice::MapServiceOptions{});
  service_->Start();
  bool ready = false;
  Create({.mapHost = service_->hostAndPort(), .geocoderHost = "", .geocoderReady = [&] {
            return ready;
          }});
  window_->SetReverseLookup(SlowNamingResolver);
  window_->show();
  WaitForMap();
  Lists().Locate({ListSource::Text("the clipboard", "81.2.69.1 89.160.20.112")});
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return Status().starts_with("Waiting for the map service's place names ("); },
      test::kQtWaitMs));
  const std::string firstWaiting = Status();
  int turns = 0;
  QTimer turn;
  QObject::connect(&turn, &QTimer::timeout, [&] { ++turns; });
  turn.start(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return turns >= 20; }, test::kQtWaitMs));
  // The wait's seconds go on, so the status does not stand still.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Status() != firstWaiting; }, test::kQtWaitMs));
  EXPECT_TRUE(Status().starts_with("Waiting for the map service's place names ("));
  EXPECT_EQ(RowCount(), 0);
  EXPECT_TRUE(Lists().Running());

  ready = true;
  ASSERT_TRUE(WaitForListEnd());
  EXPECT_EQ(RowCount(), 2);
  EXPECT_EQ(Status(), "Located 2 of 2 - Summary: Ctrl+M");
  EXPECT_TRUE(boxes.boxes().empty());
}

// A resolver that takes seconds to give up holds no row back for long: the list goes on, and the
// name goes into its row when it comes, after the list has ended.
TEST_F(ListLocateTest, ARowDoesNotWaitLongForItsHostNameWhichComesIntoItLater) {
  test::MessageBoxRecorder boxes;
  StartOrvane();
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  window_->SetReverseLookup([&](const IpAddress& address) -> std::optional<std::string> {
    if (address.Text() == "81.2.69.2") {
      std::unique_lock lock(mutex);
      opened.wait(lock, [&] { return open; });
    }
    return "host-" + address.Text();
  });
  const auto openGate = [&] {
    std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  };
  // Whatever happens below, the lookup ends before the window waits for it.
  const std::unique_ptr<void, std::function<void(void*)>> gateOpensAtTheEnd(
      &open, [&](void*) { openGate(); });
  WaitForMap();
  Lists().Locate({ListSource::Text("the clipboard", "81.2.69.1 81.2.69.2 81.2.69.3")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Lists().Running(); }, test::kQtWaitMs));
  EXPECT_EQ(AllRows(),
            (Rows{Row("London, H9, United Kingdom", "81.2.69.1", "51.5142", "-0.0931"),
                  {"London, H9, United Kingdom", "81.2.69.2", "51.5142", "-0.0931", ""},
                  Row("London, H9, United Kingdom", "81.2.69.3", "51.5142", "-0.0931")}));
  EXPECT_EQ(Status(), "Located 3 of 3; host names to come: 1 - Summary: Ctrl+M");

  openGate();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return RowContents(1)[4] == "host-81.2.69.2"; }, test::kQtWaitMs));
  EXPECT_EQ(Status(), "Located 3 of 3 - Summary: Ctrl+M");
  EXPECT_TRUE(boxes.boxes().empty());
}

}  // namespace
}  // namespace velmara
