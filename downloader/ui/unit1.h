// The window of tolvek: half a second after it appears it downloads the zipped city database,
// shows total size, time remaining and speed while it runs, unpacks "GeoLiteCity.dat" into the
// current folder and closes, which ends the program.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "downloader/core/archive_url.h"
#include "downloader/core/ie_download_file.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace velmara::downloader {

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // Milliseconds on a clock that only moves forward; tests give their own.
  using Clock = std::function<std::int64_t()>;

  explicit TForm1(std::string archiveUrl = ArchiveUrl(), Clock clock = {},
                  QWidget* parent = nullptr);
  ~TForm1() override;

  QPlainTextEdit* Memo1;
  QLabel* Label5;
  QLineEdit* Edit2;
  QLabel* Label1;
  QLineEdit* Edit1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label10;
  QLabel* Label11;
  QLabel* Label12;
  QPushButton* Button1;
  QPushButton* CANCEL;
  QProgressBar* ProgressBar1;
  QTimer* Timer1;
  QTimer* Timer2;
  QTimer* Timer3;

  void FormCreate();
  void Timer1Timer();
  void Timer2Timer();
  void Timer3Timer();
  void Button1Click();
  void CANCELClick();
  void LoaderBegin(TObject* Sender);
  void LoaderDownloading(TObject* Sender, std::int32_t size, bool& cancel);
  void LoaderProgress(TObject* Sender, std::int32_t position, std::int32_t max,
                      TDownloadStatus status, const std::string& statusStr,
                      const std::string& extraInfoStr, bool& cancel);
  void LoaderEnd(TObject* Sender, bool aborted, bool Error, HRESULT errorCode,
                 const std::string& ErrorStr);
  void ExtractDatabase(const std::string& archivePath);

  std::int64_t FStartTime = 0;  // clock reading when the binding began
  std::int32_t FTotal = 0;
  bool FCancelRequested = false;
  std::unique_ptr<TIEDownLoader> FDownloader;
  double LastSpeed = 0;  // KB per second, kept from one report to the next

  // Shortens the component's time limits (tests).
  void SetTransferLimits(const TransferLimits& limits) { limits_ = limits; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void PlaceAlignedControls();

  std::string archiveUrl_;
  Clock clock_;
  TransferLimits limits_;
  bool sequenceRunning_ = false;
  bool closeRequested_ = false;
};

// The current folder, ending in "/".
std::string CurrentFolder();

}  // namespace velmara::downloader
