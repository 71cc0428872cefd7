#include "downloader/core/download_component.h"

#include <gtest/gtest.h>

#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/exception.h"
#include "tests/downloader/http_fixture.h"
#include "tests/downloader/zip_fixture.h"
#include "tests/support/expect_error.h"

namespace velmara::downloader {
namespace {

using test::FilesIn;
using test::HttpAnswer;
using test::HttpFixtureServer;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

// Records every event of one component as a line, and can cancel or raise from any of them.
struct EventLog {
  std::vector<std::string> lines;
  std::vector<std::string> statuses;  // statusStr of each OnProgress, repeats collapsed
  int downloadingCount = 0;
  std::int32_t downloadingSize = 0;
  bool ended = false;
  bool endAborted = false, endError = false;
  HRESULT endCode = 1;
  std::string endText;
  std::string raiseIn;  // "begin", "downloading", "progress", "end"
  bool cancelInDownloading = false;
  bool cancelInFirstData = false;
  std::exception_ptr toRaise = std::make_exception_ptr(Exception("boom", "EBoomError"));

  void Raise(const char* where) {
    if (raiseIn == where) std::rethrow_exception(toRaise);
  }

  void Bind(DownloadComponent& d) {
    d.OnBegin = [this, &d](TObject* sender) {
      EXPECT_EQ(sender, &d);
      lines.push_back("begin");
      Raise("begin");
    };
    d.OnDownloading = [this](TObject*, std::int32_t size, bool& cancel) {
      EXPECT_FALSE(cancel);
      lines.push_back("downloading");
      ++downloadingCount;
      downloadingSize = size;
      cancel = cancelInDownloading;
      Raise("downloading");
    };
    d.OnProgress = [this](TObject*, std::int32_t position, std::int32_t max, TDownloadStatus status,
                          const std::string& statusStr, const std::string& extra, bool& cancel) {
      EXPECT_STREQ(kBindStatusText[status], statusStr.c_str());
      if (statuses.empty() || statuses.back() != statusStr) statuses.push_back(statusStr);
      lines.push_back("progress " + std::to_string(status) + " " + std::to_string(position) + "/" +
                      std::to_string(max) + " " + extra);
      if (status == dsDownloadingdata && cancelInFirstData) cancel = true;
      Raise("progress");
    };
    d.OnEnd = [this](TObject*, bool aborted, bool error, HRESULT code, const std::string& text) {
      lines.push_back("end");
      ended = true;
      endAborted = aborted;
      endError = error;
      endCode = code;
      endText = text;
      Raise("end");
    };
  }
};

// A plain function rather than a lambda: a lambda's loop in a namespace-scope initializer is a
// constant expression the compiler spends seconds trying to evaluate.
std::string LetterBody() {
  std::string body;
  for (int i = 0; i < 40000; ++i) body += static_cast<char>('A' + (i * 7) % 26);
  return body;
}
const std::string kBody = LetterBody();

HttpAnswer SlowZip() {
  HttpAnswer a;
  a.headers = {"Content-Type: application/zip"};
  a.body = kBody;
  a.chunk = 8000;
  a.pause = std::chrono::milliseconds(20);
  return a;
}

TEST(DownloadComponent, StartsWithItsDefaults) {
  DownloadComponent d(nullptr);
  EXPECT_FALSE(d.Caching());
  EXPECT_EQ(d.Url(), "");
  EXPECT_EQ(d.DestinationFolder(), "");
  EXPECT_EQ(d.FilePath(), "");
  EXPECT_FALSE(d.OnBegin || d.OnDownloading || d.OnProgress || d.OnEnd);
  // Unassigned events do nothing and leave cancel as it came.
  bool cancel = true;
  d.DoDownloading(5, cancel);
  d.DoProgress(1, 2, dsConnecting, "Connecting", "", cancel);
  EXPECT_TRUE(cancel);
  d.DoBegin();
  d.DoEnd(false, false, S_OK, "");
}

TEST(DownloadComponent, DownloadsWithEventsInOrder) {
  HttpFixtureServer server(SlowZip());
  TempFolder folder;
  DownloadComponent d(nullptr);
  EventLog log;
  log.Bind(d);
  d.SetUrl(server.Url("/GeoLiteCity.zip"));
  d.SetDestinationFolder(folder.path());

  EXPECT_TRUE(d.Download());

  EXPECT_TRUE(ReadFile(folder.path() + "GeoLiteCity.zip") == kBody);
  EXPECT_EQ(FilesIn(folder.path()), std::vector<std::string>{"GeoLiteCity.zip"});
  const std::vector<std::string> statuses = {
      "Finding resource",    "Connecting",       "Sending request",  "Mime type available",
      "Begin download data", "Downloading data", "End download data"};
  EXPECT_EQ(log.statuses, statuses);
  ASSERT_GE(log.lines.size(), 9u);
  EXPECT_EQ(log.lines.front(), "begin");
  EXPECT_EQ(log.lines[1], "progress 1 0/0 127.0.0.1");
  EXPECT_EQ(log.lines[2], "progress 2 0/0 127.0.0.1");
  EXPECT_EQ(log.lines[4], "progress 13 0/0 application/zip");
  EXPECT_EQ(log.lines[5], "progress 4 0/40000 " + d.Url());
  EXPECT_EQ(log.lines[6], "downloading");  // just before the first report with code 5
  EXPECT_TRUE(log.lines[7].starts_with("progress 5 ")) << log.lines[7];
  EXPECT_EQ(log.lines[log.lines.size() - 2],
            "progress 6 40000/40000 " + folder.path() + "GeoLiteCity.zip");
  EXPECT_EQ(log.lines.back(), "end");
  EXPECT_EQ(log.downloadingCount, 1);
  EXPECT_EQ(log.downloadingSize, 40000);
  // Served in pieces: several progress reports, counting up to the total.
  EXPECT_GE(std::count_if(log.lines.begin(), log.lines.end(),
                          [](const std::string& l) { return l.starts_with("progress 5 "); }),
            2);
  EXPECT_EQ(log.lines[log.lines.size() - 3], "progress 5 40000/40000 " + d.Url());
  EXPECT_FALSE(log.endAborted);
  EXPECT_FALSE(log.endError);
  EXPECT_EQ(log.endCode, S_OK);
  EXPECT_EQ(log.endText, "The operation completed successfully");

  const std::string request = server.received();
  EXPECT_TRUE(request.starts_with("GET /GeoLiteCity.zip HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("\r\nCache-Control: no-cache\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nPragma: no-cache\r\n"), std::string::npos) << request;
}

TEST(DownloadComponent, CachingLeavesTheCacheHeadersOut) {
  HttpFixtureServer server(SlowZip());
  TempFolder folder;
  DownloadComponent d(nullptr);
  d.SetCaching(true);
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
  DownloadComponent d(nullptr);
  EventLog log;
  log.Bind(d);
  const std::string location = server.Url("/files/GeoLiteCity.zip");
  HttpFixtureServer redirecting([&] {
    HttpAnswer a = moved;
    a.headers = {"Location: " + location};
    return a;
  }());
  d.SetUrl(redirecting.Url("/GeoLiteCity.zip"));
  d.SetDestinationFolder(folder.path());
  EXPECT_TRUE(d.Download()) << std::hex << log.endCode;
  EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "progress 3 0/0 " + location),
            log.lines.end());
  EXPECT_TRUE(ReadFile(folder.path() + "GeoLiteCity.zip") == kBody);
}

struct FailureCase {
  const char* what;
  std::function<std::string(HttpFixtureServer&)> url;
  HttpAnswer answer;
  HRESULT code;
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
  cut.cutAfter = 10000;
  HttpAnswer reset = SlowZip();
  reset.cutAfter = 10000;
  reset.reset = true;
  HttpAnswer stalled = SlowZip();
  stalled.stallAfterHead = true;
  // The limits below: at least 1 KiB/s over 1 s, at most 64 KiB.
  HttpAnswer trickle = SlowZip();
  trickle.chunk = 16;
  trickle.pause = std::chrono::milliseconds(100);
  HttpAnswer endless;
  endless.body = std::string(4096, 'e');
  endless.announcedLength = -2;
  endless.endless = true;
  HttpAnswer announcedTooLong = SlowZip();
  announcedTooLong.announcedLength = 65537;
  auto archive = [](HttpFixtureServer& s) { return s.Url("/GeoLiteCity.zip"); };
  const FailureCase cases[] = {
      {"404", archive, notFound, INET_E_DOWNLOAD_FAILURE, "The server answered 404 Not Found"},
      {"500", archive, serverError, INET_E_DOWNLOAD_FAILURE,
       "The server answered 500 Internal Server Error"},
      {"cut short", archive, cut, INET_E_DOWNLOAD_FAILURE, "transfer closed with "},
      {"reset", archive, reset, INET_E_DOWNLOAD_FAILURE, "Recv failure: Connection reset by peer"},
      {"refused",
       [](HttpFixtureServer&) {
         return "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) +
                "/GeoLiteCity.zip";
       },
       SlowZip(), INET_E_CANNOT_CONNECT, "Failed to connect to 127.0.0.1 port "},
      {"unresolvable",
       [](HttpFixtureServer&) { return "http://" + test::UnresolvableHost() + "/GeoLiteCity.zip"; },
       SlowZip(), INET_E_RESOURCE_NOT_FOUND, "Could not resolve host"},
      {"stalled", archive, stalled, INET_E_CONNECTION_TIMEOUT, "Operation too slow"},
      {"trickle", archive, trickle, INET_E_CONNECTION_TIMEOUT, "Operation too slow"},
      {"endless", archive, endless, INET_E_DOWNLOAD_FAILURE,
       "The archive is larger than 65536 bytes"},
      {"announced too long", archive, announcedTooLong, INET_E_DOWNLOAD_FAILURE,
       "The archive is larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpFixtureServer server(c.answer);
    TempFolder folder;
    WriteFile(folder.path() + "GeoLiteCity.zip", "old archive");
    DownloadComponent d(nullptr);
    d.SetTransferLimits({std::chrono::seconds(30), std::chrono::seconds(1), 1024, 65536});
    EventLog log;
    log.Bind(d);
    d.SetUrl(c.url(server));
    d.SetDestinationFolder(folder.path());
    EXPECT_FALSE(d.Download());
    EXPECT_TRUE(log.ended);
    EXPECT_FALSE(log.endAborted);
    EXPECT_TRUE(log.endError);
    EXPECT_EQ(log.endCode, c.code) << std::hex << log.endCode;
    EXPECT_EQ(log.endText, "");  // the system has no text for the download call's own statuses
    EXPECT_EQ(d.LastStatus(), c.code);
    EXPECT_TRUE(d.FailureText().starts_with(c.failure)) << d.FailureText();
    EXPECT_EQ(log.lines.front(), "begin");
    EXPECT_EQ(log.lines.back(), "end");
    EXPECT_EQ(FilesIn(folder.path()), std::vector<std::string>{"GeoLiteCity.zip"});
    EXPECT_EQ(ReadFile(folder.path() + "GeoLiteCity.zip"), "old archive");
  }
}

TEST(DownloadComponent, CancelFromOnDownloadingSuppressesThatProgressReport) {
  HttpFixtureServer server(SlowZip());
  TempFolder folder;
  DownloadComponent d(nullptr);
  EventLog log;
  log.cancelInDownloading = true;
  log.Bind(d);
  d.SetUrl(server.Url("/GeoLiteCity.zip"));
  d.SetDestinationFolder(folder.path());
  EXPECT_FALSE(d.Download());
  EXPECT_EQ(log.downloadingCount, 1);
  EXPECT_EQ(std::find(log.statuses.begin(), log.statuses.end(), "Downloading data"),
            log.statuses.end());
  EXPECT_EQ(log.lines[log.lines.size() - 2], "downloading");
  EXPECT_TRUE(log.endAborted);
  EXPECT_FALSE(log.endError);
  EXPECT_EQ(log.endCode, E_ABORT);
  EXPECT_EQ(log.endText, "Operation aborted");
  EXPECT_TRUE(FilesIn(folder.path()).empty());
}

TEST(DownloadComponent, CancelFromOnProgressAbortsTheTransfer) {
  HttpFixtureServer server(SlowZip());
  TempFolder folder;
  DownloadComponent d(nullptr);
  EventLog log;
  log.cancelInFirstData = true;
  log.Bind(d);
  d.SetUrl(server.Url("/GeoLiteCity.zip"));
  d.SetDestinationFolder(folder.path());
  EXPECT_FALSE(d.Download());
  EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                          [](const std::string& l) { return l.starts_with("progress 5 "); }),
            1);
  EXPECT_TRUE(log.endAborted);
  EXPECT_EQ(log.endCode, E_ABORT);
  EXPECT_TRUE(FilesIn(folder.path()).empty());
}

TEST(DownloadComponent, AnErrorInAnyHandlerComesOutOfDownload) {
  struct Case {
    const char* where;
    std::exception_ptr error;
    const char* className;
    const char* message;
    bool fileKept;  // the transfer itself still succeeded
    bool ended;
  };
  const Case cases[] = {
      {"begin", std::make_exception_ptr(Exception("boom", "EBoomError")), "EBoomError", "boom",
       false, true},
      {"downloading", std::make_exception_ptr(Exception("size", "EBoomError")), "EBoomError",
       "size", false, true},
      {"progress", std::make_exception_ptr(std::runtime_error("plain")), "Exception", "plain",
       false, true},
      {"end", std::make_exception_ptr(Exception("after", "EBoomError")), "EBoomError", "after",
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    HttpFixtureServer server(SlowZip());
    TempFolder folder;
    DownloadComponent d(nullptr);
    EventLog log;
    log.raiseIn = c.where;
    log.toRaise = c.error;
    log.Bind(d);
    d.SetUrl(server.Url("/GeoLiteCity.zip"));
    d.SetDestinationFolder(folder.path());
    EXPECT_ERROR(d.Download(), c.className, c.message);
    EXPECT_EQ(log.ended, c.ended);
    EXPECT_EQ(log.lines.back(), "end");
    if (std::string(c.where) == "begin") {
      EXPECT_EQ(log.endCode, E_INVALIDARG);
    }
    if (std::string(c.where) == "progress" || std::string(c.where) == "downloading") {
      EXPECT_TRUE(log.endAborted);
    }
    EXPECT_EQ(FilesIn(folder.path()).size(), c.fileKept ? 1u : 0u);
  }
}

TEST(DownloadComponent, UrlErrorsComeBeforeAnyTransfer) {
  struct Case {
    std::string url;
    std::string message;
    bool withFilePath = false;  // a full destination path still takes the URL's decoding
  };
  HttpFixtureServer server(SlowZip());
  const std::string base = server.Url("");
  auto at = [&](std::size_t offset) { return std::to_string(base.size() + offset); };
  const Case cases[] = {
      {"", "List index out of bounds (-1)"},
      {"   ", "List index out of bounds (-1)"},
      {base + "/Geo%zzLite.zip", "Invalid URL encoded character (%zz) at position " + at(5)},
      {base + "/GeoLite.zip%4",
       "Error decoding URL style (%XX) encoded string at position " + at(13)},
      {base + "/..%252F..%252Fescape", "Invalid file name \"../../escape\" in the URL"},
      {base + "/..", "Invalid file name \"..\" in the URL"},
      {"", "List index out of bounds (-1)", true},
      {base + "/Geo%zzLite.zip", "Invalid URL encoded character (%zz) at position " + at(5), true},
      {base + "/GeoLite.zip%4",
       "Error decoding URL style (%XX) encoded string at position " + at(13), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + (c.withFilePath ? " with a file path" : ""));
    TempFolder folder;
    DownloadComponent d(nullptr);
    EventLog log;
    log.Bind(d);
    d.SetUrl(c.url);
    d.SetDestinationFolder(folder.path());
    if (c.withFilePath) d.SetFilePath(folder.path() + "given.zip");
    EXPECT_ERROR(d.Download(), "", c.message);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(FilesIn(folder.path()).empty());
  }
  EXPECT_EQ(server.connectionCount(), 0);
}

TEST(DownloadComponent, FailuresBeforeTheBindingFireNoEvent) {
  const std::pair<std::string, HRESULT> cases[] = {
      {"ftp://127.0.0.1/GeoLiteCity.zip", INET_E_UNKNOWN_PROTOCOL},
      {"http://[bad/GeoLiteCity.zip", INET_E_INVALID_URL},
  };
  for (const auto& [url, code] : cases) {
    SCOPED_TRACE(url);
    TempFolder folder;
    DownloadComponent d(nullptr);
    EventLog log;
    log.Bind(d);
    d.SetUrl(url);
    d.SetDestinationFolder(folder.path());
    EXPECT_FALSE(d.Download());
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(FilesIn(folder.path()).empty());
  }
  // The statuses themselves, seen from the download call.
  TempFolder folder;
  EXPECT_EQ(UrlDownloadToFile("ftp://127.0.0.1/x", folder.path() + "x", nullptr),
            INET_E_UNKNOWN_PROTOCOL);
  EXPECT_EQ(UrlDownloadToFile("http://[bad/x", folder.path() + "x", nullptr), INET_E_INVALID_URL);
}

TEST(DownloadComponent, DestinationFolderDefaultsToTheProgramFolderAndIsKept) {
  HttpFixtureServer server(SlowZip());
  DownloadComponent d(nullptr);
  d.SetUrl(server.Url("/velmara-default-folder-test.bin"));
  EXPECT_TRUE(d.Download());
  EXPECT_EQ(d.DestinationFolder(), ProgramFolder());
  EXPECT_TRUE(d.DestinationFolder().ends_with("/"));
  const std::string written = ProgramFolder() + "velmara-default-folder-test.bin";
  EXPECT_TRUE(ReadFile(written) == kBody);
  std::remove(written.c_str());
}

// Sees the exact arguments of the download call, and can answer for it.
class RecordingDownloadComponent : public DownloadComponent {
 public:
  using DownloadComponent::DownloadComponent;
  std::string url, destination;
  HRESULT answer = S_OK;
  std::function<void(IBindStatusCallback*)> drive;

 protected:
  HRESULT CallUrlDownloadToFile(const std::string& u, const std::string& dest,
                                IBindStatusCallback* callback) override {
    url = u;
    destination = dest;
    if (drive) drive(callback);
    return answer;
  }
};

TEST(DownloadComponent, BlanksStayInTheUrlButNotInTheNameOrFolder) {
  RecordingDownloadComponent d(nullptr);
  d.SetUrl("  http://127.0.0.1:1/dir/%2541.zip \t");
  d.SetDestinationFolder(" /tmp/target ");
  EXPECT_TRUE(d.Download());
  EXPECT_EQ(d.url, "  http://127.0.0.1:1/dir/%2541.zip \t");
  EXPECT_EQ(d.destination, "/tmp/target/A.zip");
  EXPECT_EQ(d.DestinationFolder(), " /tmp/target ");

  d.SetFilePath("/somewhere/else/db.zip");
  EXPECT_TRUE(d.Download());
  EXPECT_EQ(d.destination, "/somewhere/else/db.zip");
}

TEST(DownloadComponent, APaddedUrlStillDownloads) {
  HttpFixtureServer server(SlowZip());
  TempFolder folder;
  DownloadComponent d(nullptr);
  d.SetUrl(" " + server.Url("/padded.zip") + " ");
  d.SetDestinationFolder(folder.path());
  EXPECT_TRUE(d.Download());
  EXPECT_TRUE(ReadFile(folder.path() + "padded.zip") == kBody);
}

TEST(DownloadComponent, OutOfMemoryRaisesTheSystemErrorInsteadOfACaughtOne) {
  RecordingDownloadComponent d(nullptr);
  EventLog log;
  log.raiseIn = "begin";
  log.Bind(d);
  d.SetUrl("http://127.0.0.1:1/x.zip");
  d.SetDestinationFolder("/tmp/");
  d.answer = E_OUTOFMEMORY;
  d.drive = [](IBindStatusCallback* cb) {
    EXPECT_EQ(cb->OnStartBinding(0, nullptr), E_INVALIDARG);
  };
  EXPECT_ERROR(d.Download(), "EOSError",
               "Not enough memory resources are available to complete this operation");
}

TEST(DownloadCallback, AnswersTheDownloadCalls) {
  DownloadComponent d(nullptr);
  d.SetUrl("http://example.invalid/x");
  EventLog log;
  log.Bind(d);
  auto* callBack = new DownloadCallback();
  ComPtr<IBindStatusCallback> ref(callBack);
  callBack->SetDownloader(&d);
  EXPECT_EQ(callBack->RefCount(), 1u);

  void* object = nullptr;
  EXPECT_EQ(ref->QueryInterface(IID_IBindStatusCallback, &object), S_OK);
  EXPECT_EQ(object, static_cast<IBindStatusCallback*>(callBack));
  EXPECT_EQ(ref->QueryInterface(IID_IUnknown, &object), S_OK);
  EXPECT_EQ(callBack->RefCount(), 3u);
  ref->Release();
  ref->Release();
  const GUID other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(ref->QueryInterface(other, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);

  std::int32_t priority = 0;
  EXPECT_EQ(ref->GetPriority(&priority), E_NOTIMPL);
  EXPECT_EQ(ref->OnLowResource(0), S_OK);
  EXPECT_EQ(ref->OnDataAvailable(0, 0, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(ref->OnObjectAvailable(IID_IUnknown, nullptr), E_NOTIMPL);
  std::uint32_t flags = 0;
  BindInfo info;
  EXPECT_EQ(ref->GetBindInfo(&flags, &info), S_OK);
  callBack->SetCaching(true);
  EXPECT_EQ(ref->GetBindInfo(&flags, &info), E_NOTIMPL);

  // Codes above 33 arrive as dsNULL, with the download call's text kept; 2^32-1 compares unsigned.
  EXPECT_EQ(ref->OnProgress(1, 2, 34, "extra"), S_OK);
  EXPECT_EQ(ref->OnProgress(1, 2, 0xFFFFFFFFu, nullptr), S_OK);
  EXPECT_EQ(log.lines[0], "progress 0 1/2 extra");
  EXPECT_EQ(log.lines[1], "progress 0 1/2 ");
  EXPECT_EQ(log.statuses, std::vector<std::string>{"NULL"});

  // Totals of 2 GiB and more arrive negative.
  EXPECT_EQ(ref->OnProgress(3000000000u, 3000000000u, 5, nullptr), S_OK);
  EXPECT_EQ(log.downloadingSize, -1294967296);
  EXPECT_EQ(log.lines.back(), "progress 5 -1294967296/-1294967296 ");

  EXPECT_EQ(ref->OnStopBinding(INET_E_DOWNLOAD_FAILURE, nullptr), S_OK);
  EXPECT_EQ(callBack->lastResult(), INET_E_DOWNLOAD_FAILURE);
  EXPECT_FALSE(callBack->caught());

  // A later caught error replaces an earlier one.
  log.raiseIn = "end";
  log.toRaise = std::make_exception_ptr(Exception("first", "EFirst"));
  EXPECT_EQ(ref->OnStopBinding(S_OK, nullptr), S_OK);
  log.toRaise = std::make_exception_ptr(Exception("second", "ESecond"));
  EXPECT_EQ(ref->OnStopBinding(S_OK, nullptr), S_OK);
  EXPECT_TRUE(callBack->caught());
  EXPECT_EQ(callBack->caughtClass(), "ESecond");
  EXPECT_EQ(callBack->caughtMessage(), "second");
  log.raiseIn = "progress";
  EXPECT_EQ(ref->OnProgress(1, 2, 5, nullptr), E_ABORT);
}

TEST(BindStatusText, HoldsTheThirtyFourTexts) {
  EXPECT_STREQ(kBindStatusText[dsNULL], "NULL");
  EXPECT_STREQ(kBindStatusText[dsDownloadingdata], "Downloading data");
  EXPECT_STREQ(kBindStatusText[dsMimetypeavailable], "Mime type available");
  EXPECT_STREQ(kBindStatusText[dsVerfiedmimetypeavailable], "Verfied mime type available");
  EXPECT_STREQ(kBindStatusText[dsAcceptranges], "Accept ranges");
  EXPECT_EQ(sizeof(TDownloadStatus), 1u);
}

TEST(BindStatusText, EveryTextInItsPlace) {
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
  ASSERT_EQ(std::size(expected), kBindStatusText.size());
  for (std::size_t code = 0; code < kBindStatusText.size(); ++code)
    EXPECT_STREQ(kBindStatusText[code], expected[code]) << code;
}

TEST(DownloadCallback, StatusCodesUpTo33KeepTheirTextAndLaterOnesAreNull) {
  DownloadComponent d(nullptr);
  d.SetUrl("http://example.invalid/x");
  EventLog log;
  log.Bind(d);
  auto* callBack = new DownloadCallback();
  ComPtr<IBindStatusCallback> ref(callBack);
  callBack->SetDownloader(&d);
  for (std::uint32_t code : {1u, 32u, 33u, 34u}) EXPECT_EQ(ref->OnProgress(1, 2, code, ""), S_OK);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"progress 1 1/2 ", "progress 32 1/2 ",
                                                 "progress 33 1/2 ", "progress 0 1/2 "}));
  EXPECT_EQ(log.statuses, (std::vector<std::string>{"Finding resource", "Proxy detecting",
                                                    "Accept ranges", "NULL"}));
}

TEST(TComponent, TheOwnerFreesWhatItOwns) {
  auto owner = std::make_unique<TComponent>(nullptr);
  auto* first = new DownloadComponent(owner.get());
  auto* second = new DownloadComponent(owner.get());
  EXPECT_EQ(first->Owner(), owner.get());
  delete second;  // unlinks itself
  owner.reset();  // frees the first; a leak or a double free shows under the sanitizers
}

}  // namespace
}  // namespace velmara::downloader
