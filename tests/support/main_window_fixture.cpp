/*
 * Fixture helpers for the window tests: SetUp gives each test a fresh folder, the Create helpers
 * build (and optionally show) the main window, the control getters and row helpers act on that
 * window, and TearDown destroys the window before the folder. The served variant starts a real map
 * service first, creates the window on its host and port, and on teardown destroys the window,
 * then the service, then the folder.
 */
#include "tests/support/main_window_fixture.h"

#include <QFile>
#include <QTest>

#include "main/core/map_host.h"
#include "main/ui/browser_bridge.h"
#include "tests/support/wait_for.h"
#include "tests/support/web_page.h"

namespace velmara::test {

void WriteFile(const QString& path, const QByteArray& bytes, bool executable) {
  QFile file(path);
  // An ASSERT in a void helper returns from this helper only, not from the calling test; on a
  // failed open nothing is written.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
  file.close();
  // Sets the whole permission set, so group and other bits end up cleared.
  if (executable) file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void MainWindowFixture::SetUp() { folder_.emplace(); }

void MainWindowFixture::TearDown() {
  window_.reset();  // also destroys the dialog, its child
  folder_.reset();
}

// A single byte "x", written into the fixture's folder through InFolder.
void MainWindowFixture::WriteDatabaseStandIn() { WriteFile(InFolder("GeoLiteCity.dat"), "x"); }

void MainWindowFixture::Create(MainWindowOptions options) {
  window_ = std::make_unique<MainWindow>(std::move(options));
}

void MainWindowFixture::CreateAndShow(MainWindowOptions options) {
  WriteDatabaseStandIn();
  Create(std::move(options));
  window_->show();
  // As in WriteFile, a failed wait ends only this helper; the test goes on after it.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), kQtWaitMs));
}

QString MainWindowFixture::InFolder(const QString& name) const {
  return QString::fromStdString((folder() / name.toStdString()).string());
}

void MainWindowFixture::PressOk(const std::string& address) {
  AddressEdit().setText(QString::fromStdString(address));
  OkButton().click();
}

int MainWindowFixture::AddRow(const std::optional<std::string>& caption,
                              const std::vector<std::string>& cells) {
  ResultListModel& results = window_->results();
  // The model picks the new row's index; the caption is set only when given, so a row without one
  // keeps whatever the model starts it with.
  const int row = results.AddRow();
  if (caption) results.SetCaption(row, *caption);
  for (const std::string& cell : cells) results.AddCell(row, cell);
  return row;
}

std::vector<std::string> MainWindowFixture::RowContents(int row) {
  const ResultListModel& results = window_->results();
  std::vector<std::string> texts{results.Caption(row)};
  for (int cell = 0; cell < results.CellCount(row); ++cell)
    texts.push_back(results.Cell(row, cell));
  return texts;
}

void ServedMainWindowFixture::SetUp() {
  // The skip comes before the base SetUp, so no folder is made; TearDown still runs and copes with
  // an empty window, service and folder.
  if (!UsesEmbeddedMapService()) GTEST_SKIP() << "this build names its map host";
  MainWindowFixture::SetUp();
}

void ServedMainWindowFixture::TearDown() {
  Destroy();  // the window before the service it asks
  service_.reset();
  MainWindowFixture::TearDown();
}

void ServedMainWindowFixture::StartServiceAndCreateWindow() {
  mapservice::MapServiceOptions options;
  // A relative path, so it resolves in the current folder, which is the fixture's folder.
  options.databasePath = "GeoLiteCity.dat";
  service_ = std::make_unique<mapservice::MapService>(options);
  // Started before Create because the window's creation loads the map page from hostAndPort().
  service_->Start();
  // As orvane does: a list waits for the service's place names.
  Create({.mapHost = service_->hostAndPort(),
          .geocoderHost = "",
          .geocoderReady = [service = service_.get()] { return service->GazetteerReady(); }});
}

void ServedMainWindowFixture::WaitForMap() {
  // The document being complete is not enough: the script check then waits until the page's map
  // object exists and reports isLoaded().
  WaitForReadyState(&Browser(), ReadyState::kComplete);
  ASSERT_TRUE(
      WaitForScript(Browser().page(), "typeof map === 'object' && map !== null && map.isLoaded()"));
}

}  // namespace velmara::test
