#include "downloader/ui/download_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "common/atomic_file.h"
#include "common/exception.h"
#include "common/file_names.h"
#include "common/ui/display_text.h"
#include "common/ui/guard.h"
#include "common/ui/window_placement.h"
#include "downloader/core/size_duration_text.h"
#include "downloader/core/transfer_rate.h"
#include "downloader/core/unzip_database.h"

namespace velmara::downloader {

namespace {

constexpr int kClientWidth = 288;
constexpr int kClientHeight = 297;
constexpr int kStatusLogHeight = 80;
constexpr int kBarHeight = 25;

std::int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top) {
  auto* label = new QLabel(QString::fromLatin1(name), parent);
  label->setObjectName(QString::fromLatin1(name));
  label->move(left, top);
  label->adjustSize();
  return label;
}

// The label grows or shrinks to fit its new text, so a long value is never cut off.
void SetCaption(QLabel* label, const QString& text) {
  label->setText(text);
  label->adjustSize();
}

QTimer* MakeTimer(QWidget* parent, const char* name, int interval) {
  auto* timer = new QTimer(parent);
  timer->setObjectName(QString::fromLatin1(name));
  timer->setInterval(interval);
  return timer;
}

// What failed, for the status log and the error box.
std::string DownloadFailure(const DownloadComponent& downloader) {
  if (downloader.LastResult() == DownloadResult::kCancelled) return "Download cancelled";
  std::string text = downloader.FailureText();
  if (text.empty()) text = ResultText(downloader.LastResult());
  return "Download failed: " + text;
}

// Whether `archive` was written after `database` (or there is no database): only then may it
// replace the database once a download has failed, so an old archive never rolls a newer
// database back.
bool NewerThanDatabase(const std::string& archive, const std::string& database) {
  std::error_code error;
  if (!std::filesystem::exists(database, error)) return true;
  const auto archiveTime = std::filesystem::last_write_time(archive, error);
  if (error) return false;
  const auto databaseTime = std::filesystem::last_write_time(database, error);
  if (error) return false;
  return archiveTime > databaseTime;
}

std::string DatabaseUnchanged() { return std::string(kDatabaseFileName) + " was not changed"; }

}  // namespace

void ReportToStandardError(const std::string& message) {
  std::fprintf(stderr, "tolvek: %s\n", message.c_str());
  std::fflush(stderr);
}

std::string CurrentFolder() {
  std::error_code error;
  std::string folder = std::filesystem::current_path(error).string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

DownloadWindow::DownloadWindow(std::string archiveUrl, Clock clock, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowStaysOnTopHint),
      archiveUrl_(std::move(archiveUrl)),
      clock_(clock ? std::move(clock) : Clock(&SteadyMilliseconds)) {
  setObjectName("Form1");
  setWindowTitle("Quennet");
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  QFont font("MS Sans Serif");
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  setFont(font);
  resize(kClientWidth, kClientHeight);
  MakeControls();
  MakeTimers();
  ConnectControls();
  startTimer_->start();
  titleBlinkTimer_->start();
  titleRestoreTimer_->start();

  CentreOnPrimaryScreen(*this);
  ShowStartingTexts();
}

void DownloadWindow::MakeControls() {
  statusLog_ = new QPlainTextEdit(this);
  statusLog_->setObjectName("Memo1");
  urlLabel_ = MakeLabel(this, "URL:", 8, 82);
  urlLabel_->setObjectName("Label5");
  urlEdit_ = new QLineEdit(QString::fromStdString(archiveUrl_), this);
  urlEdit_->setObjectName("Edit2");
  urlEdit_->setGeometry(8, 101, 273, 21);
  fileNameLabel_ = MakeLabel(this, "File Name:", 8, 128);
  fileNameLabel_->setObjectName("Label1");
  fileNameEdit_ = new QLineEdit(QString::fromLatin1(kArchiveFileName), this);
  fileNameEdit_->setObjectName("Edit1");
  fileNameEdit_->setGeometry(8, 147, 273, 21);
  sizeCaption_ = MakeLabel(this, "Label2", 8, 172);
  remainingCaption_ = MakeLabel(this, "Label3", 8, 187);
  speedCaption_ = MakeLabel(this, "Label4", 8, 202);
  sizeValue_ = MakeLabel(this, "Label10", 100, 172);
  remainingValue_ = MakeLabel(this, "Label11", 100, 187);
  speedValue_ = MakeLabel(this, "Label12", 100, 202);
  okButton_ = new QPushButton("OK", this);
  okButton_->setObjectName("Button1");
  okButton_->setGeometry(50, 238, 75, 25);
  cancelButton_ = new QPushButton("Cancel", this);
  cancelButton_->setObjectName("CANCEL");
  cancelButton_->setGeometry(152, 238, 75, 25);
  progressBar_ = new QProgressBar(this);
  progressBar_->setObjectName("ProgressBar1");
  progressBar_->setRange(0, 100);
  progressBar_->setValue(0);
  progressBar_->setTextVisible(false);
  PlaceAlignedControls();

  setTabOrder(progressBar_, statusLog_);
  setTabOrder(statusLog_, cancelButton_);
  setTabOrder(cancelButton_, fileNameEdit_);
  setTabOrder(fileNameEdit_, urlEdit_);
  setTabOrder(urlEdit_, okButton_);
}

void DownloadWindow::MakeTimers() {
  startTimer_ = MakeTimer(this, "Timer1", 500);
  titleBlinkTimer_ = MakeTimer(this, "Timer2", 1000);
  titleRestoreTimer_ = MakeTimer(this, "Timer3", 1000);
}

void DownloadWindow::ConnectControls() {
  connect(startTimer_, &QTimer::timeout, this, [this] {
    RunGuarded([this] {
      try {
        RunDownloadSequence();
      } catch (...) {
        // Whoever started tolvek from a terminal or a script learns it too, not only the box.
        ReportToStandardError(MessageOf(std::current_exception()));
        throw;
      }
    });
    // OK pressed during a sequence that then failed: the program ends once the error box has
    // been answered, the window visible until then.
    if (closeRequested_ && isVisible()) close();
  });
  connect(titleBlinkTimer_, &QTimer::timeout, this,
          Guarded([this](auto&&...) { ShowWaitTitle(); }));
  connect(titleRestoreTimer_, &QTimer::timeout, this,
          Guarded([this](auto&&...) { ShowWaitProgramTitle(); }));
  connect(okButton_, &QPushButton::clicked, this, Guarded([this](auto&&...) { close(); }));
  connect(cancelButton_, &QPushButton::clicked, this,
          Guarded([this](auto&&...) { RequestCancel(); }));
}

DownloadWindow::~DownloadWindow() = default;

void DownloadWindow::PlaceAlignedControls() {
  statusLog_->setGeometry(0, 0, width(), kStatusLogHeight);
  progressBar_->setGeometry(0, height() - kBarHeight, width(), kBarHeight);
}

void DownloadWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceAlignedControls();
}

void DownloadWindow::closeEvent(QCloseEvent* event) {
  // While the sequence runs, a request to close waits for its end: the transfer, the status line
  // and the unpacking still run, and the window stays visible until then.
  if (sequenceRunning_) {
    closeRequested_ = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void DownloadWindow::ShowStartingTexts() {
  show();
  SetCaption(sizeCaption_, "Transfering");
  SetCaption(remainingCaption_, "Time remaining");
  SetCaption(speedCaption_, "Download speed");
  SetCaption(sizeValue_, "");
  SetCaption(remainingValue_, "");
  SetCaption(speedValue_, "");
  progressBar_->setValue(0);
  if (!startTimer_->isActive()) startTimer_->start();
}

void DownloadWindow::RunDownloadSequence() {
  startTimer_->stop();
  if (endRequested_) {
    close();
    return;
  }
  sequenceRunning_ = true;
  succeeded_ = false;
  struct EndOfSequence {
    DownloadWindow* window;
    ~EndOfSequence() { window->sequenceRunning_ = false; }
  } endOfSequence{this};

  const std::string folder = CurrentFolder();
  // What a killed run may have left: the fixed names of each staged file.
  AtomicFile::RemoveLeftover(folder + kArchiveFileName);
  AtomicFile::RemoveLeftover(folder + kDatabaseFileName);
  DownloadedArchive downloaded = DownloadArchive(folder);
  statusLog_->appendPlainText("Wait Decompress Archive. . .");
  if (downloaded.archive) {
    InstallDownloadedArchive(*downloaded.archive);
  } else {
    UnpackArchiveInFolder(folder, downloaded);
  }
}

DownloadWindow::DownloadedArchive DownloadWindow::DownloadArchive(const std::string& folder) {
  downloader_ = std::make_unique<DownloadComponent>();
  downloader_->SetTransferLimits(limits_);
  downloader_->SetObserver(this);
  downloader_->SetUrl(archiveUrl_);
  // The archive goes into the current folder, where the unpacking looks for it, but only once
  // the database inside has passed the check.
  downloader_->SetDestinationFolder(folder);
  downloader_->SetKeepDownloadedFile(true);
  DownloadedArchive downloaded;
  const bool complete = downloader_->Download();
  if (complete) {
    downloaded.archive = downloader_->TakeDownloadedFile();
  } else {
    downloaded.failure = DownloadFailure(*downloader_);
    downloaded.cancelled = downloader_->LastResult() == DownloadResult::kCancelled;
  }
  downloader_.reset();
  if (!downloaded.failure.empty()) statusLog_->appendPlainText(BytesToDisplay(downloaded.failure));
  return downloaded;
}

void DownloadWindow::InstallDownloadedArchive(AtomicFile& archive) {
  // A refused archive ends the sequence here: the error box says why, the window stays.
  try {
    InstallDownload(archive);
  } catch (const Exception& error) {
    statusLog_->appendPlainText(BytesToDisplay(error.message()));
    statusLog_->appendPlainText(BytesToDisplay(DatabaseUnchanged()));
    if (endRequested_) {
      // Stopped by an end signal: no box, the program is ending.
      ReportToStandardError(error.message());
      sequenceRunning_ = false;
      close();
      return;
    }
    throw DownloadError(error.message() + "\n" + DatabaseUnchanged());
  }
  succeeded_ = true;
  sequenceRunning_ = false;
  close();
}

void DownloadWindow::UnpackArchiveInFolder(const std::string& folder,
                                           const DownloadedArchive& downloaded) {
  // The download failed: an archive already here may still be unpacked, but only one that is
  // newer than the database, and not when the program is ending.
  const std::string archive = folder + kArchiveFileName;
  std::string outcome = DatabaseUnchanged();
  std::string refusal;  // why the archive here was not taken
  std::error_code error;
  if (!endRequested_ && std::filesystem::is_regular_file(archive, error)) {
    if (!NewerThanDatabase(archive, folder + kDatabaseFileName)) {
      outcome += std::string(": ") + kArchiveFileName + " is not newer";
    } else {
      try {
        ExtractDatabase(archive);
        outcome = std::string(kDatabaseFileName) + " was unpacked from the " + kArchiveFileName +
                  " already in the folder";
      } catch (const Exception& refused) {
        refusal = refused.message();
        statusLog_->appendPlainText(BytesToDisplay(refusal));
      }
    }
  }
  statusLog_->appendPlainText(BytesToDisplay(outcome));
  if (downloaded.cancelled && refusal.empty()) {
    // The user asked for the end: no box, but the exit status still says "not downloaded".
    ReportToStandardError(downloaded.failure);
    sequenceRunning_ = false;
    close();
    return;
  }
  if (!refusal.empty()) outcome = refusal + "\n" + outcome;
  throw DownloadError(downloaded.failure + "\n" + outcome);
}

void DownloadWindow::ShowWaitTitle() {
  setWindowTitle("Wait... ");
  titleBlinkTimer_->stop();
  if (!titleRestoreTimer_->isActive()) titleRestoreTimer_->start();
}

void DownloadWindow::ShowWaitProgramTitle() {
  setWindowTitle("Wait... Quennet!!!");
  if (!titleBlinkTimer_->isActive()) titleBlinkTimer_->start();
  titleRestoreTimer_->stop();
}

void DownloadWindow::RequestCancel() { cancelRequested_ = true; }

void DownloadWindow::RequestEnd() {
  endRequested_ = true;
  cancelRequested_ = true;
}

void DownloadWindow::KeepWindowLive() {
  const std::int64_t now = SteadyMilliseconds();
  if (now - lastEvents_ < 20) return;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  lastEvents_ = SteadyMilliseconds();
}

void DownloadWindow::TransferBegun() {
  progressBar_->setValue(0);
  startTime_ = clock_();
  // A press before the transfer began has no effect; an end signal has.
  cancelRequested_ = endRequested_;
}

TransferAnswer DownloadWindow::TransferProgress(DownloadStage stage, std::int32_t received,
                                                std::int32_t total, const std::string&) {
  return ShowProgress(received, total, StageText(stage));
}

TransferAnswer DownloadWindow::TransferWaiting() {
  KeepWindowLive();
  return cancelRequested_ ? TransferAnswer::kCancel : TransferAnswer::kContinue;
}

TransferAnswer DownloadWindow::ShowProgress(std::int32_t position, std::int32_t max,
                                            const std::string& statusText) {
  if (cancelRequested_) return TransferAnswer::kCancel;

  // Totals of 2 GiB and more arrive negative; the bar refuses a maximum below its minimum.
  if (max < 0) throw RangeError("TProgressBar property out of range");
  // A total of 0 (no size known yet) shows an empty bar: Qt's range of 0 to 0 would run its
  // "busy" animation instead.
  progressBar_->setMaximum(std::max(max, 1));
  progressBar_->setValue(BarPosition(position, max));
  total_ = max;
  if (max == 0) return TransferAnswer::kContinue;

  lastSpeed_ = AverageSpeed(position, clock_() - startTime_, lastSpeed_);
  if (const auto remaining = SecondsRemaining(total_, position, lastSpeed_)) {
    SetCaption(remainingCaption_, "Time remaining");
    SetCaption(remainingValue_,
               " : " + QString::fromStdString(FormatDuration(true, false, *remaining)));
  }
  SetCaption(sizeCaption_, "Transfering");
  SetCaption(sizeValue_, " : " + QString::fromStdString(FormatByteSize(total_)));
  SetCaption(speedCaption_, "Download speed");
  SetCaption(speedValue_, " : " + QString::fromStdString(SpeedText(lastSpeed_)));
  progressBar_->setValue(BarPosition(position, max));

  // Each status text once, in order of first arrival, compared without letter case.
  const QString status = BytesToDisplay(statusText);
  const QStringList lines =
      statusLog_->document()->isEmpty() ? QStringList() : statusLog_->toPlainText().split('\n');
  const bool known = std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
    return line.compare(status, Qt::CaseInsensitive) == 0;
  });
  if (!known) statusLog_->appendPlainText(status);

  QCoreApplication::processEvents(QEventLoop::AllEvents);
  lastEvents_ = SteadyMilliseconds();
  return TransferAnswer::kContinue;
}

void DownloadWindow::TransferEnded(DownloadResult, const std::string&) {
  SetCaption(sizeValue_, "");
  SetCaption(remainingValue_, "");
  SetCaption(speedValue_, "");
  progressBar_->setValue(0);
}

void DownloadWindow::ExtractDatabase(const std::string& archivePath) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(archivePath, error)) return;
  ExtractCityDatabase(archivePath, CurrentFolder(), limits_.maxBytes, [this] {
    KeepWindowLive();
    return !endRequested_;
  });
}

void DownloadWindow::InstallDownload(AtomicFile& archive) {
  const std::unique_ptr<AtomicFile> database = UnpackCityDatabase(
      archive.readPath(), CurrentFolder(), limits_.maxBytes,
      [this] {
        KeepWindowLive();
        return !endRequested_;
      },
      kArchiveFileName);
  // The archive first: a crash between the two renames leaves the new archive beside the old
  // database, which the next run replaces, never an old archive newer than the database.
  archive.Commit();
  database->Commit();
}

}  // namespace velmara::downloader

#include "moc_download_window.cpp"
