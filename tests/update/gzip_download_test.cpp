// The download of a gzip file against a loopback server: the unpacked bytes when all is well,
// and the reason when the stream, the server or the transfer is not.
#include "tools/update/gzip_download.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/atomic_file.h"
#include "common/exception.h"
#include "tests/support/loopback_server.h"
#include "tests/support/named_pipe.h"
#include "tests/support/temp_folder.h"
#include "tests/update/release_server.h"

namespace velmara::update {
namespace {

using test::Gzip;
using test::Served;

// Bytes that do not compress to nothing, so that a cut lands inside the deflate data.
std::string Payload(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    // A linear congruential step. Bits 16 and up pick one of the 12 characters, so a given seed
    // always yields the same bytes.
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>("abcdefghij \n"[(seed >> 16) % 12]);
  }
  return bytes;
}

struct Outcome {
  std::optional<Fetched> fetched;
  std::string unpacked;
  std::string error;
};

// Each fetch gets its own folder. The output file is read back whether or not DownloadGzip threw,
// so a case can check what reached it.
Outcome Fetch(const std::string& url, const DownloadLimits& limits) {
  test::TempFolder folder;
  AtomicFile out(folder / "out");
  Outcome outcome;
  try {
    // Only Exception is caught; any other exception escapes and fails the test.
    outcome.fetched = DownloadGzip(url, out, limits);
  } catch (const Exception& error) {
    outcome.error = error.message();
  }
  outcome.unpacked = test::ReadFile(out.readPath());
  return outcome;
}

TEST(GzipDownload, UnpacksWholeStreamsAndSaysWhatIsWrongWithTheRest) {
  const std::string payload = Payload(200000, 1), second = Payload(5000, 2);
  const std::string gz = Gzip(payload);
  // Flips the low bit of the byte `fromEnd` bytes from the end. A gzip member ends with a 4-byte
  // CRC-32 and then a 4-byte length, so 8 lands in the CRC and 4 in the length.
  auto flipped = [&gz](std::size_t fromEnd) {
    std::string bytes = gz;
    bytes[bytes.size() - fromEnd] = static_cast<char>(bytes[bytes.size() - fromEnd] ^ 1);
    return bytes;
  };
  const DownloadLimits normal;
  DownloadLimits small;
  // One byte below the compressed size, so the download is over the limit by exactly one byte.
  small.maxCompressed = gz.size() - 1;
  DownloadLimits smallUnpacked;
  // Likewise one byte below the unpacked size, so the limit is passed only at the stream's last
  // byte.
  smallUnpacked.maxUnpacked = payload.size() - 1;
  DownloadLimits shortWindow;
  // A short stall window keeps the stalling case to a couple of seconds.
  shortWindow.stallWindow = std::chrono::milliseconds(1500);

  struct Case {
    const char* name;
    Served served;
    DownloadLimits limits;
    std::optional<Fetched> fetched;  // empty: an error
    std::string unpacked;            // what reached the file when it is fetched
    std::string error{};             // part of the error
  };
  // Each entry gives either a Fetched value with the bytes it must unpack to, or no value and a
  // piece of the expected error message.
  const Case cases[] = {
      {"a whole file", {.body = gz}, normal, Fetched::kDone, payload},
      {"two members", {.body = gz + Gzip(second)}, normal, Fetched::kDone, payload + second},
      {"cut in the middle",
       {.body = gz.substr(0, gz.size() / 2)},
       normal,
       {},
       "",
       "not a whole gzip file: it ends before its end"},
      {"its last byte missing",
       {.body = gz.substr(0, gz.size() - 1)},
       normal,
       {},
       "",
       "not a whole gzip file: it ends before its end"},
      {"a wrong CRC",
       {.body = flipped(8)},
       normal,
       {},
       "",
       "not a whole gzip file: incorrect data check"},
      {"a wrong length",
       {.body = flipped(4)},
       normal,
       {},
       "",
       "not a whole gzip file: incorrect length check"},
      {"bytes after the member that are none",
       {.body = gz + "junk"},
       normal,
       {},
       "",
       "not a whole gzip file: incorrect header check"},
      {"an HTML page",
       {.body = "<html><body>Moved</body></html>"},
       normal,
       {},
       "",
       "not a whole gzip file: incorrect header check"},
      {"404", {.status = 404}, normal, Fetched::kNotFound, ""},
      {"500", {.status = 500}, normal, {}, "", "the server answered 500"},
      {"closed before the announced length",
       {.body = gz, .cutAfter = 1000},
       normal,
       {},
       "",
       "transfer closed"},
      {"larger than the limit",
       {.body = gz},
       small,
       {},
       "",
       "larger than " + std::to_string(gz.size() - 1) + " bytes"},
      {"unpacks to more than the limit",
       {.body = gz},
       smallUnpacked,
       {},
       "",
       "unpacks to more than " + std::to_string(payload.size() - 1) + " bytes"},
      {"a server that stalls",
       {.body = gz, .cutAfter = 1000, .stall = true},
       shortWindow,
       {},
       "",
       "stalled: fewer than 1024 bytes a second over 1.5 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server for each case, serving only file.gz with that case's behaviour.
    test::ReleaseServer server({{"file.gz", c.served}});
    const Outcome outcome = Fetch(server.Base() + "file.gz", c.limits);
    EXPECT_EQ(outcome.fetched, c.fetched) << outcome.error;
    // A kNotFound case is checked by its outcome alone.
    if (c.fetched == Fetched::kDone) {
      EXPECT_TRUE(outcome.unpacked == c.unpacked) << outcome.unpacked.size();
    } else if (!c.fetched) {
      // Every error names the URL after "Cannot download", whatever the reason that follows.
      EXPECT_NE(outcome.error.find("Cannot download " + server.Base() + "file.gz: "),
                std::string::npos)
          << outcome.error;
      EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
    }
  }
}

TEST(GzipDownload, LocalFilesAndServersThatAreNotThere) {
  test::TempFolder folder;
  std::ofstream(folder / "file.gz", std::ios::binary) << Gzip("local data");
  Outcome local = Fetch("file://" + (folder / "file.gz"), {});
  EXPECT_EQ(local.fetched, Fetched::kDone) << local.error;
  EXPECT_EQ(local.unpacked, "local data");
  // A local file that does not exist counts as not found, not as an error.
  EXPECT_EQ(Fetch("file://" + (folder / "none.gz"), {}).fetched, Fetched::kNotFound);

  // A port with nothing listening, so the connection is refused.
  const std::string url =
      "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) + "/file.gz";
  const Outcome refused = Fetch(url, {});
  EXPECT_FALSE(refused.fetched.has_value());
  EXPECT_NE(refused.error.find("Cannot download " + url + ": Failed to connect"), std::string::npos)
      << refused.error;
  // An unsupported scheme still fails with the URL named; the reason after it is not checked.
  const Outcome scheme = Fetch("ftp://127.0.0.1/file.gz", {});
  EXPECT_NE(scheme.error.find("Cannot download ftp://127.0.0.1/file.gz: "), std::string::npos)
      << scheme.error;
}

// A named pipe (or a device) as the source would hold the run, and the folder's lock, for ever:
// only a regular file is read.
TEST(GzipDownload, ALocalSourceMustBeARegularFile) {
  test::TempFolder folder;
  const std::string pipe = folder / "release.mmdb.gz";
  Outcome outcome;
  {
    test::NamedPipe named(pipe);
    // The fetch runs while the pipe exists and no writer ever opens it; it returns only because
    // the source is rejected before any read.
    outcome = Fetch("file://" + pipe, {});
  }
  EXPECT_FALSE(outcome.fetched.has_value());
  EXPECT_EQ(outcome.error, "Cannot download file://" + pipe + ": Couldn't open file " + pipe +
                               ": not a regular file");
  // /dev/zero, a character device, is rejected the same way.
  const Outcome device = Fetch("file:///dev/zero", {});
  EXPECT_EQ(device.error,
            "Cannot download file:///dev/zero: Couldn't open file /dev/zero: not a regular file");
}

}  // namespace
}  // namespace velmara::update
