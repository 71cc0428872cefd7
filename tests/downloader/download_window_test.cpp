#include "downloader/ui/download_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <clocale>
#include <filesystem>
#include <optional>

#include "common/exception.h"
#include "common/ui/guard.h"
#include "common/ui/message_box.h"
#include "tests/downloader/http_fixture.h"
#include "tests/downloader/zip_fixture.h"
#include "tests/support/city_db_writer.h"
#include "tests/support/expect_error.h"
#include "tests/support/message_box_recorder.h"
#include "tests/support/wait_for.h"

namespace velmara::downloader {
namespace {

using test::FilesIn;
using test::HttpAnswer;
using test::HttpFixtureServer;
using test::MessageBoxRecorder;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

// A widget or timer of the window, found by the control name it keeps as objectName().
template <class T>
T* Child(const DownloadWindow& window, const char* name) {
  T* child = window.findChild<T*>(QString::fromLatin1(name));
  if (child == nullptr) ADD_FAILURE() << "no " << name;
  return child;
}

// Runs the test in a fresh current folder, the way tolvek runs in the main program's folder.
class Tolvek : public ::testing::Test {
 protected:
  Tolvek() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder_.path());
    SetApplicationTitle("Quennet");
  }
  ~Tolvek() override { std::filesystem::current_path(previous_); }

  // A window whose timers wait for the test, with a clock the test moves.
  std::unique_ptr<DownloadWindow> MakeWindow(const std::string& url) {
    auto form = std::make_unique<DownloadWindow>(url, [this] { return now_; });
    Child<QTimer>(*form, "Timer1")->stop();
    Child<QTimer>(*form, "Timer2")->stop();
    Child<QTimer>(*form, "Timer3")->stop();
    // Small limits: 1 KiB/s over 1 s at the least, 1 MiB at the most.
    form->SetTransferLimits({std::chrono::seconds(30), std::chrono::seconds(1), 1024, 1 << 20});
    return form;
  }
  std::unique_ptr<DownloadWindow> MakeWindow() {
    return MakeWindow("http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) +
                      "/GeoLiteCity.zip");
  }

  static QStringList MemoLines(const DownloadWindow& form) {
    return Child<QPlainTextEdit>(form, "Memo1")->document()->isEmpty()
               ? QStringList()
               : Child<QPlainTextEdit>(form, "Memo1")->toPlainText().split('\n');
  }

  const std::string& folder() const { return folder_.path(); }

  std::int64_t now_ = 1000;

 private:
  TempFolder folder_;
  std::filesystem::path previous_;
};

// A city database of a few hundred KB, so that a transfer takes several reports.
const std::string kDatabase = [] {
  std::vector<test::CityEntry> entries = test::SampleCityEntries();
  for (int i = 0; i < 6000; ++i)
    entries.push_back({"10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".0/24",
                       "DE", "05", "Town " + std::to_string(i * 7919), std::to_string(10000 + i),
                       47.0 + i % 700 / 100.0, 6.0 + i % 900 / 100.0});
  return test::BuildCityDatabaseString(entries);
}();
// Another one, to tell which of two databases is in place.
const std::string kOldDatabase = test::BuildCityDatabaseString(test::SampleCityEntries());

HttpAnswer ServeZip(std::string zip) {
  HttpAnswer a;
  a.headers = {"Content-Type: application/zip"};
  a.body = std::move(zip);
  a.chunk = 16384;
  a.pause = std::chrono::milliseconds(5);
  return a;
}

TEST_F(Tolvek, StartsWithItsControlsInPlace) {
  DownloadWindow form("http://127.0.0.1:1/GeoLiteCity.zip");
  Child<QTimer>(form, "Timer1")->stop();
  EXPECT_EQ(form.windowTitle(), "Quennet");
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(form.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(form.windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_EQ(form.size(), QSize(288, 297));
  EXPECT_EQ(Child<QPlainTextEdit>(form, "Memo1")->geometry(), QRect(0, 0, 288, 80));
  EXPECT_EQ(Child<QProgressBar>(form, "ProgressBar1")->geometry(), QRect(0, 272, 288, 25));
  EXPECT_EQ(Child<QLineEdit>(form, "Edit2")->geometry(), QRect(8, 101, 273, 21));
  EXPECT_EQ(Child<QLineEdit>(form, "Edit1")->geometry(), QRect(8, 147, 273, 21));
  EXPECT_EQ(Child<QPushButton>(form, "Button1")->geometry(), QRect(50, 238, 75, 25));
  EXPECT_EQ(Child<QPushButton>(form, "CANCEL")->geometry(), QRect(152, 238, 75, 25));
  EXPECT_EQ(Child<QLineEdit>(form, "Edit1")->text(), "GeoLiteCity.zip");
  EXPECT_EQ(Child<QLineEdit>(form, "Edit2")->text(), "http://127.0.0.1:1/GeoLiteCity.zip");
  EXPECT_EQ(Child<QPushButton>(form, "Button1")->text(), "OK");
  EXPECT_EQ(Child<QPushButton>(form, "CANCEL")->text(), "Cancel");
  const std::pair<QLabel*, const char*> labels[] = {
      {Child<QLabel>(form, "Label5"), "URL:"},
      {Child<QLabel>(form, "Label1"), "File Name:"},
      {Child<QLabel>(form, "Label2"), "Transfering"},
      {Child<QLabel>(form, "Label3"), "Time remaining"},
      {Child<QLabel>(form, "Label4"), "Download speed"},
      {Child<QLabel>(form, "Label10"), ""},
      {Child<QLabel>(form, "Label11"), ""},
      {Child<QLabel>(form, "Label12"), ""},
  };
  for (const auto& [label, text] : labels) EXPECT_EQ(label->text(), text);
  EXPECT_EQ(Child<QLabel>(form, "Label2")->pos(), QPoint(8, 172));
  EXPECT_EQ(Child<QLabel>(form, "Label11")->pos(), QPoint(100, 187));
  EXPECT_EQ(Child<QLabel>(form, "Label12")->pos(), QPoint(100, 202));
  EXPECT_EQ(Child<QProgressBar>(form, "ProgressBar1")->value(), 0);
  EXPECT_EQ(Child<QTimer>(form, "Timer2")->interval(), 1000);
  EXPECT_EQ(Child<QTimer>(form, "Timer3")->interval(), 1000);
  EXPECT_TRUE(Child<QTimer>(form, "Timer2")->isActive() &&
              Child<QTimer>(form, "Timer3")->isActive());
  EXPECT_EQ(Child<QTimer>(form, "Timer1")->interval(), 500);
  // Stretching the window keeps the status log on top and the bar at the bottom, full width.
  form.resize(400, 350);
  EXPECT_EQ(Child<QPlainTextEdit>(form, "Memo1")->geometry(), QRect(0, 0, 400, 80));
  EXPECT_EQ(Child<QProgressBar>(form, "ProgressBar1")->geometry(), QRect(0, 325, 400, 25));
}

TEST_F(Tolvek, CaptionAlternatesBetweenTheTwoTimers) {
  auto form = MakeWindow();
  Child<QTimer>(*form, "Timer2")->start();
  Child<QTimer>(*form, "Timer3")->start();
  form->ShowWaitTitle();
  EXPECT_EQ(form->windowTitle(), "Wait... ");
  EXPECT_FALSE(Child<QTimer>(*form, "Timer2")->isActive());
  EXPECT_TRUE(Child<QTimer>(*form, "Timer3")->isActive());
  form->ShowWaitProgramTitle();
  EXPECT_EQ(form->windowTitle(), "Wait... Quennet!!!");
  EXPECT_TRUE(Child<QTimer>(*form, "Timer2")->isActive());
  EXPECT_FALSE(Child<QTimer>(*form, "Timer3")->isActive());
  form->ShowWaitTitle();
  EXPECT_EQ(form->windowTitle(), "Wait... ");
}

TEST_F(Tolvek, ProgressShowsSizeTimeRemainingAndSpeed) {
  auto form = MakeWindow();
  form->TransferBegun();
  now_ += 2500;
  bool cancel = false;
  cancel = form->ShowProgress(102400, 31457280, "Downloading data") == TransferAnswer::kCancel;
  EXPECT_FALSE(cancel);
  EXPECT_DOUBLE_EQ(form->lastSpeed(), 40.0);
  EXPECT_EQ(form->total(), 31457280);
  EXPECT_EQ(Child<QLabel>(*form, "Label10")->text(), " : 30.00 MB");
  EXPECT_EQ(Child<QLabel>(*form, "Label11")->text(), " : 12 Minutes, 45 Seconds.");
  EXPECT_EQ(Child<QLabel>(*form, "Label12")->text(), " : 40 KB/s");
  EXPECT_EQ(Child<QLabel>(*form, "Label2")->text(), "Transfering");
  EXPECT_EQ(Child<QProgressBar>(*form, "ProgressBar1")->maximum(), 31457280);
  EXPECT_EQ(Child<QProgressBar>(*form, "ProgressBar1")->value(), 102400);
  EXPECT_EQ(MemoLines(*form), QStringList{"Downloading data"});

  // Each status text once, in order of first arrival, compared without letter case.
  cancel = form->ShowProgress(204800, 31457280, "DOWNLOADING data") == TransferAnswer::kCancel;
  cancel = form->ShowProgress(204800, 31457280, "End download data") == TransferAnswer::kCancel;
  EXPECT_EQ(MemoLines(*form), (QStringList{"Downloading data", "End download data"}));

  // The end clears the values and empties the bar.
  form->TransferEnded(DownloadResult::kSuccess, "");
  EXPECT_EQ(Child<QLabel>(*form, "Label10")->text(), "");
  EXPECT_EQ(Child<QLabel>(*form, "Label11")->text(), "");
  EXPECT_EQ(Child<QLabel>(*form, "Label12")->text(), "");
  EXPECT_EQ(Child<QProgressBar>(*form, "ProgressBar1")->value(), 0);
}

TEST_F(Tolvek, SpeedIsRoundedToWholeKilobytes) {
  const struct {
    std::int32_t received;  // in one second
    const char* speed;
  } cases[] = {
      {41574, " : 41 KB/s"},  // 40.6 KB/s
      {41370, " : 40 KB/s"},  // 40.4 KB/s
      {512, " : 1 KB/s"},     // a half rounds up
      {511, " : 0 KB/s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    auto form = MakeWindow();
    form->TransferBegun();
    now_ += 1000;
    form->ShowProgress(c.received, 31457280, "Downloading data");
    EXPECT_EQ(Child<QLabel>(*form, "Label12")->text(), c.speed);
  }
}

TEST_F(Tolvek, SizesUseTheLocalesDecimalSeparator) {
  // The program takes its locale from the environment at start; here, one with a decimal comma.
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "no de_DE.UTF-8 locale";
  auto form = MakeWindow();
  form->TransferBegun();
  now_ += 2500;
  form->ShowProgress(102400, 31457280, "Downloading data");
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(Child<QLabel>(*form, "Label10")->text(), " : 30,00 MB");
  EXPECT_EQ(Child<QLabel>(*form, "Label12")->text(), " : 40 KB/s");
}

TEST_F(Tolvek, ATimerRestartsItsSecondOnlyWhenSwitchedFromOffToOn) {
  auto form = MakeWindow();
  QTimer* blink = Child<QTimer>(*form, "Timer2");
  QTimer* restore = Child<QTimer>(*form, "Timer3");
  blink->start();
  restore->start();
  // Part of the second has passed, so a restart would show.
  ASSERT_TRUE(QTest::qWaitFor([&] { return restore->remainingTime() <= 800; }, 10000));
  int left = restore->remainingTime();
  form->ShowWaitTitle();  // Timer3 runs already: it keeps its time
  EXPECT_TRUE(restore->isActive());
  EXPECT_LE(restore->remainingTime(), left);
  EXPECT_FALSE(blink->isActive());

  form->ShowWaitProgramTitle();  // Timer2 was off: a whole second from now
  EXPECT_TRUE(blink->isActive());
  EXPECT_GT(blink->remainingTime(), left);
  EXPECT_FALSE(restore->isActive());

  restore->start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return blink->remainingTime() <= 800; }, 10000));
  left = blink->remainingTime();
  form->ShowWaitProgramTitle();  // Timer2 runs already: it keeps its time
  EXPECT_TRUE(blink->isActive());
  EXPECT_LE(blink->remainingTime(), left);
  EXPECT_FALSE(restore->isActive());
}

TEST_F(Tolvek, OpensInTheCentreOfTheDesktop) {
  // Even with an owner in the desktop's corner, the window takes the desktop's centre.
  QWidget owner;
  owner.setGeometry(0, 0, 60, 60);
  owner.show();
  DownloadWindow form("http://127.0.0.1:1/GeoLiteCity.zip", {}, &owner);
  Child<QTimer>(form, "Timer1")->stop();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, test::kQtWaitMs));
  const QRect desk = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE((form.geometry().center() - desk.center()).manhattanLength(), 4)
      << form.geometry().x() << "," << form.geometry().y();
}

TEST_F(Tolvek, ATotalOfZeroOnlyMovesTheBar) {
  auto form = MakeWindow();
  form->TransferBegun();
  form->ShowProgress(100, 1000,
                     "Begin download data");  // nothing elapsed yet: no speed, no time remaining
  EXPECT_EQ(Child<QLabel>(*form, "Label11")->text(), "");
  EXPECT_EQ(Child<QLabel>(*form, "Label12")->text(), " : 0 KB/s");
  EXPECT_EQ(Child<QLabel>(*form, "Label10")->text(), " : 1000 Bytes");
  now_ += 1000;
  form->ShowProgress(5000, 0, "Connecting");
  EXPECT_EQ(form->total(), 0);
  EXPECT_EQ(Child<QProgressBar>(*form, "ProgressBar1")->value(), 0);
  EXPECT_EQ(Child<QLabel>(*form, "Label10")->text(), " : 1000 Bytes");
  EXPECT_EQ(Child<QLabel>(*form, "Label12")->text(), " : 0 KB/s");
  EXPECT_DOUBLE_EQ(form->lastSpeed(), 0.0);
  EXPECT_EQ(MemoLines(*form), QStringList{"Begin download data"});
}

// With no total known (every status before the data, and after a failure) the bar is empty, as
// it always was: it never runs the "busy" animation a range of 0 to 0 would give it.
TEST_F(Tolvek, ATotalOfZeroShowsAnEmptyBar) {
  auto form = MakeWindow();
  QProgressBar* bar = Child<QProgressBar>(*form, "ProgressBar1");
  // The bar as the window opens: empty.
  const QImage expected = bar->grab().toImage();
  form->TransferBegun();
  for (const char* status : {"Finding resource", "Connecting", "Sending request"}) {
    SCOPED_TRACE(status);
    // The bar takes the status at once, and grab() paints it as it stands: nothing to wait for.
    form->ShowProgress(0, 0, status);
    EXPECT_TRUE(bar->grab().toImage() == expected);
  }
  form->TransferEnded(DownloadResult::kCannotConnect, "refused");
  EXPECT_TRUE(bar->grab().toImage() == expected);
}

TEST_F(Tolvek, CancelAnswersTheNextProgressReport) {
  auto form = MakeWindow();
  form->RequestCancel();
  form->TransferBegun();  // a new binding clears an earlier press
  EXPECT_FALSE(form->cancelRequested());
  form->RequestCancel();
  bool cancel = false;
  cancel = form->ShowProgress(10, 100, "Downloading data") == TransferAnswer::kCancel;
  EXPECT_TRUE(cancel);
  EXPECT_TRUE(MemoLines(*form).isEmpty());
  EXPECT_EQ(form->total(), 0);
}

TEST_F(Tolvek, ATotalOfTwoGibibytesIsRefusedByTheBar) {
  auto form = MakeWindow();
  form->TransferBegun();
  EXPECT_ERROR(form->ShowProgress(10, -1294967296, "Downloading data"), std::exception,
               "TProgressBar property out of range");
}

TEST_F(Tolvek, DownloadsUnpacksReplacesTheOldDatabaseAndCloses) {
  HttpFixtureServer server(ServeZip(test::MakeZip(
      {{"readme.txt", "about"}, {"GeoLiteCity_20240101/GeoLiteCity.dat", kDatabase}})));
  WriteFile(folder() + "GeoLiteCity.dat", "old database");
  auto form = MakeWindow(server.Url("/GeoLiteCity.zip"));
  // What the user types into the two edits changes nothing.
  Child<QLineEdit>(*form, "Edit1")->setText("other.zip");
  Child<QLineEdit>(*form, "Edit2")->setText("http://127.0.0.1:1/other.zip");
  EXPECT_TRUE(RunGuarded([&] { form->RunDownloadSequence(); }));
  EXPECT_FALSE(Child<QTimer>(*form, "Timer1")->isActive());
  EXPECT_TRUE(ReadFile(folder() + "GeoLiteCity.dat") == kDatabase);
  EXPECT_EQ(FilesIn(folder()), (std::vector<std::string>{"GeoLiteCity.dat", "GeoLiteCity.zip"}));
  EXPECT_EQ(MemoLines(*form), (QStringList{"Begin download data", "Downloading data",
                                           "End download data", "Wait Decompress Archive. . ."}));
  EXPECT_EQ(Child<QLabel>(*form, "Label10")->text(), "");
  EXPECT_EQ(Child<QLabel>(*form, "Label12")->text(), "");
  EXPECT_EQ(Child<QProgressBar>(*form, "ProgressBar1")->value(), 0);
  EXPECT_EQ(form->downloader(), nullptr);
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(form->succeeded());
  EXPECT_TRUE(server.received().find("Cache-Control: no-cache") != std::string::npos);
}

TEST_F(Tolvek, ADamagedArchiveShowsTheErrorAndKeepsTheOldDatabase) {
  const std::string zip = test::MakeZip({{"GeoLiteCity.dat", kDatabase, false}});
  HttpFixtureServer server(ServeZip(test::DamageMember(zip, "GeoLiteCity.dat")));
  WriteFile(folder() + "GeoLiteCity.dat", "old database");
  WriteFile(folder() + "GeoLiteCity.zip", "old archive");
  auto form = MakeWindow(server.Url("/GeoLiteCity.zip"));
  MessageBoxRecorder boxes;
  EXPECT_FALSE(RunGuarded([&] { form->RunDownloadSequence(); }));
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].caption, "Quennet");
  EXPECT_EQ(boxes.boxes()[0].icon, MessageIcon::Error);
  EXPECT_TRUE(boxes.boxes()[0].text.startsWith("Damaged archive: "))
      << boxes.boxes()[0].text.toStdString();
  EXPECT_TRUE(boxes.boxes()[0].text.endsWith("."));
  EXPECT_EQ(ReadFile(folder() + "GeoLiteCity.dat"), "old database");
  // The refused archive never took the old one's place.
  EXPECT_EQ(ReadFile(folder() + "GeoLiteCity.zip"), "old archive");
  EXPECT_EQ(FilesIn(folder()), (std::vector<std::string>{"GeoLiteCity.dat", "GeoLiteCity.zip"}));
  EXPECT_TRUE(form->isVisible());  // the rest of the sequence is skipped
  EXPECT_FALSE(Child<QTimer>(*form, "Timer1")->isActive());
}

TEST_F(Tolvek, CancelDuringTheTransferLeavesTheOldDatabaseAndCloses) {
  HttpFixtureServer server(ServeZip(test::MakeZip({{"GeoLiteCity.dat", kDatabase, false}})));
  WriteFile(folder() + "GeoLiteCity.dat", "old database");
  auto form = MakeWindow(server.Url("/GeoLiteCity.zip"));
  // Pressed while the first report lets the pending messages run.
  QTimer::singleShot(0, Child<QPushButton>(*form, "CANCEL"),
                     [&] { Child<QPushButton>(*form, "CANCEL")->click(); });
  EXPECT_TRUE(RunGuarded([&] { form->RunDownloadSequence(); }));
  EXPECT_EQ(ReadFile(folder() + "GeoLiteCity.dat"), "old database");
  EXPECT_EQ(FilesIn(folder()), std::vector<std::string>{"GeoLiteCity.dat"});
  // The cancel is no error (no box), but it is said, and it is no success either.
  const QStringList lines = MemoLines(*form);
  ASSERT_GE(lines.size(), 3);
  EXPECT_EQ(lines.mid(lines.size() - 3),
            (QStringList{"Download cancelled", "Wait Decompress Archive. . .",
                         "GeoLiteCity.dat was not changed"}));
  EXPECT_FALSE(MemoLines(*form).contains("End download data"));
  EXPECT_FALSE(form->isVisible());
  EXPECT_FALSE(form->succeeded());
}

TEST_F(Tolvek, OkDuringTheTransferEndsTheProgramOnlyAfterTheUnpacking) {
  HttpFixtureServer server(ServeZip(test::MakeZip({{"GeoLiteCity.dat", kDatabase}})));
  auto form = MakeWindow(server.Url("/GeoLiteCity.zip"));
  bool visibleAfterOk = false;
  QTimer::singleShot(0, Child<QPushButton>(*form, "Button1"), [&] {
    Child<QPushButton>(*form, "Button1")->click();
    visibleAfterOk = form->isVisible();
  });
  EXPECT_TRUE(RunGuarded([&] { form->RunDownloadSequence(); }));
  EXPECT_TRUE(visibleAfterOk);
  EXPECT_TRUE(ReadFile(folder() + "GeoLiteCity.dat") == kDatabase);
  EXPECT_FALSE(form->isVisible());
}

TEST_F(Tolvek, OkDuringASequenceThatFailsEndsTheProgramOnlyAfterTheErrorBox) {
  const std::string zip = test::MakeZip({{"GeoLiteCity.dat", kDatabase, false}});
  HttpFixtureServer server(ServeZip(test::DamageMember(zip, "GeoLiteCity.dat")));
  WriteFile(folder() + "GeoLiteCity.dat", "old database");
  auto form = MakeWindow(server.Url("/GeoLiteCity.zip"));
  MessageBoxRecorder recorder;  // puts the unexpected-box guard back afterwards
  int boxes = 0;
  bool visibleWhileBoxShown = false;
  bool okClicked = false;
  // A real error box runs a modal loop: what is pending runs while it is shown, here the click
  // on OK (unless the transfer's own turns of the event loop have run it already).
  SetMessageBoxHandler([&](const MessageRequest&) {
    ++boxes;
    EXPECT_TRUE(QTest::qWaitFor([&] { return okClicked; }, test::kQtWaitMs));
    visibleWhileBoxShown = form->isVisible();
    return MessageAnswer::Ok;
  });
  QTimer::singleShot(0, Child<QPushButton>(*form, "Button1"), [&] {
    Child<QPushButton>(*form, "Button1")->click();
    okClicked = true;
  });
  // The tick as the timer delivers it.
  ASSERT_TRUE(
      QMetaObject::invokeMethod(Child<QTimer>(*form, "Timer1"), "timeout", Qt::DirectConnection));
  EXPECT_EQ(boxes, 1);
  EXPECT_TRUE(visibleWhileBoxShown);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(ReadFile(folder() + "GeoLiteCity.dat"), "old database");
}

// A Content-Length beyond the 1 GiB limit fails with the limit's message before the bar hears of
// it (a total of 2 GiB and more would break the bar).
TEST_F(Tolvek, AnOversizedTotalFailsWithTheLimitsMessage) {
  HttpAnswer huge = ServeZip(std::string(50000, 'x'));
  huge.announcedLength = 3000000000LL;
  HttpFixtureServer server(huge);
  auto form = MakeWindow(server.Url("/GeoLiteCity.zip"));
  form->SetTransferLimits({std::chrono::seconds(30), std::chrono::seconds(1), 1024, 1ull << 30});
  MessageBoxRecorder boxes;
  EXPECT_FALSE(RunGuarded([&] { form->RunDownloadSequence(); }));
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text,
            "Download failed: The archive is larger than 1 GiB\nGeoLiteCity.dat was not changed.");
  EXPECT_TRUE(FilesIn(folder()).empty());
  EXPECT_TRUE(form->isVisible());
}

// Every way a download can fail is reported: a line in the status log, the error box (the window
// stays open until OK), no success; the database and the folder are as they were.
TEST_F(Tolvek, FailedDownloadsAreReportedAndKeepTheDatabase) {
  HttpAnswer notFound;
  notFound.status = 404;
  notFound.reason = "Not Found";
  notFound.body = "<html>no such file</html>";
  HttpAnswer serverError = notFound;
  serverError.status = 500;
  serverError.reason = "Internal Server Error";
  HttpAnswer reset = ServeZip(test::MakeZip({{"GeoLiteCity.dat", kDatabase, false}}));
  reset.cutAfter = 1000;
  reset.reset = true;
  HttpAnswer truncated = ServeZip(test::MakeZip({{"GeoLiteCity.dat", kDatabase, false}}));
  truncated.cutAfter = 1000;
  HttpAnswer endless;
  endless.body = std::string(65536, 'z');
  endless.announcedLength = -2;
  endless.endless = true;
  HttpAnswer tooLong = ServeZip(std::string(100, 'z'));
  tooLong.announcedLength = (1 << 20) + 1;
  HttpAnswer trickle = ServeZip(std::string(100000, 'z'));
  trickle.chunk = 16;
  trickle.pause = std::chrono::milliseconds(100);
  struct Case {
    const char* what;
    std::optional<HttpAnswer> answer;  // none: nothing listens
    std::string failure;               // the start of the status line and of the box
  };
  const Case cases[] = {
      {"404", notFound, "Download failed: The server answered 404 Not Found"},
      {"500", serverError, "Download failed: The server answered 500 Internal Server Error"},
      {"reset", reset, "Download failed: Recv failure: Connection reset by peer"},
      {"truncated", truncated, "Download failed: transfer closed with "},
      {"refused", std::nullopt, "Download failed: Failed to connect to 127.0.0.1 port "},
      {"endless", endless, "Download failed: The archive is larger than 1048576 bytes"},
      {"announced too long", tooLong, "Download failed: The archive is larger than 1048576 bytes"},
      {"trickle", trickle, "Download failed: Operation too slow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<HttpFixtureServer> server;
    if (c.answer) server.emplace(*c.answer);
    WriteFile(folder() + "GeoLiteCity.dat", kOldDatabase);
    auto form = server ? MakeWindow(server->Url("/GeoLiteCity.zip")) : MakeWindow();
    MessageBoxRecorder boxes;
    EXPECT_FALSE(RunGuarded([&] { form->RunDownloadSequence(); }));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    const std::string box = boxes.boxes()[0].text.toStdString();
    EXPECT_TRUE(box.starts_with(c.failure)) << box;
    EXPECT_TRUE(box.ends_with("\nGeoLiteCity.dat was not changed.")) << box;
    EXPECT_EQ(boxes.boxes()[0].icon, MessageIcon::Error);
    const QStringList lines = MemoLines(*form);
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[lines.size() - 3].startsWith(QString::fromStdString(c.failure)));
    EXPECT_EQ(lines.mid(lines.size() - 2),
              (QStringList{"Wait Decompress Archive. . .", "GeoLiteCity.dat was not changed"}));
    EXPECT_TRUE(ReadFile(folder() + "GeoLiteCity.dat") == kOldDatabase);
    EXPECT_EQ(FilesIn(folder()), std::vector<std::string>{"GeoLiteCity.dat"});
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->succeeded());
  }
}

// Archives that arrive whole but hold no city database: refused with the reason, the sequence
// ends in the error box, and the archive and the database in the folder stay byte for byte: the
// downloaded archive never took the old one's place.
TEST_F(Tolvek, ArchivesWithoutACityDatabaseAreRefused) {
  const std::string oldArchive = test::MakeZip({{"GeoLiteCity.dat", kOldDatabase}});
  struct Case {
    std::string what;
    HttpAnswer answer;
    std::string reason;
  };
  HttpAnswer htmlPage = ServeZip("<!DOCTYPE html><html><body>Sign in</body></html>");
  htmlPage.headers = {"Content-Type: text/html"};
  HttpAnswer noContent;
  noContent.status = 204;
  noContent.reason = "No Content";
  std::vector<Case> cases = {
      {"an HTML page instead of the archive", htmlPage,
       "Cannot open archive \"GeoLiteCity.zip\": Not a zip archive"},
      {"a 204 reply", noContent, "Cannot open archive \"GeoLiteCity.zip\": Not a zip archive"},
  };
  // The window's size limit is 1 MiB.
  for (const test::RefusedArchive& archive : test::ArchivesWithoutACityDatabase(1 << 20, kDatabase))
    cases.push_back({archive.what, ServeZip(test::MakeZip(archive.members)), archive.reason});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpFixtureServer server(c.answer);
    WriteFile(folder() + "GeoLiteCity.dat", kOldDatabase);
    WriteFile(folder() + "GeoLiteCity.zip", oldArchive);
    auto form = MakeWindow(server.Url("/GeoLiteCity.zip"));
    MessageBoxRecorder boxes;
    EXPECT_FALSE(RunGuarded([&] { form->RunDownloadSequence(); }));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text.toStdString(), c.reason + "\nGeoLiteCity.dat was not changed.");
    EXPECT_EQ(MemoLines(*form).mid(MemoLines(*form).size() - 3),
              (QStringList{"Wait Decompress Archive. . .", QString::fromStdString(c.reason),
                           "GeoLiteCity.dat was not changed"}));
    EXPECT_TRUE(ReadFile(folder() + "GeoLiteCity.dat") == kOldDatabase);
    EXPECT_TRUE(ReadFile(folder() + "GeoLiteCity.zip") == oldArchive);
    EXPECT_EQ(FilesIn(folder()), (std::vector<std::string>{"GeoLiteCity.dat", "GeoLiteCity.zip"}));
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->succeeded());
  }
}

// After a failed download the archive already in the folder replaces the database only when it
// is newer (or there is no database): an old archive never rolls a newer database back.
TEST_F(Tolvek, AfterAFailedDownloadOnlyANewerArchiveIsUnpacked) {
  using std::filesystem::last_write_time;
  struct Case {
    const char* what;
    bool database;
    int archiveAgeSeconds;  // relative to the database
    std::string outcome;
    std::string inPlace;
  };
  const Case cases[] = {
      {"older archive", true, -3600,
       "GeoLiteCity.dat was not changed: GeoLiteCity.zip is not newer", kOldDatabase},
      {"same time", true, 0, "GeoLiteCity.dat was not changed: GeoLiteCity.zip is not newer",
       kOldDatabase},
      {"newer archive", true, 3600,
       "GeoLiteCity.dat was unpacked from the GeoLiteCity.zip already in the folder", kDatabase},
      {"no database", false, 0,
       "GeoLiteCity.dat was unpacked from the GeoLiteCity.zip already in the folder", kDatabase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(folder() + "GeoLiteCity.dat");
    WriteFile(folder() + "GeoLiteCity.zip", test::MakeZip({{"GeoLiteCity.dat", kDatabase}}));
    if (c.database) {
      WriteFile(folder() + "GeoLiteCity.dat", kOldDatabase);
      last_write_time(folder() + "GeoLiteCity.zip", last_write_time(folder() + "GeoLiteCity.dat") +
                                                        std::chrono::seconds(c.archiveAgeSeconds));
    }
    auto form = MakeWindow();  // nothing listens
    MessageBoxRecorder boxes;
    EXPECT_FALSE(RunGuarded([&] { form->RunDownloadSequence(); }));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_TRUE(boxes.boxes()[0].text.endsWith(QString::fromStdString("\n" + c.outcome + ".")))
        << boxes.boxes()[0].text.toStdString();
    EXPECT_EQ(MemoLines(*form).back(), QString::fromStdString(c.outcome));
    EXPECT_TRUE(ReadFile(folder() + "GeoLiteCity.dat") == c.inPlace);
    EXPECT_FALSE(form->succeeded());  // the download failed, whatever was unpacked
  }
}

// A run killed between naming its staged file and renaming it leaves that one name; the next run
// removes it before anything else.
TEST_F(Tolvek, LeftoversOfAKilledRunAreRemoved) {
  WriteFile(folder() + ".GeoLiteCity.zip.incomplete", "half an archive");
  WriteFile(folder() + ".GeoLiteCity.dat.incomplete", "half a database");
  WriteFile(folder() + "GeoLiteCity.dat", kOldDatabase);
  HttpFixtureServer server(ServeZip(test::MakeZip({{"GeoLiteCity.dat", kDatabase}})));
  auto form = MakeWindow(server.Url("/GeoLiteCity.zip"));
  EXPECT_TRUE(RunGuarded([&] { form->RunDownloadSequence(); }));
  EXPECT_EQ(FilesIn(folder()), (std::vector<std::string>{"GeoLiteCity.dat", "GeoLiteCity.zip"}));
  EXPECT_TRUE(ReadFile(folder() + "GeoLiteCity.dat") == kDatabase);
}

// While the server says nothing at all, the window's events still run: the title blinks and
// Cancel ends the transfer at once, long before the stall limit would.
TEST_F(Tolvek, TheWindowStaysLiveWhileTheServerIsSilent) {
  HttpAnswer silent;
  silent.silent = true;
  HttpFixtureServer server(silent);
  auto form = MakeWindow(server.Url("/GeoLiteCity.zip"));
  form->SetTransferLimits({std::chrono::seconds(30), std::chrono::seconds(8), 1024, 1 << 20});
  Child<QTimer>(*form, "Timer2")->start();
  Child<QTimer>(*form, "Timer3")->start();
  QString titleAtCancel;
  QTimer::singleShot(1500, Child<QPushButton>(*form, "CANCEL"), [&] {
    titleAtCancel = form->windowTitle();
    Child<QPushButton>(*form, "CANCEL")->click();
  });
  EXPECT_TRUE(RunGuarded([&] { form->RunDownloadSequence(); }));
  EXPECT_TRUE(titleAtCancel.startsWith("Wait... ")) << titleAtCancel.toStdString();
  EXPECT_TRUE(MemoLines(*form).contains("Download cancelled"));
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(FilesIn(folder()).empty());
}

// The start timer's first tick runs the sequence, which switches the timer off: while the error
// box of a failed download is open, later ticks start nothing.
TEST_F(Tolvek, TheSequenceRunsOnceWhileItsErrorBoxIsOpen) {
  const std::uint16_t port = test::UnusedLoopbackPort();
  DownloadWindow form("http://127.0.0.1:" + std::to_string(port) + "/GeoLiteCity.zip");
  Child<QTimer>(form, "Timer2")->stop();
  Child<QTimer>(form, "Timer3")->stop();
  QTimer* start = Child<QTimer>(form, "Timer1");
  MessageBoxRecorder recorder;  // puts the unexpected-box guard back afterwards
  int boxes = 0;
  SetMessageBoxHandler([&](const MessageRequest&) {
    // A real error box runs a modal loop; this one stays open for three intervals of the start
    // timer, counted by a timer of the same interval in the same event loop: a start timer left
    // running would tick meanwhile.
    if (++boxes == 1) {
      QTimer interval;
      int intervals = 0;
      QObject::connect(&interval, &QTimer::timeout, [&] { ++intervals; });
      interval.start(start->interval());
      EXPECT_TRUE(QTest::qWaitFor([&] { return intervals >= 3; }, test::kQtWaitMs));
    }
    return MessageAnswer::Ok;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return boxes > 0; }, 10000));
  EXPECT_EQ(boxes, 1);
  EXPECT_FALSE(start->isActive());
  EXPECT_TRUE(form.isVisible());
}

// The packaged tolvek reads the archive from a file:// URL, with the same window behaviour.
TEST_F(Tolvek, DownloadsAFileUrlAndReportsAMissingFile) {
  TempFolder share;
  WriteFile(share.path() + "GeoLiteCity.zip", test::MakeZip({{"GeoLiteCity.dat", kDatabase}}));
  WriteFile(folder() + "GeoLiteCity.dat", kOldDatabase);
  {
    auto form = MakeWindow("file://" + share.path() + "GeoLiteCity.zip");
    EXPECT_TRUE(RunGuarded([&] { form->RunDownloadSequence(); }));
    EXPECT_TRUE(form->succeeded());
    EXPECT_TRUE(ReadFile(folder() + "GeoLiteCity.dat") == kDatabase);
    EXPECT_TRUE(ReadFile(folder() + "GeoLiteCity.zip") ==
                ReadFile(share.path() + "GeoLiteCity.zip"));
    EXPECT_EQ(MemoLines(*form), (QStringList{"Begin download data", "Downloading data",
                                             "End download data", "Wait Decompress Archive. . ."}));
  }
  {
    WriteFile(folder() + "GeoLiteCity.dat", kOldDatabase);
    std::filesystem::remove(folder() + "GeoLiteCity.zip");
    auto form = MakeWindow("file://" + share.path() + "missing/GeoLiteCity.zip");
    MessageBoxRecorder boxes;
    EXPECT_FALSE(RunGuarded([&] { form->RunDownloadSequence(); }));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text.toStdString(),
              "Download failed: Couldn't open file " + share.path() +
                  "missing/GeoLiteCity.zip: No such file or directory\nGeoLiteCity.dat was not "
                  "changed.");
    EXPECT_TRUE(ReadFile(folder() + "GeoLiteCity.dat") == kOldDatabase);
    EXPECT_EQ(FilesIn(folder()), std::vector<std::string>{"GeoLiteCity.dat"});
    EXPECT_FALSE(form->succeeded());
  }
}

// The data folder may hold symbolic links to the packaged files: a download replaces the links
// themselves and never writes through them.
TEST_F(Tolvek, LinksInTheFolderAreReplacedNotWrittenThrough) {
  TempFolder share;
  const std::string sharedArchive = test::MakeZip({{"GeoLiteCity.dat", kOldDatabase}});
  WriteFile(share.path() + "GeoLiteCity.dat", kOldDatabase);
  WriteFile(share.path() + "GeoLiteCity.zip", sharedArchive);
  std::filesystem::create_symlink(share.path() + "GeoLiteCity.dat", folder() + "GeoLiteCity.dat");
  std::filesystem::create_symlink(share.path() + "GeoLiteCity.zip", folder() + "GeoLiteCity.zip");
  HttpFixtureServer server(ServeZip(test::MakeZip({{"GeoLiteCity.dat", kDatabase}})));
  auto form = MakeWindow(server.Url("/GeoLiteCity.zip"));
  EXPECT_TRUE(RunGuarded([&] { form->RunDownloadSequence(); }));
  EXPECT_TRUE(form->succeeded());
  for (const char* name : {"GeoLiteCity.dat", "GeoLiteCity.zip"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(std::filesystem::is_symlink(folder() + name));
  }
  EXPECT_TRUE(ReadFile(folder() + "GeoLiteCity.dat") == kDatabase);
  EXPECT_TRUE(ReadFile(share.path() + "GeoLiteCity.dat") == kOldDatabase);
  EXPECT_TRUE(ReadFile(share.path() + "GeoLiteCity.zip") == sharedArchive);
}

// An end signal that arrives once the download has ended stops the unpacking: nothing is put in
// place, no box waits for the user, and the window closes.
TEST_F(Tolvek, AnEndSignalDuringTheUnpackingReplacesNothing) {
  // The signal comes with the end of the transfer, just before the unpacking begins.
  class EndedWindow : public DownloadWindow {
   public:
    using DownloadWindow::DownloadWindow;
    void TransferEnded(DownloadResult result, const std::string& failure) override {
      DownloadWindow::TransferEnded(result, failure);
      RequestEnd();
    }
  };
  HttpFixtureServer server(ServeZip(test::MakeZip({{"GeoLiteCity.dat", kDatabase}})));
  WriteFile(folder() + "GeoLiteCity.dat", kOldDatabase);
  WriteFile(folder() + "GeoLiteCity.zip", "old archive");
  EndedWindow form(server.Url("/GeoLiteCity.zip"));
  for (const char* timer : {"Timer1", "Timer2", "Timer3"}) Child<QTimer>(form, timer)->stop();
  EXPECT_TRUE(RunGuarded([&] { form.RunDownloadSequence(); }));
  EXPECT_FALSE(form.succeeded());
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(ReadFile(folder() + "GeoLiteCity.dat") == kOldDatabase);
  EXPECT_EQ(ReadFile(folder() + "GeoLiteCity.zip"), "old archive");
  EXPECT_EQ(FilesIn(folder()), (std::vector<std::string>{"GeoLiteCity.dat", "GeoLiteCity.zip"}));
  EXPECT_EQ(MemoLines(form).back(), "GeoLiteCity.dat was not changed");
}

}  // namespace
}  // namespace velmara::downloader
