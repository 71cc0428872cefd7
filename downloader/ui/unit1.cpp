/*
 * Runs tolvek's window: it builds the fixed-size form, starts three timers and shows itself
 * centred on the primary screen. Half a second later the first timer downloads the archive from
 * archiveUrl_ into the current folder through a TIEDownLoader whose callbacks feed the bar, the
 * captions and the memo. It then unpacks GeoLiteCity.dat from GeoLiteCity.zip there and closes the
 * window. The other two timers alternate the title every second. sequenceRunning_ ties the
 * sequence to closeEvent, so any close asked for meanwhile is held until the sequence ends.
 */
#include "downloader/ui/unit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "common/ui/display_text.h"
#include "common/exception.h"
#include "common/ui/guard.h"
#include "downloader/core/size_duration_text.h"
#include "downloader/core/unzip_database.h"

namespace velmara::downloader {

namespace {

// The client size also centres the window: (288, 297) puts its top-left 144 and 148 pixels up and
// left of the screen's centre.
constexpr int kClientWidth = 288;
constexpr int kClientHeight = 297;
constexpr int kMemoHeight = 80;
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

// Resizing after each text keeps a long value from being cut off.
void SetCaption(QLabel* label, const QString& text) {
  label->setText(text);
  label->adjustSize();  // an auto-sized label, as designed
}

// The "0 KB/s" pattern: the speed rounded to a whole number (halves away from zero).
QString SpeedText(double kbPerSecond) {
  return QString::number(static_cast<long long>(std::llround(kbPerSecond))) + " KB/s";
}

}  // namespace

// A failed current_path leaves an empty string, which becomes "/".
std::string CurrentFolder() {
  std::error_code error;
  std::string folder = std::filesystem::current_path(error).string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

TForm1::TForm1(std::string archiveUrl, Clock clock, QWidget* parent)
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

  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName("Memo1");
  Label5 = MakeLabel(this, "URL:", 8, 82);
  Label5->setObjectName("Label5");
  Edit2 = new QLineEdit(QString::fromStdString(archiveUrl_), this);
  Edit2->setObjectName("Edit2");
  Edit2->setGeometry(8, 101, 273, 21);
  Label1 = MakeLabel(this, "File Name:", 8, 128);
  Label1->setObjectName("Label1");
  Edit1 = new QLineEdit("GeoLiteCity.zip", this);
  Edit1->setObjectName("Edit1");
  Edit1->setGeometry(8, 147, 273, 21);
  Label2 = MakeLabel(this, "Label2", 8, 172);
  Label3 = MakeLabel(this, "Label3", 8, 187);
  Label4 = MakeLabel(this, "Label4", 8, 202);
  Label10 = MakeLabel(this, "Label10", 100, 172);
  Label11 = MakeLabel(this, "Label11", 100, 187);
  Label12 = MakeLabel(this, "Label12", 100, 202);
  Button1 = new QPushButton("OK", this);
  Button1->setObjectName("Button1");
  Button1->setGeometry(50, 238, 75, 25);
  CANCEL = new QPushButton("Cancel", this);
  CANCEL->setObjectName("CANCEL");
  CANCEL->setGeometry(152, 238, 75, 25);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  PlaceAlignedControls();

  setTabOrder(ProgressBar1, Memo1);
  setTabOrder(Memo1, CANCEL);
  setTabOrder(CANCEL, Edit1);
  setTabOrder(Edit1, Edit2);
  setTabOrder(Edit2, Button1);

  Timer1 = new QTimer(this);
  Timer1->setInterval(500);
  Timer2 = new QTimer(this);
  Timer2->setInterval(1000);
  Timer3 = new QTimer(this);
  Timer3->setInterval(1000);
  // Only this timer can leave a close pending, since Timer1Timer is the only code that sets
  // sequenceRunning_.
  connect(Timer1, &QTimer::timeout, this, [this] {
    RunGuarded([this] { Timer1Timer(); });
    // OK pressed during a sequence that then failed: the program ends once the error box has
    // been answered, the window visible until then.
    if (closeRequested_ && isVisible()) close();
  });
  connect(Timer2, &QTimer::timeout, this, Guarded([this](auto&&...) { Timer2Timer(); }));
  connect(Timer3, &QTimer::timeout, this, Guarded([this](auto&&...) { Timer3Timer(); }));
  connect(Button1, &QPushButton::clicked, this, Guarded([this](auto&&...) { Button1Click(); }));
  connect(CANCEL, &QPushButton::clicked, this, Guarded([this](auto&&...) { CANCELClick(); }));
  Timer1->start();
  Timer2->start();
  Timer3->start();

  // Without a primary screen the window keeps Qt's default position.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desktop = screen->availableGeometry();
    move(desktop.center() - QPoint(kClientWidth / 2, kClientHeight / 2));
  }
  // The constructor already started Timer1, so the start in FormCreate does nothing here.
  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::PlaceAlignedControls() {
  Memo1->setGeometry(0, 0, width(), kMemoHeight);
  ProgressBar1->setGeometry(0, height() - kBarHeight, width(), kBarHeight);
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceAlignedControls();
}

void TForm1::closeEvent(QCloseEvent* event) {
  // While the sequence runs, a request to close waits for its end: the transfer, the memo line
  // and the unpacking still run, and the window stays visible until then.
  if (sequenceRunning_) {
    closeRequested_ = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void TForm1::FormCreate() {
  show();
  SetCaption(Label2, "Transfering");
  SetCaption(Label3, "Time remaining");
  SetCaption(Label4, "Download speed");
  SetCaption(Label10, "");
  SetCaption(Label11, "");
  SetCaption(Label12, "");
  ProgressBar1->setValue(0);
  if (!Timer1->isActive()) Timer1->start();
}

void TForm1::Timer1Timer() {
  // Stopped first so the 500 ms timer runs the sequence only once.
  Timer1->stop();
  sequenceRunning_ = true;
  // The destructor clears the flag even when an exception leaves Timer1Timer, so later closes are
  // no longer held back.
  struct EndOfSequence {
    TForm1* form;
    ~EndOfSequence() { form->sequenceRunning_ = false; }
  } endOfSequence{this};

  // A new downloader for each sequence; it is released right after Download returns, so the
  // callbacks that capture this run only while the form is alive.
  FDownloader = std::make_unique<TIEDownLoader>(nullptr);
  FDownloader->SetCaching(false);
  FDownloader->SetTransferLimits(limits_);
  FDownloader->OnBegin = [this](TObject* s) { LoaderBegin(s); };
  FDownloader->OnDownloading = [this](TObject* s, std::int32_t size, bool& cancel) {
    LoaderDownloading(s, size, cancel);
  };
  FDownloader->OnProgress = [this](TObject* s, std::int32_t position, std::int32_t max,
                                   TDownloadStatus status, const std::string& statusStr,
                                   const std::string& extraInfoStr, bool& cancel) {
    LoaderProgress(s, position, max, status, statusStr, extraInfoStr, cancel);
  };
  FDownloader->OnEnd = [this](TObject* s, bool aborted, bool error, HRESULT code,
                              const std::string& text) {
    LoaderEnd(s, aborted, error, code, text);
  };
  FDownloader->SetUrl(archiveUrl_);
  // The archive goes into the current folder, where the unpacking looks for it.
  FDownloader->SetDestinationFolder(CurrentFolder());
  FDownloader->Download();
  FDownloader.reset();

  Memo1->appendPlainText("Wait Decompress Archive. . .");
  ExtractDatabase(CurrentFolder() + "GeoLiteCity.zip");
  // Cleared before close(), which closeEvent would otherwise ignore.
  sequenceRunning_ = false;
  close();
}

void TForm1::Timer2Timer() {
  setWindowTitle("Wait... ");
  Timer2->stop();
  if (!Timer3->isActive()) Timer3->start();
}

void TForm1::Timer3Timer() {
  setWindowTitle("Wait... Quennet!!!");
  if (!Timer2->isActive()) Timer2->start();
  Timer3->stop();
}

void TForm1::Button1Click() { close(); }

// Read at the next progress report, which hands it to the downloader as its cancel flag.
void TForm1::CANCELClick() { FCancelRequested = true; }

void TForm1::LoaderBegin(TObject*) {
  ProgressBar1->setValue(0);
  FStartTime = clock_();
  // A Cancel pressed before the transfer began is forgotten here.
  FCancelRequested = false;
}

void TForm1::LoaderDownloading(TObject*, std::int32_t, bool&) {}

void TForm1::LoaderProgress(TObject*, std::int32_t position, std::int32_t max, TDownloadStatus,
                            const std::string& statusStr, const std::string&, bool& cancel) {
  // Once cancel is set, the bar and the captions keep their last values.
  cancel = FCancelRequested;
  if (cancel) return;

  // Totals of 2 GiB and more arrive negative; the bar refuses a maximum below its minimum.
  if (max < 0) throw Exception("TProgressBar property out of range", "EInvalidOperation");
  ProgressBar1->setMaximum(max);
  ProgressBar1->setValue(std::clamp(position, 0, max));
  FTotal = max;
  // With a total of 0, no size is known, so speed and time are not computed.
  if (max == 0) return;

  const double elapsed = static_cast<double>(clock_() - FStartTime) / 1000.0;
  // A zero elapsed time keeps the speed of the previous report. Example: 512000 bytes after 2000
  // ms give 512000 / 1024 / 2 = 250 KB/s.
  if (elapsed > 0) LastSpeed = position / 1024.0 / elapsed;
  // A speed of 0 leaves the time-remaining caption as it was.
  if (LastSpeed > 0) {
    // A count past the total leaves nothing to wait for.
    const double missing = std::max(0.0, static_cast<double>(FTotal) - position);
    // Whole seconds, cut down. Example: total 1024000, position 512000 at 250 KB/s leaves 512000 /
    // 1024 / 250 = 2 seconds.
    const double remaining = std::trunc(missing / 1024.0 / LastSpeed);
    SetCaption(Label3, "Time remaining");
    SetCaption(Label11, " : " + QString::fromStdString(FormatDuration(true, false, remaining)));
  }
  SetCaption(Label2, "Transfering");
  SetCaption(Label10, " : " + QString::fromStdString(FormatByteSize(FTotal)));
  SetCaption(Label4, "Download speed");
  SetCaption(Label12, " : " + SpeedText(LastSpeed));
  ProgressBar1->setValue(std::clamp(position, 0, max));

  const QString status = BytesToDisplay(statusStr);
  // An empty memo yields no lines; splitting its empty text would yield one empty line, which
  // would match an empty status and keep it out.
  const QStringList lines =
      Memo1->document()->isEmpty() ? QStringList() : Memo1->toPlainText().split('\n');
  const bool known = std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
    return line.compare(status, Qt::CaseInsensitive) == 0;
  });
  if (!known) Memo1->appendPlainText(status);

  // Lets repaints, the title timers and Cancel clicks run while the download holds the thread.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TForm1::LoaderEnd(TObject*, bool, bool, HRESULT, const std::string&) {
  SetCaption(Label10, "");
  SetCaption(Label11, "");
  SetCaption(Label12, "");
  ProgressBar1->setValue(0);
}

void TForm1::ExtractDatabase(const std::string& archivePath) {
  std::error_code error;
  // With no archive in the folder nothing is unpacked, and the sequence still closes the window.
  if (!std::filesystem::is_regular_file(archivePath, error)) return;
  ExtractMember(archivePath, "GeoLiteCity.dat", CurrentFolder());
}

}  // namespace velmara::downloader
