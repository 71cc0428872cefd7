// The window of tolvek: half a second after it appears it downloads the zipped city database,
// shows total size, time remaining and speed while it runs, unpacks "GeoLiteCity.dat" into the
// current folder and closes, which ends the program. It must never close while the download or
// the unpacking still runs. Its widgets are private; each keeps the control name it always had
// as objectName() (Memo1, Edit1, CANCEL, Timer1, ...), which is how tests find them.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "downloader/core/archive_url.h"
#include "downloader/core/download_component.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace velmara::downloader {

class DownloadWindow : public QWidget, public DownloadObserver {
  Q_OBJECT

 public:
  // Milliseconds on a clock that only moves forward; tests give their own.
  using Clock = std::function<std::int64_t()>;

  // Shows the window and starts its timers: the download sequence half a second later, and the
  // title blinking between "Wait... " and "Wait... Quennet!!!" every second.
  explicit DownloadWindow(std::string archiveUrl = ArchiveUrl(), Clock clock = {},
                          QWidget* parent = nullptr);
  ~DownloadWindow() override;

  // Downloads the archive, unpacks the database from it and closes the window. The archive stays
  // in an unnamed file until the database inside has passed the check; only then are both put in
  // place in the current folder, the archive first. An error ends the sequence where it stands
  // and leaves the window open. A failed download or a refused archive is such an error: the
  // status log and the error message say what failed (the message leaves the window's thread as
  // an Exception), and both files in the folder stay as they were. After a failed or cancelled
  // download the archive already in the folder is unpacked only when it is newer than the
  // database (or there is none). A cancel closes the window without an error. The window's
  // events run all along, every 50 ms at the least.
  void RunDownloadSequence();
  // The title's two steps, each run by its own timer.
  void ShowWaitTitle();
  void ShowWaitProgramTitle();
  // What the Cancel button does: the transfer is cancelled at its next report, or within 50 ms
  // while it waits for the network.
  void RequestCancel();
  // What an end signal does: cancels the transfer as Cancel does, stops an unpacking under way
  // (nothing is replaced then) and keeps a sequence from starting.
  void RequestEnd();

  // The progress display: total size, time remaining and speed from one report, and the status
  // text listed once. Answers "cancel" once Cancel was pressed during this transfer.
  TransferAnswer ShowProgress(std::int32_t position, std::int32_t max,
                              const std::string& statusText);

  // The download component's events.
  void TransferBegun() override;
  TransferAnswer TransferProgress(DownloadStage stage, std::int32_t received, std::int32_t total,
                                  const std::string& detail) override;
  void TransferEnded(DownloadResult result, const std::string& failure) override;
  TransferAnswer TransferWaiting() override;

  // Makes the component's limits smaller (tests); the size limit holds for the unpacking too.
  void SetTransferLimits(const TransferLimits& limits) { limits_ = limits; }

  // The last sequence downloaded the archive and put its database in place: tolvek's exit
  // status is 0 exactly then.
  bool succeeded() const { return succeeded_; }
  double lastSpeed() const { return lastSpeed_; }  // KB per second, as last shown
  std::int32_t total() const { return total_; }    // the total of the last progress report
  bool cancelRequested() const { return cancelRequested_; }
  // The component of the transfer under way; nullptr between transfers.
  const DownloadComponent* downloader() const { return downloader_.get(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // The archive a download brought, not yet in place; none when it failed (and why) or was
  // cancelled.
  struct DownloadedArchive {
    std::unique_ptr<AtomicFile> archive;
    std::string failure;
    bool cancelled = false;
  };

  void MakeControls();
  void MakeTimers();
  void ConnectControls();
  void ShowStartingTexts();
  void PlaceAlignedControls();
  // The steps of the download sequence: the download itself, then either its archive put in
  // place with its database, or, after a failed download, the archive already in the folder.
  DownloadedArchive DownloadArchive(const std::string& folder);
  void InstallDownloadedArchive(AtomicFile& archive);
  void UnpackArchiveInFolder(const std::string& folder, const DownloadedArchive& downloaded);
  // Lets the window's events run (repaints, timer ticks, button clicks), at most every 20 ms.
  void KeepWindowLive();
  // Unpacks the database from the archive in the folder and puts it in place.
  void ExtractDatabase(const std::string& archivePath);
  // Unpacks the database from the downloaded archive and puts both in place, the archive first.
  void InstallDownload(AtomicFile& archive);

  QPlainTextEdit* statusLog_;
  QLabel* urlLabel_;
  QLineEdit* urlEdit_;
  QLabel* fileNameLabel_;
  QLineEdit* fileNameEdit_;
  QLabel* sizeCaption_;
  QLabel* remainingCaption_;
  QLabel* speedCaption_;
  QLabel* sizeValue_;
  QLabel* remainingValue_;
  QLabel* speedValue_;
  QPushButton* okButton_;
  QPushButton* cancelButton_;
  QProgressBar* progressBar_;
  QTimer* startTimer_;
  QTimer* titleBlinkTimer_;    // shows "Wait... ", then hands over to the other one
  QTimer* titleRestoreTimer_;  // shows "Wait... Quennet!!!", then hands back

  std::string archiveUrl_;
  Clock clock_;
  TransferLimits limits_;
  std::int64_t startTime_ = 0;  // clock reading when the binding began
  std::int32_t total_ = 0;
  bool cancelRequested_ = false;
  bool endRequested_ = false;
  std::unique_ptr<DownloadComponent> downloader_;
  double lastSpeed_ = 0;  // KB per second, kept from one report to the next
  bool sequenceRunning_ = false;
  bool closeRequested_ = false;
  bool succeeded_ = false;
  std::int64_t lastEvents_ = 0;  // steady milliseconds when the events last ran
};

// The current folder, ending in "/".
std::string CurrentFolder();

// "tolvek: <message>" on standard error.
void ReportToStandardError(const std::string& message);

}  // namespace velmara::downloader
