// The tolvek program itself, run as a child in a folder of its own against a server at its
// download URL (the build setting, http://127.0.0.1:8377/GeoLiteCity.zip unless changed): its exit
// status, what it says on standard error, and what a kill in the middle of a download leaves
// behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "tests/downloader/http_fixture.h"
#include "tests/downloader/zip_fixture.h"
#include "tests/support/city_db_writer.h"

namespace velmara::downloader {
namespace {

using test::FilesIn;
using test::HttpAnswer;
using test::HttpFixtureServer;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

// The port of the download URL when it is http://127.0.0.1:PORT/GeoLiteCity.zip; 0 when the
// build points elsewhere.
std::uint16_t DownloadPort() {
  const std::string url = VELMARA_DOWNLOAD_URL;
  const std::string prefix = "http://127.0.0.1:";
  if (!url.starts_with(prefix) || !url.ends_with("/GeoLiteCity.zip")) return 0;
  return static_cast<std::uint16_t>(std::stoi(url.substr(prefix.size())));
}

// tolvek running in `folder`, offscreen, its standard error read by the test.
class Tolvek {
 public:
  explicit Tolvek(const std::string& folder) {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(err[1], 2);
      if (::chdir(folder.c_str()) != 0) ::_exit(127);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      ::execl(TOLVEK_PATH, "tolvek", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(err[1]);
    stderr_ = err[0];
  }
  ~Tolvek() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(stderr_);
  }

  // Reads standard error until it holds `text`; false when 30 s pass first or the child ends.
  bool WaitForError(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (errors_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{stderr_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(stderr_, buffer, sizeof buffer);
      if (n <= 0) return false;
      errors_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  // The exit status, or -signal; -1000 when the child is still running after `limit`.
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    for (std::int64_t i = 0; i < limit.count() / 10 && !status_; ++i) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_)
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      else
        ::poll(nullptr, 0, 10);
    }
    return status_.value_or(-1000);
  }
  void Signal(int signal) { ::kill(pid_, signal); }
  const std::string& errors() const { return errors_; }
  // What tolvek itself said on standard error (Qt's own warnings left out), once the child has
  // ended and closed it (at most 30 s).
  std::string OwnErrors() {
    for (int i = 0; i < 3000; ++i) {
      pollfd p{stderr_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(stderr_, buffer, sizeof buffer);
      if (n <= 0) break;
      errors_.append(buffer, static_cast<std::size_t>(n));
    }
    std::string own;
    for (std::size_t start = 0; start < errors_.size();) {
      const std::size_t end = std::min(errors_.find('\n', start), errors_.size());
      const std::string line = errors_.substr(start, end + 1 - start);
      if (!line.starts_with("QStandardPaths: ")) own += line;
      start = end + 1;
    }
    return own;
  }

 private:
  pid_t pid_ = -1;
  int stderr_ = -1;
  std::string errors_;
  std::optional<int> status_;
};

HttpAnswer Serve(std::string body) {
  HttpAnswer a;
  a.headers = {"Content-Type: application/zip"};
  a.body = std::move(body);
  return a;
}

// One test, so that the cases never share the port at the same time.
TEST(TolvekProgram, ExitStatusReportsAndWhatAKillLeaves) {
  const std::uint16_t port = DownloadPort();
  if (port == 0) GTEST_SKIP() << "the download URL is not on 127.0.0.1";
  const std::string fresh = test::BuildCityDatabaseString(test::SampleCityEntries());
  const std::string old = test::BuildCityDatabaseString({test::SampleCityEntries()[0]});
  auto serveOnPort = [&](HttpAnswer answer) -> std::optional<HttpFixtureServer> {
    try {
      return std::optional<HttpFixtureServer>(std::in_place, std::move(answer), port);
    } catch (const std::runtime_error&) {
      return std::nullopt;
    }
  };

  {
    SCOPED_TRACE("a good archive: exit status 0");
    auto server = serveOnPort(Serve(test::MakeZip({{"GeoLiteCity.dat", fresh}})));
    if (!server) GTEST_SKIP() << "port " << port << " is taken";
    TempFolder folder;
    WriteFile(folder / "GeoLiteCity.dat", old);
    Tolvek tolvek(folder.path());
    EXPECT_EQ(tolvek.Wait(), 0) << tolvek.errors();
    EXPECT_TRUE(ReadFile(folder / "GeoLiteCity.dat") == fresh);
    EXPECT_EQ(FilesIn(folder.path()),
              (std::vector<std::string>{"GeoLiteCity.dat", "GeoLiteCity.zip"}));
  }

  HttpAnswer notFound;
  notFound.status = 404;
  notFound.reason = "Not Found";
  notFound.body = "<html>gone</html>";
  struct Failure {
    const char* what;
    HttpAnswer answer;
    std::string error;  // on standard error while the error box is shown
  };
  const Failure failures[] = {
      {"404", notFound,
       "tolvek: Download failed: The server answered 404 Not Found\nGeoLiteCity.dat was not "
       "changed\n"},
      {"an HTML page as the database",
       Serve(test::MakeZip({{"GeoLiteCity.dat", "<html><body>Log in</body></html>"}})),
       "tolvek: \"GeoLiteCity.dat\" in the archive is no city database: it holds no structure "
       "block of a city edition\nGeoLiteCity.dat was not changed\n"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    auto server = serveOnPort(f.answer);
    if (!server) GTEST_SKIP() << "port " << port << " is taken";
    TempFolder folder;
    WriteFile(folder / "GeoLiteCity.dat", old);
    Tolvek tolvek(folder.path());
    // The error box waits for the user; SIGTERM ends tolvek as its OK would.
    ASSERT_TRUE(tolvek.WaitForError(f.error)) << tolvek.errors();
    tolvek.Signal(SIGTERM);
    EXPECT_EQ(tolvek.Wait(), 1);
    EXPECT_TRUE(ReadFile(folder / "GeoLiteCity.dat") == old);
  }

  // An end signal ends tolvek at once in every state of a transfer that waits for the server,
  // where it used to wait for the stall limit (60 s): the old files stay as they were.
  HttpAnswer silent;
  silent.silent = true;
  HttpAnswer stalled = Serve(std::string(100000, 's'));
  stalled.stallAfterHead = true;
  struct Ending {
    const char* what;
    HttpAnswer answer;
    int signal;
  };
  const Ending endings[] = {
      {"SIGTERM while waiting for the first byte", silent, SIGTERM},
      {"SIGINT in a stalled body", stalled, SIGINT},
      {"SIGHUP while waiting for the first byte", silent, SIGHUP},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.what);
    auto server = serveOnPort(e.answer);
    if (!server) GTEST_SKIP() << "port " << port << " is taken";
    TempFolder folder;
    WriteFile(folder / "GeoLiteCity.dat", old);
    WriteFile(folder / "GeoLiteCity.zip", "old archive");
    // Newer than the database: after a failed download it would be unpacked, but not once an end
    // signal has come.
    std::filesystem::last_write_time(
        folder / "GeoLiteCity.zip",
        std::filesystem::last_write_time(folder / "GeoLiteCity.dat") + std::chrono::hours(1));
    Tolvek tolvek(folder.path());
    for (int i = 0;
         i < 1000 && server->received().find("GET /GeoLiteCity.zip") == std::string::npos; ++i)
      ::poll(nullptr, 0, 10);
    ASSERT_NE(server->received().find("GET /GeoLiteCity.zip"), std::string::npos);
    ::poll(nullptr, 0, 300);  // well into the wait
    tolvek.Signal(e.signal);
    EXPECT_EQ(tolvek.Wait(std::chrono::seconds(5)), 1) << tolvek.errors();
    // A quiet end: the archive in the folder (newer than the database) is not unpacked then,
    // and no error is said besides the cancel.
    EXPECT_EQ(tolvek.OwnErrors(), "tolvek: Download cancelled\n");
    EXPECT_TRUE(ReadFile(folder / "GeoLiteCity.dat") == old);
    EXPECT_EQ(ReadFile(folder / "GeoLiteCity.zip"), "old archive");
    EXPECT_EQ(FilesIn(folder.path()),
              (std::vector<std::string>{"GeoLiteCity.dat", "GeoLiteCity.zip"}));
  }

  {
    SCOPED_TRACE("killed in the middle of the download");
    // 8 MiB in pieces: the kill comes once 1 MiB has gone out.
    std::atomic<std::size_t> sent{0};
    std::optional<test::LoopbackServer> server;
    try {
      server.emplace(
          [&](test::Connection& connection) {
            if (connection.ReadHttpRequest().empty()) return;
            connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 8388608\r\n\r\n");
            const std::string piece(65536, 'k');
            for (int i = 0; i < 128 && !connection.stopping(); ++i) {
              if (!connection.Send(piece)) return;
              sent += piece.size();
              if (sent >= (1u << 20)) connection.WaitForPeerClose(std::chrono::seconds(30));
            }
          },
          port);
    } catch (const std::runtime_error&) {
      GTEST_SKIP() << "port " << port << " is taken";
    }
    TempFolder folder;
    WriteFile(folder / "GeoLiteCity.dat", old);
    Tolvek tolvek(folder.path());
    for (int i = 0; i < 3000 && sent < (1u << 20); ++i) ::poll(nullptr, 0, 10);
    ASSERT_GE(sent.load(), 1u << 20);
    tolvek.Signal(SIGKILL);
    EXPECT_EQ(tolvek.Wait(), -SIGKILL);
    // The staged archive had no name: nothing is left of it.
    EXPECT_EQ(FilesIn(folder.path()), std::vector<std::string>{"GeoLiteCity.dat"});
    EXPECT_TRUE(ReadFile(folder / "GeoLiteCity.dat") == old);
  }
}

}  // namespace
}  // namespace velmara::downloader
