// The shared fixture of the window tests: orvane's main window, with its "Find IP" dialog, in a
// fresh current folder, created the way main() creates it, and the controls found by the names
// they carry as objectName(). Message boxes are recorded by the test's own MessageBoxRecorder.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QTreeView>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/ui/find_ip_dialog.h"
#include "main/ui/main_window.h"
#include "main/ui/map_view.h"
#include "main/ui/result_list_model.h"
#include "main/ui/whois_pane.h"
#include "mapservice/map_service.h"
#include "tests/support/find_control.h"
#include "tests/support/temp_folder.h"

namespace velmara::test {

// Writes a file; `executable` makes it runnable by its owner.
void WriteFile(const QString& path, const QByteArray& bytes, bool executable = false);

class MainWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A stand-in "GeoLiteCity.dat" in the current folder: enough for the check at the first
  // showing, not for a lookup.
  void WriteDatabaseStandIn();
  // The window as main() creates it (its creation loads the map page), not yet shown.
  void Create(MainWindowOptions options = {});
  // Created and shown with a stand-in database in the folder, so no question comes up; returns
  // once the window is on the screen.
  void CreateAndShow(MainWindowOptions options = {});
  // Destroys the window (and its dialog).
  void Destroy() { window_.reset(); }

  // The fixture's folder, which is the current folder during the test.
  std::filesystem::path folder() const { return folder_->path(); }
  QString InFolder(const QString& name) const;

  MainWindow& Window() { return *window_; }
  FindIpDialog& Dialog() { return window_->findIpDialog(); }
  QLineEdit& AddressEdit() { return *FindControl<QLineEdit>(&Dialog(), "Edit1"); }
  QPushButton& OkButton() { return *FindControl<QPushButton>(&Dialog(), "Button1"); }
  QTreeView& List() { return *FindControl<QTreeView>(window_.get(), "ListView1"); }
  QPlainTextEdit& Reply() { return *FindControl<QPlainTextEdit>(window_.get(), "Memo1"); }
  QComboBox& ServerBox() { return *FindControl<QComboBox>(window_.get(), "ComboBoxEx1"); }
  MapView& Browser() { return window_->mapView(); }

  // The user types the address into the dialog and presses OK.
  void PressOk(const std::string& address);

  // A result row with the caption (none: never set) and the cells; returns its index.
  int AddRow(const std::optional<std::string>& caption, const std::vector<std::string>& cells);
  int RowCount() { return window_->results().rowCount(); }
  // The row's caption, then its cells.
  std::vector<std::string> RowContents(int row);

  std::unique_ptr<MainWindow> window_;

 private:
  std::optional<WorkInTempFolder> folder_;
};

// The window on a real embedded map service, as orvane starts it: the service first (no online
// tiles: no network in tests), then the window, whose creation loads the map page from it.
// Skipped when the build names a map host of its own.
class ServedMainWindowFixture : public MainWindowFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The service on "GeoLiteCity.dat" in the test's folder, then the window created on it (not
  // yet shown).
  void StartServiceAndCreateWindow();
  // Until the page has loaded and its map is ready.
  void WaitForMap();

  std::unique_ptr<mapservice::MapService> service_;
};

}  // namespace velmara::test
