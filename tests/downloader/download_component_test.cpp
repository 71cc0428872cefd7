#include "downloader/core/download_component.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/exception.h"
#include "tests/downloader/http_fixture.h"
#include "tests/downloader/zip_fixture.h"
#include "tests/support/expect_error.h"
#include "tests/support/named_pipe.h"

namespace velmara::downloader {
namespace {

using test::FilesIn;
using test::HttpAnswer;
using test::HttpFixtureServer;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

// Errors the tests' observers raise, told apart by their class.
class BoomError : public Exception {
 public:
  using Exception::Exception;
};
// FirstError and SecondError are raised by two events of one transfer, to see which of them
// Download passes on.
class FirstError : public Exception {
 public:
  using Exception::Exception;
};
class SecondError : public Exception {
 public:
  using Exception::Exception;
};

// Records every event of one transfer as a line, and can cancel or raise from any of them.
struct EventLog final : DownloadObserver {
  // One line per event: "begin", "progress <stage code> <position>/<max> <detail>" or "end".
  std::vector<std::string> lines;
  std::vector<std::string> statuses;  // the text of each progress report's stage, repeats collapsed
  // Counts calls to TransferWaiting, which are made while no byte arrives.
  int waitingCount = 0;
  bool ended = false;
  DownloadResult endResult = DownloadResult::kSuccess;
  // Holds "not ended" until TransferEnded stores the failure text it is given, which is empty on
  // success.
  std::string endFailure = "not ended";
  // Where an error is raised ("begin", "progress", "waiting", "end"), and which.
  std::map<std::string, std::exception_ptr> raise;
  // Answers kCancel to every data progress report; since the first such answer ends the transfer,
  // only one is ever seen.
  bool cancelInFirstData = false;
  // Answers kCancel to each waiting event, so the first one ends the transfer.
  bool cancelWhileWaiting = false;

  // Events with no entry in `raise` return normally; the stored error is rethrown each time its
  // event fires.
  void Raise(const char* where) {
    if (const auto it = raise.find(where); it != raise.end()) std::rethrow_exception(it->second);
  }

  void TransferBegun() override {
    lines.push_back("begin");
    Raise("begin");
  }
  TransferAnswer TransferProgress(DownloadStage stage, std::int32_t position, std::int32_t max,
                                  const std::string& detail) override {
    const std::string text = StageText(stage);
    // Consecutive reports of one stage, such as the many data reports, add a single status.
    if (statuses.empty() || statuses.back() != text) statuses.push_back(text);
    lines.push_back("progress " + std::to_string(static_cast<int>(stage)) + " " +
                    std::to_string(position) + "/" + std::to_string(max) + " " + detail);
    Raise("progress");
    return stage == DownloadStage::kDownloadingData && cancelInFirstData
               ? TransferAnswer::kCancel
               : TransferAnswer::kContinue;
  }
  TransferAnswer TransferWaiting() override {
    ++waitingCount;
    Raise("waiting");
    return cancelWhileWaiting ? TransferAnswer::kCancel : TransferAnswer::kContinue;
  }
  // The result and failure are stored before any raise, so the log holds the end even when this
  // event throws.
  void TransferEnded(DownloadResult result, const std::string& failure) override {
    lines.push_back("end");
    ended = true;
    endResult = result;
    endFailure = failure;
    Raise("end");
  }
};

// A plain function rather than a lambda: a lambda's loop in a namespace-scope initializer is a
// constant expression the compiler spends seconds trying to evaluate.
std::string LetterBody() {
  // Builds 40000 letters. Stepping by 7 through 26 letters, two numbers that share no factor,
  // gives every letter once before any repeats.
  std::string body;
  for (int i = 0; i < 40000; ++i) body += static_cast<char>('A' + (i * 7) % 26);
  return body;
}
const std::string kBody = LetterBody();

// Sends 40000 bytes in 8000-byte pieces, 20 ms apart, so the transfer reports data progress
// several times. The Content-Type header becomes the detail of the mime type report.
HttpAnswer SlowZip() {
  HttpAnswer a;
  a.headers = {"Content-Type: application/zip"};
  a.body = kBody;
  a.chunk = 8000;
  a.pause = std::chrono::milliseconds(20);
  return a;
}

// A fresh component has no URL or folder, and no kept file to hand out.
TEST(DownloadComponent, StartsWithItsDefaults) {
  DownloadComponent d;
  EXPECT_EQ(d.Url(), "");
  EXPECT_EQ(d.DestinationFolder(), "");
  EXPECT_EQ(d.TakeDownloadedFile(), nullptr);
}

TEST(DownloadComponent, DownloadsWithEventsInOrder) {
  HttpFixtureServer server(SlowZip());
  TempFolder folder;
  DownloadComponent d;
  EventLog log;
  d.SetObserver(&log);
  d.SetUrl(server.Url("/GeoLiteCity.zip"));
  d.SetDestinationFolder(folder.path());

  // Download answers true on success, and the archive is named after the last part of the URL
  // path.
  EXPECT_TRUE(d.Download());

  EXPECT_TRUE(ReadFile(folder.path() + "GeoLiteCity.zip") == kBody);
  EXPECT_EQ(FilesIn(folder.path()), std::vector<std::string>{"GeoLiteCity.zip"});
  // Each status appears once, in the order of its first report.
  const std::vector<std::string> statuses = {
      "Finding resource",    "Connecting",       "Sending request",  "Mime type available",
      "Begin download data", "Downloading data", "End download data"};
  EXPECT_EQ(log.statuses, statuses);
  ASSERT_GE(log.lines.size(), 9u);
  EXPECT_EQ(log.lines.front(), "begin");
  // The stage codes are indexes into StageText's table. Code 1 is finding the resource, 2
  // connecting and 13 the mime type. Codes 4, 5 and 6 are the beginning, progress and end of the
  // data.
  EXPECT_EQ(log.lines[1], "progress 1 0/0 127.0.0.1");
  EXPECT_EQ(log.lines[2], "progress 2 0/0 127.0.0.1");
  EXPECT_EQ(log.lines[4], "progress 13 0/0 application/zip");
  // The begin-data report already knows the total and names the URL; the end-data report names the
  // destination file.
  EXPECT_EQ(log.lines[5], "progress 4 0/40000 " + d.Url());
  EXPECT_TRUE(log.lines[6].starts_with("progress 5 ")) << log.lines[6];
  EXPECT_TRUE(log.lines[6].ends_with("/40000 " + d.Url())) << log.lines[6];
  EXPECT_EQ(log.lines[log.lines.size() - 2],
            "progress 6 40000/40000 " + folder.path() + "GeoLiteCity.zip");
  EXPECT_EQ(log.lines.back(), "end");
  // Served in pieces: several progress reports, counting up to the total.
  EXPECT_GE(std::count_if(log.lines.begin(), log.lines.end(),
                          [](const std::string& l) { return l.starts_with("progress 5 "); }),
            2);
  // The last data report, just before the end-data one, counts the whole body.
  EXPECT_EQ(log.lines[log.lines.size() - 3], "progress 5 40000/40000 " + d.Url());
  EXPECT_EQ(log.endResult, DownloadResult::kSuccess);
  EXPECT_EQ(log.endFailure, "");
  EXPECT_STREQ(ResultText(log.endResult), "The operation completed successfully");

  // Without caching, the request asks every cache on the way for a fresh copy.
  const std::string request = server.received();
  EXPECT_TRUE(request.starts_with("GET /GeoLiteCity.zip HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("\r\nCache-Control: no-cache\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nPragma: no-cache\r\n"), std::string::npos) << request;
}

TEST(DownloadComponent, CachingLeavesTheCacheHeadersOut) {
  HttpFixtureServer server(SlowZip());
  TempFolder folder;
  // With caching on, neither no-cache header is sent.
  DownloadComponent d(/*caching=*/true);
  d.SetUrl(server.Url("/GeoLiteCity.zip"));
  d.SetDestinationFolder(folder.path());
  EXPECT_TRUE(d.Download());
  EXPECT_EQ(server.received().find("no-cache"), std::string::npos) << server.received();
}

TEST(DownloadComponent, FollowsRedirects) {
  HttpAnswer moved;
  moved.status = 302;
  moved.reason = "Found";
  HttpFixtureServer server(SlowZip());
  TempFolder folder;
  DownloadComponent d;
  EventLog log;
  d.SetObserver(&log);
  // The redirecting server points at the first server, so the body comes from there under its own
  // path.
  const std::string location = server.Url("/files/GeoLiteCity.zip");
  HttpFixtureServer redirecting([&] {
    HttpAnswer a = moved;
    a.headers = {"Location: " + location};
    return a;
  }());
  d.SetUrl(redirecting.Url("/GeoLiteCity.zip"));
  d.SetDestinationFolder(folder.path());
  EXPECT_TRUE(d.Download()) << d.FailureText();
  // The redirect report, stage 3, names the Location it follows.
  EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "progress 3 0/0 " + location),
            log.lines.end());
  EXPECT_TRUE(ReadFile(folder.path() + "GeoLiteCity.zip") == kBody);
}

// A redirect may lead to another http URL only: never to a file on this machine.
TEST(DownloadComponent, ARedirectToAFileIsRefused) {
  TempFolder folder;
  WriteFile(folder.path() + "secret.zip", "local bytes");
  HttpAnswer moved;
  moved.status = 302;
  moved.reason = "Found";
  // The Location is a file URL to a file that exists, so only the refusal keeps its bytes out of
  // the target folder.
  moved.headers = {"Location: file://" + folder.path() + "secret.zip"};
  HttpFixtureServer redirecting(moved);
  TempFolder target;
  DownloadComponent d;
  d.SetUrl(redirecting.Url("/GeoLiteCity.zip"));
  d.SetDestinationFolder(target.path());
  EXPECT_FALSE(d.Download());
  EXPECT_EQ(d.LastResult(), DownloadResult::kUnknownProtocol) << d.FailureText();
  EXPECT_TRUE(FilesIn(target.path()).empty());
}

struct FailureCase {
  const char* what;
  // A function of the server, since its URL depends on the port the server got; some cases build a
  // URL of their own.
  std::function<std::string(HttpFixtureServer&)> url;
  HttpAnswer answer;
  DownloadResult result;
  std::string failure;  // how FailureText starts
};

TEST(DownloadComponent, FailuresEndWithErrorAndLeaveNoPartialFile) {
  HttpAnswer notFound;
  notFound.status = 404;
  notFound.reason = "Not Found";
  notFound.body = "no such file";
  HttpAnswer serverError = notFound;
  serverError.status = 500;
  serverError.reason = "Internal Server Error";
  HttpAnswer cut = SlowZip();
  // Stops sending after 10000 of the 40000 bytes; the reset variant also resets the connection.
  cut.cutAfter = 10000;
  HttpAnswer reset = SlowZip();
  reset.cutAfter = 10000;
  reset.reset = true;
  HttpAnswer stalled = SlowZip();
  stalled.stallAfterHead = true;
  HttpAnswer silent = SlowZip();
  silent.silent = true;
  // The limits below: at least 1 KiB/s over any 1 s, at most 64 KiB.
  HttpAnswer trickle = SlowZip();
  trickle.chunk = 16;
  trickle.pause = std::chrono::milliseconds(100);
  // 8 KiB every 3 s: each burst lifts the speed of the last few seconds above the limit, but a
  // whole second without a byte follows it.
  HttpAnswer bursts = SlowZip();
  bursts.chunk = 8192;
  bursts.pause = std::chrono::milliseconds(3000);
  HttpAnswer endless;
  endless.body = std::string(4096, 'e');
  endless.announcedLength = -2;
  // The body never ends, so only the size limit can stop it.
  endless.endless = true;
  HttpAnswer announcedTooLong = SlowZip();
  // One byte over the 65536-byte limit, so it is refused from the announced length alone, although
  // the body holds only 40000 bytes.
  announcedTooLong.announcedLength = 65537;
  auto archive = [](HttpFixtureServer& s) { return s.Url("/GeoLiteCity.zip"); };
  // The timeout text names the limits set below: 1024 bytes a second over the last 1 second.
  const std::string tooSlow =
      "Operation too slow. Less than 1024 bytes/sec transferred the last 1 seconds";
  const FailureCase cases[] = {
      {"404", archive, notFound, DownloadResult::kFailed, "The server answered 404 Not Found"},
      {"500", archive, serverError, DownloadResult::kFailed,
       "The server answered 500 Internal Server Error"},
      {"cut short", archive, cut, DownloadResult::kFailed, "transfer closed with "},
      {"reset", archive, reset, DownloadResult::kFailed, "Recv failure: Connection reset by peer"},
      {"refused",
       [](HttpFixtureServer&) {
         // A loopback port with nothing listening, so the connection is refused.
         return "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) +
                "/GeoLiteCity.zip";
       },
       SlowZip(), DownloadResult::kCannotConnect, "Failed to connect to 127.0.0.1 port "},
      {"unresolvable",
       [](HttpFixtureServer&) { return "http://" + test::UnresolvableHost() + "/GeoLiteCity.zip"; },
       SlowZip(), DownloadResult::kHostNotFound, "Could not resolve host"},
      {"stalled", archive, stalled, DownloadResult::kTimedOut, tooSlow},
      {"silent", archive, silent, DownloadResult::kTimedOut, tooSlow},
      {"trickle", archive, trickle, DownloadResult::kTimedOut, tooSlow},
      {"bursts", archive, bursts, DownloadResult::kTimedOut, tooSlow},
      {"endless", archive, endless, DownloadResult::kFailed,
       "The archive is larger than 65536 bytes"},
      {"announced too long", archive, announcedTooLong, DownloadResult::kFailed,
       "The archive is larger than 65536 bytes"},
      {"missing file",
       [](HttpFixtureServer&) { return "file:///nonexistent-velmara-folder/GeoLiteCity.zip"; },
       SlowZip(), DownloadResult::kFailed, "Couldn't open file /nonexistent-velmara-folder/"},
  };
  // Each case gets a fresh server, folder, component and log.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpFixtureServer server(c.answer);
    TempFolder folder;
    // An older archive under the same name, which every failure must leave untouched.
    WriteFile(folder.path() + "GeoLiteCity.zip", "old archive");
    DownloadComponent d;
    d.SetTransferLimits({std::chrono::seconds(30), std::chrono::seconds(1), 1024, 65536});
    EventLog log;
    d.SetObserver(&log);
    d.SetUrl(c.url(server));
    d.SetDestinationFolder(folder.path());
    EXPECT_FALSE(d.Download());
    EXPECT_TRUE(log.ended);
    EXPECT_EQ(log.endResult, c.result) << ResultText(log.endResult);
    EXPECT_EQ(d.LastResult(), c.result);
    EXPECT_TRUE(d.FailureText().starts_with(c.failure)) << d.FailureText();
    EXPECT_EQ(log.endFailure, d.FailureText());
    EXPECT_EQ(log.lines.front(), "begin");
    EXPECT_EQ(log.lines.back(), "end");
    // Only the old archive remains: no partial or temporary file stays behind.
    EXPECT_EQ(FilesIn(folder.path()), std::vector<std::string>{"GeoLiteCity.zip"});
    EXPECT_EQ(ReadFile(folder.path() + "GeoLiteCity.zip"), "old archive");
  }
}

// A file:// URL reads the file through libcurl with the same events, less those of a network
// connection (no address to connect to, no content type).
TEST(DownloadComponent, DownloadsAFileUrl) {
  // The source lies in a folder of its own, so the destination holds only what the download
  // writes.
  TempFolder source;
  WriteFile(source.path() + "GeoLiteCity.zip", kBody);
  TempFolder folder;
  DownloadComponent d;
  EventLog log;
  d.SetObserver(&log);
  d.SetUrl("file://" + source.path() + "GeoLiteCity.zip");
  d.SetDestinationFolder(folder.path());
  EXPECT_TRUE(d.Download()) << d.FailureText();
  EXPECT_TRUE(ReadFile(folder.path() + "GeoLiteCity.zip") == kBody);
  EXPECT_EQ(log.statuses,
            (std::vector<std::string>{"Finding resource", "Sending request", "Begin download data",
                                      "Downloading data", "End download data"}));
  // Index 3 holds the begin-data report, because two fewer stages come before it than over HTTP.
  EXPECT_EQ(log.lines[3], "progress 4 0/40000 " + d.Url());
  EXPECT_EQ(log.lines[log.lines.size() - 3], "progress 5 40000/40000 " + d.Url());
  EXPECT_EQ(log.endResult, DownloadResult::kSuccess);

  // An empty file still begins and ends its data.
  WriteFile(source.path() + "empty.zip", "");
  // A new log, so the empty file's events are seen alone; the folder setting carries over from the
  // first download.
  EventLog empty;
  d.SetObserver(&empty);
  d.SetUrl("file://" + source.path() + "empty.zip");
  EXPECT_TRUE(d.Download()) << d.FailureText();
  // With no bytes there is no Downloading data report.
  EXPECT_EQ(empty.statuses, (std::vector<std::string>{"Finding resource", "Sending request",
                                                      "Begin download data", "End download data"}));
  EXPECT_EQ(ReadFile(folder.path() + "empty.zip"), "");
}

// A file:// source must be a regular file: a named pipe would hold the window (its open and its
// reads wait for a writer), a device would never end.
TEST(DownloadComponent, AFileUrlMustNameARegularFile) {
  TempFolder source;
  const std::string pipe = source.path() + "GeoLiteCity.zip";
  TempFolder folder;
  DownloadComponent d;
  EventLog log;
  d.SetObserver(&log);
  d.SetUrl("file://" + pipe);
  d.SetDestinationFolder(folder.path());
  bool downloaded = true;
  {
    // The pipe exists only for the download inside this block.
    test::NamedPipe named(pipe);
    downloaded = d.Download();
  }
  EXPECT_FALSE(downloaded);
  EXPECT_EQ(d.LastResult(), DownloadResult::kFailed);
  EXPECT_EQ(d.FailureText(), "Couldn't open file " + pipe + ": not a regular file");
  // The pipe is refused right after the resource is found, before any request is sent.
  EXPECT_EQ(log.statuses, std::vector<std::string>{"Finding resource"});
  EXPECT_TRUE(FilesIn(folder.path()).empty());

  d.SetUrl("file:///dev/zero");
  EXPECT_FALSE(d.Download());
  EXPECT_EQ(d.FailureText(), "Couldn't open file /dev/zero: not a regular file");
}

// A file is read a piece at a time, each piece reported: a cancel answered to the first one ends
// the reading there, and nothing of it is left.
TEST(DownloadComponent, AFileUrlIsReadInStepsThatACancelEnds) {
  TempFolder source;
  // 1 MiB, far more than one piece.
  WriteFile(source.path() + "GeoLiteCity.zip", std::string(1 << 20, 'z'));
  TempFolder folder;
  DownloadComponent d;
  EventLog log;
  log.cancelInFirstData = true;
  d.SetObserver(&log);
  d.SetUrl("file://" + source.path() + "GeoLiteCity.zip");
  d.SetDestinationFolder(folder.path());
  EXPECT_FALSE(d.Download());
  EXPECT_EQ(d.LastResult(), DownloadResult::kCancelled);
  const auto pieces = std::count_if(log.lines.begin(), log.lines.end(), [](const std::string& l) {
    return l.starts_with("progress 5 ");
  });
  EXPECT_EQ(pieces, 1);
  // The one piece read is 65536 of the 1048576 bytes.
  EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "progress 5 65536/1048576 " + d.Url()),
            log.lines.end());
  EXPECT_TRUE(FilesIn(folder.path()).empty());
}

// While no byte comes the observer still hears from the transfer, and its cancel ends it then.
TEST(DownloadComponent, CancelWhileWaitingEndsTheTransfer) {
  // A server that sends nothing, so waiting events reach the observer.
  HttpAnswer silent = SlowZip();
  silent.silent = true;
  HttpFixtureServer server(silent);
  TempFolder folder;
  DownloadComponent d;
  EventLog log;
  log.cancelWhileWaiting = true;
  d.SetObserver(&log);
  d.SetUrl(server.Url("/GeoLiteCity.zip"));
  d.SetDestinationFolder(folder.path());
  EXPECT_FALSE(d.Download());
  EXPECT_EQ(log.endResult, DownloadResult::kCancelled);
  // The cancel answered to the first waiting event ends the transfer there.
  EXPECT_EQ(log.waitingCount, 1);
  // A cancel leaves no failure text.
  EXPECT_EQ(d.FailureText(), "");
  EXPECT_TRUE(FilesIn(folder.path()).empty());
}

TEST(DownloadComponent, CancelFromOnProgressAbortsTheTransfer) {
  HttpFixtureServer server(SlowZip());
  TempFolder folder;
  DownloadComponent d;
  EventLog log;
  log.cancelInFirstData = true;
  d.SetObserver(&log);
  d.SetUrl(server.Url("/GeoLiteCity.zip"));
  d.SetDestinationFolder(folder.path());
  EXPECT_FALSE(d.Download());
  // The cancel from the first data report stops all later ones.
  EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                          [](const std::string& l) { return l.starts_with("progress 5 "); }),
            1);
  EXPECT_EQ(log.endResult, DownloadResult::kCancelled);
  EXPECT_STREQ(ResultText(log.endResult), "Operation aborted");
  EXPECT_TRUE(FilesIn(folder.path()).empty());
}

TEST(DownloadComponent, AnErrorInAnyHandlerComesOutOfDownload) {
  struct Case {
    const char* where;
    std::exception_ptr error;
    test::ErrorType type;
    const char* message;
    bool fileKept;  // the transfer itself still succeeded
    DownloadResult result;
  };
  const Case cases[] = {
      {"begin", std::make_exception_ptr(BoomError("boom")), test::ErrorType::Of<BoomError>(),
       "boom", false, DownloadResult::kCancelled},
      {"waiting", std::make_exception_ptr(BoomError("wait")), test::ErrorType::Of<BoomError>(),
       "wait", false, DownloadResult::kCancelled},
      {"progress", std::make_exception_ptr(std::runtime_error("plain")),
       test::ErrorType::Of<Exception>(), "plain", false, DownloadResult::kCancelled},
      {"end", std::make_exception_ptr(BoomError("after")), test::ErrorType::Of<BoomError>(),
       "after", true, DownloadResult::kSuccess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    HttpAnswer answer = SlowZip();
    // Only the waiting case needs a server that stalls after the head, so that a waiting event
    // happens at all.
    answer.stallAfterHead = std::string(c.where) == "waiting";
    HttpFixtureServer server(answer);
    TempFolder folder;
    DownloadComponent d;
    EventLog log;
    log.raise[c.where] = c.error;
    d.SetObserver(&log);
    d.SetUrl(server.Url("/GeoLiteCity.zip"));
    d.SetDestinationFolder(folder.path());
    // Even when an earlier event throws, TransferEnded still runs, and Download then raises the
    // error.
    test::ExpectError([&] { d.Download(); }, c.type, c.message, "d.Download()");
    EXPECT_TRUE(log.ended);
    EXPECT_EQ(log.lines.back(), "end");
    // An error before the end cancels the transfer; one raised from the end leaves its success.
    EXPECT_EQ(log.endResult, c.result);
    // An error in the first event stops the transfer before it starts.
    if (std::string(c.where) == "begin") {
      EXPECT_EQ(server.connectionCount(), 0);
    }
    // Only an error from the end keeps the downloaded file.
    EXPECT_EQ(FilesIn(folder.path()).size(), c.fileKept ? 1u : 0u);
  }
}

TEST(DownloadComponent, ALaterErrorReplacesAnEarlierOne) {
  HttpFixtureServer server(SlowZip());
  TempFolder folder;
  DownloadComponent d;
  EventLog log;
  // The first error fires at the first progress report, the second at the end.
  log.raise["progress"] = std::make_exception_ptr(FirstError("first"));
  log.raise["end"] = std::make_exception_ptr(SecondError("second"));
  d.SetObserver(&log);
  d.SetUrl(server.Url("/GeoLiteCity.zip"));
  d.SetDestinationFolder(folder.path());
  // The first error cancels the transfer, but the second, from the end event, is the one Download
  // raises.
  EXPECT_ERROR(d.Download(), SecondError, "second");
  EXPECT_EQ(log.endResult, DownloadResult::kCancelled);
}

// A size beyond the limit ends the transfer before the observer hears of it; under a higher
// limit, totals of 2 GiB and more reach the observer as negative 32-bit counts.
TEST(DownloadComponent, ATotalBeyondTheLimitNeverReachesTheObserver) {
  HttpAnswer huge = SlowZip();
  // 3000000000 bytes, over the default 1 GiB limit.
  huge.announcedLength = 3000000000LL;
  HttpFixtureServer server(huge);
  TempFolder folder;
  DownloadComponent d;
  EventLog log;
  d.SetObserver(&log);
  d.SetUrl(server.Url("/GeoLiteCity.zip"));
  d.SetDestinationFolder(folder.path());
  EXPECT_FALSE(d.Download());
  // No begin-data report is made, although it is the first to carry the total.
  EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                          [](const std::string& line) { return line.starts_with("progress 4 "); }),
            0);
  EXPECT_EQ(d.FailureText(), "The archive is larger than 1 GiB");

  EventLog higher;
  d.SetObserver(&higher);
  // With a 4 GiB limit the total reaches the observer as a 32-bit count: 3000000000 - 4294967296 =
  // -1294967296.
  d.SetTransferLimits({std::chrono::seconds(30), std::chrono::seconds(60), 1024, 4ull << 30});
  EXPECT_FALSE(d.Download());
  EXPECT_NE(
      std::find(higher.lines.begin(), higher.lines.end(), "progress 4 0/-1294967296 " + d.Url()),
      higher.lines.end());
}

TEST(DownloadComponent, AKeptDownloadStaysUnnamedUntilCommitted) {
  HttpFixtureServer server(SlowZip());
  TempFolder folder;
  WriteFile(folder.path() + "GeoLiteCity.zip", "old archive");
  DownloadComponent d;
  d.SetKeepDownloadedFile(true);
  d.SetUrl(server.Url("/GeoLiteCity.zip"));
  d.SetDestinationFolder(folder.path());
  EXPECT_TRUE(d.Download());
  // The file is handed out once; the second take finds nothing.
  std::unique_ptr<AtomicFile> file = d.TakeDownloadedFile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(d.TakeDownloadedFile(), nullptr);
  // Until committed, the new bytes sit apart from the old archive, which keeps its name and
  // content; they are read through readPath.
  EXPECT_EQ(ReadFile(folder.path() + "GeoLiteCity.zip"), "old archive");
  EXPECT_EQ(FilesIn(folder.path()), std::vector<std::string>{"GeoLiteCity.zip"});
  EXPECT_TRUE(ReadFile(file->readPath()) == kBody);
  file->Commit();
  EXPECT_TRUE(ReadFile(folder.path() + "GeoLiteCity.zip") == kBody);

  // Dropped instead, it leaves nothing.
  EXPECT_TRUE(d.Download());
  // Dropping the kept file without committing removes its bytes, leaving only the committed
  // archive.
  d.TakeDownloadedFile().reset();
  EXPECT_EQ(FilesIn(folder.path()), std::vector<std::string>{"GeoLiteCity.zip"});
}

TEST(DownloadComponent, UrlErrorsComeBeforeAnyTransfer) {
  struct Case {
    std::string url;
    std::string message;
  };
  HttpFixtureServer server(SlowZip());
  // The server's base URL, from which positions in the full URL are measured.
  const std::string base = server.Url("");
  // Positions count from 1 over the whole URL: in base + "/Geo%zzLite.zip" the percent is
  // character 5 after the base.
  auto at = [&](std::size_t offset) { return std::to_string(base.size() + offset); };
  // A blank or empty URL and a bad escape raise before any event. The file name is decoded twice,
  // so "%252F" becomes "/" and a name climbing out of the folder is refused.
  const Case cases[] = {
      {"", "List index out of bounds (-1)"},
      {"   ", "List index out of bounds (-1)"},
      {base + "/Geo%zzLite.zip", "Invalid URL encoded character (%zz) at position " + at(5)},
      {base + "/GeoLite.zip%4",
       "Error decoding URL style (%XX) encoded string at position " + at(13)},
      {base + "/..%252F..%252Fescape", "Invalid file name \"../../escape\" in the URL"},
      {base + "/..", "Invalid file name \"..\" in the URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    TempFolder folder;
    DownloadComponent d;
    EventLog log;
    d.SetObserver(&log);
    d.SetUrl(c.url);
    d.SetDestinationFolder(folder.path());
    EXPECT_ERROR(d.Download(), std::exception, c.message);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(FilesIn(folder.path()).empty());
  }
  // No case connected to the server at all.
  EXPECT_EQ(server.connectionCount(), 0);
}

TEST(DownloadComponent, FailuresBeforeTheBindingFireNoEvent) {
  // Protocols other than http and file, and a URL that cannot be parsed, fail without any event.
  const std::pair<std::string, DownloadResult> cases[] = {
      {"ftp://127.0.0.1/GeoLiteCity.zip", DownloadResult::kUnknownProtocol},
      {"https://127.0.0.1/GeoLiteCity.zip", DownloadResult::kUnknownProtocol},
      {"http://[bad/GeoLiteCity.zip", DownloadResult::kInvalidUrl},
  };
  for (const auto& [url, result] : cases) {
    SCOPED_TRACE(url);
    TempFolder folder;
    DownloadComponent d;
    EventLog log;
    d.SetObserver(&log);
    d.SetUrl(url);
    d.SetDestinationFolder(folder.path());
    EXPECT_FALSE(d.Download());
    EXPECT_EQ(d.LastResult(), result);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(FilesIn(folder.path()).empty());
    // The results themselves, seen from the download call.
    EXPECT_EQ(UrlDownload(url, folder.path() + "x", nullptr).result, result);
  }
}

TEST(DownloadComponent, DestinationFolderDefaultsToTheProgramFolderAndIsKept) {
  HttpFixtureServer server(SlowZip());
  DownloadComponent d;
  d.SetUrl(server.Url("/velmara-default-folder-test.bin"));
  EXPECT_TRUE(d.Download());
  // With no folder set, the folder reported afterwards is ProgramFolder, ending in a slash.
  EXPECT_EQ(d.DestinationFolder(), ProgramFolder());
  EXPECT_TRUE(d.DestinationFolder().ends_with("/"));
  const std::string written = ProgramFolder() + "velmara-default-folder-test.bin";
  EXPECT_TRUE(ReadFile(written) == kBody);
  // The file lands in the program folder, so the test removes it.
  std::remove(written.c_str());
}

// Sees the exact arguments of the transfer, and can answer for it.
class RecordingDownloadComponent : public DownloadComponent {
 public:
  std::string url, destination;
  TransferOptions options;
  DownloadResult answer = DownloadResult::kSuccess;
  std::exception_ptr observerError;

 protected:
  TransferOutcome Transfer(const std::string& u, const std::string& dest,
                           const TransferOptions& o) override {
    url = u;
    destination = dest;
    options = o;
    TransferOutcome outcome;
    outcome.result = answer;
    outcome.observerError = observerError;
    return outcome;
  }
};

TEST(DownloadComponent, BlanksStayInTheUrlButNotInTheNameOrFolder) {
  RecordingDownloadComponent d;
  // The URL keeps its blanks, but the file name is trimmed and decoded twice: "%2541.zip" becomes
  // "%41.zip" and then "A.zip".
  d.SetUrl("  http://127.0.0.1:1/dir/%2541.zip \t");
  d.SetDestinationFolder(" /tmp/target ");
  EXPECT_TRUE(d.Download());
  EXPECT_EQ(d.url, "  http://127.0.0.1:1/dir/%2541.zip \t");
  // The trimmed folder and the name are joined with a slash, while the folder setting itself stays
  // as given.
  EXPECT_EQ(d.destination, "/tmp/target/A.zip");
  EXPECT_EQ(d.DestinationFolder(), " /tmp/target ");
  // By default the transfer is asked to be fresh and to commit its file.
  EXPECT_TRUE(d.options.fresh);
  EXPECT_TRUE(d.options.commit);
}

TEST(DownloadComponent, APaddedUrlStillDownloads) {
  HttpFixtureServer server(SlowZip());
  TempFolder folder;
  DownloadComponent d;
  // Blanks around a real URL do not stop the transfer.
  d.SetUrl(" " + server.Url("/padded.zip") + " ");
  d.SetDestinationFolder(folder.path());
  EXPECT_TRUE(d.Download());
  EXPECT_TRUE(ReadFile(folder.path() + "padded.zip") == kBody);
}

TEST(DownloadComponent, OutOfMemoryRaisesTheSystemErrorInsteadOfACaughtOne) {
  RecordingDownloadComponent d;
  d.SetUrl("http://127.0.0.1:1/x.zip");
  d.SetDestinationFolder("/tmp/");
  // kOutOfMemory comes back from the transfer together with an observer error, to see which one
  // Download raises.
  d.answer = DownloadResult::kOutOfMemory;
  d.observerError = std::make_exception_ptr(BoomError("boom"));
  // The memory error wins, as a ResourceError with the system's text.
  EXPECT_ERROR(d.Download(), ResourceError,
               "Not enough memory resources are available to complete this operation");
}

TEST(DownloadStage, EveryTextInItsPlace) {
  const char* const expected[] = {
      "NULL",
      "Finding resource",
      "Connecting",
      "Redirecting",
      "Begin download data",
      "Downloading data",
      "End download data",
      "Begin download components",
      "Installing components",
      "End download components",
      "Using cached copy",
      "Sending request",
      "Classid available",
      "Mime type available",
      "Cache filename available",
      "Begin sync operation",
      "End sync operation",
      "Begin upload data",
      "Uploading data",
      "End uploading data",
      "Protocol classid",
      "Encoding",
      "Verfied mime type available",
      "Class install location",
      "Decoding",
      "Loading mime handler",
      "Content disposition attach",
      "Filter report mime type",
      "Clsid can instantiate",
      "Iunknown available",
      "Direct bind",
      "Raw mime type",
      "Proxy detecting",
      "Accept ranges",
  };
  // One text for each of the kStageCount codes, in code order.
  ASSERT_EQ(std::size(expected), kStageCount);
  for (std::size_t code = 0; code < kStageCount; ++code)
    EXPECT_STREQ(StageText(static_cast<DownloadStage>(code)), expected[code]) << code;
  // A stage beyond the table reads as the first.
  EXPECT_STREQ(StageText(static_cast<DownloadStage>(34)), "NULL");
  // DownloadStage is one byte, so 255 is the largest code it can hold.
  EXPECT_STREQ(StageText(static_cast<DownloadStage>(255)), "NULL");
  EXPECT_EQ(sizeof(DownloadStage), 1u);
}

}  // namespace
}  // namespace velmara::downloader
