// The summary view and saving in the real window, against the embedded map service: the groups
// ranked and sorted, a click on a group that selects its rows and fits the map to them, the
// result list's menu entries and Ctrl+S, both file formats as saved, a failed save that keeps the
// old file, and the map saved as a picture.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <QTreeView>
#include <optional>
#include <string>
#include <vector>

#include "main/ui/main_window.h"
#include "main/ui/result_list_model.h"
#include "main/ui/summary_view.h"
#include "tests/support/city_db_writer.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/main_window_fixture.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/wait_for.h"
#include "tests/support/web_page.h"

namespace velmara {
namespace {

using Groups = std::vector<std::vector<std::string>>;

struct ListedRow {
  const char* place;
  const char* address;
  const char* latitude;
  const char* longitude;
  std::uint64_t hits;
  std::optional<CityRecord> city;
  std::optional<AsnRecord> network;
};

CityRecord City(const char* code, const char* country, const char* region, const char* city) {
  CityRecord record;
  record.countryCode = code;
  record.countryName = country;
  record.region = region;
  record.city = city;
  return record;
}

const ListedRow kListed[] = {
    {"Mountain View, CA, United States", "8.8.8.8", "37.386", "-122.0838", 3,
     City("US", "United States", "CA", "Mountain View"), AsnRecord{15169, "Google LLC"}},
    {"London, H9, United Kingdom", "81.2.69.142", "51.5142", "-0.0931", 1,
     City("GB", "United Kingdom", "H9", "London"), AsnRecord{20712, "Andrews & Arnold Ltd"}},
    {"Milton, WA, United States", "216.160.83.56", "47.2513", "-122.3149", 1,
     City("US", "United States", "WA", "Milton"), AsnRecord{15169, "Google LLC"}},
    {"Stockholm, 26, Sweden", "89.160.20.112", "59.3333", "18.05", 2,
     City("SE", "Sweden", "26", "Stockholm"), std::nullopt},
    {"ERROR City not present", "2001:db8::1", "0", "0", 1, std::nullopt, std::nullopt},
};

class SummaryAndSavingTest : public test::ServedMainWindowFixture {
 protected:
  void SetUp() override {
    test::ServedMainWindowFixture::SetUp();
    if (IsSkipped()) return;
    test::WriteCityDatabase("GeoLiteCity.dat",
                            {{"81.2.69.0/24", "GB", "H9", "London", "", 51.5142, -0.0931}});
    StartServiceAndCreateWindow();
    window_->show();
    WaitForMap();
  }

  // The rows as a list leaves them: cells, hits, city records and networks.
  void ListRows(int copies = 1) {
    ResultListModel& rows = window_->results();
    for (int copy = 0; copy < copies; ++copy) {
      for (const ListedRow& listed : kListed) {
        const int row = rows.AddRow(listed.hits);
        rows.SetCaption(row, listed.place);
        for (const char* cell : {listed.address, listed.latitude, listed.longitude, "host"})
          rows.AddCell(row, cell);
        rows.SetCity(row, listed.city);
        rows.SetNetwork(row, listed.network);
      }
    }
  }

  // Presses a key on the result list as the keyboard would.
  void PressOnList(int key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(&List(), &press);
  }

  QTreeView& Table() { return *test::FindControl<QTreeView>(window_.get(), "SummaryList"); }
  QTabBar& Tabs() { return *test::FindControl<QTabBar>(window_.get(), "SummaryGrouping"); }

  // The summary's rows as shown, in the view's order: name, addresses, hits.
  Groups Shown() {
    Groups shown;
    const QAbstractItemModel& model = *Table().model();
    for (int row = 0; row < model.rowCount(); ++row) {
      std::vector<std::string> texts;
      for (int column = 0; column < 3; ++column)
        texts.push_back(model.index(row, column).data().toString().toStdString());
      shown.push_back(texts);
    }
    return shown;
  }

  std::vector<int> SelectedRows() {
    std::vector<int> selected;
    for (const QModelIndex& row : List().selectionModel()->selectedRows())
      selected.push_back(row.row());
    std::ranges::sort(selected);
    return selected;
  }

  // The open save dialog, given `name` (and the filter chosen) and accepted.
  void SaveAs(const char* dialogName, const QString& name, const QString& filter = QString()) {
    if (QFileDialog* dialog = FillIn(dialogName, name, filter)) Accept(*dialog);
  }
  // As the dialog's Save button does.
  static void Accept(QFileDialog& dialog) { QMetaObject::invokeMethod(&dialog, "accept"); }
  // The open save dialog, given `name` (and the filter chosen); null when none opens.
  QFileDialog* FillIn(const char* dialogName, const QString& name, const QString& filter) {
    QFileDialog* dialog = nullptr;
    const bool opened = QTest::qWaitFor(
        [&] {
          dialog = window_->findChild<QFileDialog*>(dialogName);
          return dialog != nullptr && dialog->isVisible();
        },
        test::kQtWaitMs);
    EXPECT_TRUE(opened) << dialogName;
    if (!opened) return nullptr;
    if (!filter.isEmpty()) dialog->selectNameFilter(filter);
    // Typed into the dialog's name field, as the user does.
    dialog->setDirectory(QFileInfo(name).absolutePath());
    test::FindControl<QLineEdit>(dialog, "fileNameEdit")->setText(QFileInfo(name).fileName());
    return dialog;
  }

  QByteArray Read(const QString& name) {
    QFile file(InFolder(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
  }
};

// Ctrl+M opens the summary: countries and networks ranked by hits, then addresses, then first
// come; each column sorts; the list's end names the key.
TEST_F(SummaryAndSavingTest, TheSummaryRanksGroupsAndSortsByAnyColumn) {
  ListRows();
  EXPECT_FALSE(window_->summaryDock().isVisible());
  PressOnList(Qt::Key_M, Qt::ControlModifier);
  ASSERT_TRUE(window_->summaryDock().isVisible());
  EXPECT_EQ(Shown(), (Groups{{"United States (US)", "2", "4"},
                             {"Sweden (SE)", "1", "2"},
                             {"United Kingdom (GB)", "1", "1"},
                             {"Unknown", "1", "1"}}));
  Tabs().setCurrentIndex(2);
  EXPECT_EQ(Shown(), (Groups{{"AS15169 Google LLC", "2", "4"},
                             {"Unknown", "2", "3"},
                             {"AS20712 Andrews & Arnold Ltd", "1", "1"}}));
  Tabs().setCurrentIndex(1);
  EXPECT_EQ(Shown().size(), 5u);
  EXPECT_EQ(Shown()[0], (std::vector<std::string>{"Mountain View, CA, United States", "1", "3"}));

  // Rows that come while the summary is open are counted a moment later.
  Tabs().setCurrentIndex(0);
  ListRows();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return Shown().front() == std::vector<std::string>{"United States (US)", "4", "8"};
      },
      test::kQtWaitMs));
  const struct {
    int column;
    Qt::SortOrder order;
    std::vector<std::string> names;
  } sorts[] = {
      {0,
       Qt::AscendingOrder,
       {"Sweden (SE)", "United Kingdom (GB)", "United States (US)", "Unknown"}},
      {1,
       Qt::DescendingOrder,
       {"United States (US)", "Sweden (SE)", "United Kingdom (GB)", "Unknown"}},
      {2,
       Qt::AscendingOrder,
       {"United Kingdom (GB)", "Unknown", "Sweden (SE)", "United States (US)"}},
  };
  for (const auto& sort : sorts) {
    Table().sortByColumn(sort.column, sort.order);
    std::vector<std::string> names;
    for (const auto& shown : Shown()) names.push_back(shown[0]);
    EXPECT_EQ(names, sort.names) << sort.column;
  }
  // A click on a header sorts too.
  const QRect header = Table().header()->rect();
  const int hitsAt = Table().header()->sectionViewportPosition(2) + 5;
  QTest::mouseClick(Table().header()->viewport(), Qt::LeftButton, {},
                    {hitsAt, header.center().y()});
  EXPECT_EQ(Table().header()->sortIndicatorSection(), 2);
}

// A click on a group selects its rows in the result list and fits the map to their places.
TEST_F(SummaryAndSavingTest, AClickOnAGroupSelectsItsRowsAndFitsTheMap) {
  ListRows();
  test::FindControl<QAction>(window_.get(), "Summary1")->trigger();
  ASSERT_TRUE(window_->summaryDock().isVisible());
  const QRect unitedStates = Table().visualRect(Table().model()->index(0, 0));
  QTest::mouseClick(Table().viewport(), Qt::LeftButton, {}, unitedStates.center());
  EXPECT_EQ(SelectedRows(), (std::vector<int>{0, 2}));
  EXPECT_TRUE(List().hasFocus());
  EXPECT_TRUE(test::WaitForScript(
      Browser().page(),
      "(function () { var m = map.getLeafletMap(); if (m.velmaraMoving) return false;"
      " var b = m.getBounds(); return b.contains([37.386, -122.0838]) &&"
      " b.contains([47.2513, -122.3149]) && !b.contains([51.5142, -0.0931]); })()"));

  Tabs().setCurrentIndex(2);
  const QRect unknown = Table().visualRect(Table().model()->index(1, 0));
  QTest::mouseClick(Table().viewport(), Qt::LeftButton, {}, unknown.center());
  EXPECT_EQ(SelectedRows(), (std::vector<int>{3, 4}));
}

// Ctrl+S and the result list's "Save List As..." save every row; the format follows the
// extension or the filter chosen.
TEST_F(SummaryAndSavingTest, CtrlSAndTheMenuSaveEveryRowAsCsvOrGeoJson) {
  test::MessageBoxRecorder boxes;
  ListRows();

  PressOnList(Qt::Key_S, Qt::ControlModifier);
  SaveAs("SaveListDialog", InFolder("list.csv"));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return QFile::exists(InFolder("list.csv")); }, test::kQtWaitMs));
  const QList<QByteArray> lines = Read("list.csv").split('\n');
  ASSERT_EQ(lines.size(), 7);  // the header, five rows, and the end of the last line
  EXPECT_EQ(lines[0], "place,address,latitude,longitude,host_name,hits,asn,organization\r");
  EXPECT_EQ(lines[1],
            "\"Mountain View, CA, United States\",8.8.8.8,37.386,-122.0838,host,3,15169,"
            "Google LLC\r");
  EXPECT_EQ(lines[5], "ERROR City not present,2001:db8::1,0,0,host,1,,\r");
  EXPECT_EQ(window_->statusBar()->currentMessage(), "Saved 5 rows to list.csv");

  test::FindControl<QAction>(window_.get(), "SaveListAs1")->trigger();
  SaveAs("SaveListDialog", InFolder("report"), "GeoJSON files (*.geojson *.json)");
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return QFile::exists(InFolder("report.geojson")); }, test::kQtWaitMs));
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(Read("report.geojson"), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError);
  EXPECT_EQ(document["type"].toString(), "FeatureCollection");
  const QJsonArray features = document["features"].toArray();
  ASSERT_EQ(features.size(), 5);
  for (const QJsonValue& feature : features)
    EXPECT_EQ(feature["geometry"]["type"].toString(), "Point");
  EXPECT_EQ(features[0]["geometry"]["coordinates"].toArray(), (QJsonArray{-122.0838, 37.386}));
  const QJsonObject first = features[0]["properties"].toObject();
  EXPECT_EQ(first["address"].toString(), "8.8.8.8");
  EXPECT_EQ(first["hits"].toInt(), 3);
  EXPECT_EQ(first["asn"].toInt(), 15169);
  EXPECT_EQ(first["organization"].toString(), "Google LLC");
  EXPECT_TRUE(features[4]["properties"]["asn"].isNull());
  EXPECT_TRUE(boxes.boxes().empty());
}

// A save that fails part way shows the error in a box and leaves the old file as it was.
TEST_F(SummaryAndSavingTest, AFailedSaveShowsABoxAndKeepsTheOldFile) {
  test::MessageBoxRecorder boxes;
  test::WriteFile(InFolder("list.csv"), "the old list\n");
  ListRows(40);
  test::FindControl<QAction>(window_.get(), "SaveListAs1")->trigger();
  QFileDialog* dialog = FillIn("SaveListDialog", InFolder("list.csv"), QString());
  ASSERT_NE(dialog, nullptr);
  // The dialog's own question whether to replace the file, answered Yes.
  dialog->setOption(QFileDialog::DontConfirmOverwrite);
  {
    // The save runs within the accept, its box recorded.
    test::SmallFileSizeLimit limit;
    Accept(*dialog);
  }
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_TRUE(boxes.boxes()[0].text.startsWith("Cannot write \"" + InFolder("list.csv")))
      << boxes.boxes()[0].text.toStdString();
  EXPECT_EQ(Read("list.csv"), "the old list\n");
  EXPECT_EQ(QDir(InFolder(".")).entryList(QDir::Files | QDir::Hidden).filter("list").size(), 1);
}

// "Save Map Picture..." saves the map as the window shows it, as PNG.
TEST_F(SummaryAndSavingTest, TheMapIsSavedAsAPicture) {
  test::MessageBoxRecorder boxes;
  test::FindControl<QAction>(window_.get(), "SaveMapPicture1")->trigger();
  SaveAs("SaveMapPictureDialog", InFolder("map"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(InFolder("map.png")); }, test::kQtWaitMs));
  EXPECT_TRUE(Read("map.png").startsWith("\x89PNG"));
  QImage picture;
  ASSERT_TRUE(picture.load(InFolder("map.png")));
  EXPECT_EQ(picture.size(), Browser().size() * Browser().devicePixelRatio());
  EXPECT_TRUE(boxes.boxes().empty());
}

}  // namespace
}  // namespace velmara
