/*
 * Downloads one gzip file and unpacks it as it arrives into the caller's AtomicFile. DownloadGzip
 * chooses the path by URL scheme: a file URL is read by Transfer::ReadFile in 64 KiB pieces, and
 * any other URL goes through a libcurl easy handle that SetUpHttp wires to Transfer's static
 * callbacks. Both paths feed the same Transfer, which holds the zlib stream and the byte counters.
 * A failed check stores a reason and returns false, which stops ReadFile's loop or makes libcurl
 * abort. Afterwards DownloadGzip turns a stored reason, an HTTP outcome or an unfinished gzip
 * member into UpdateError, and returns kDone only when none applies.
 */
#include "tools/update/gzip_download.h"

#include <curl/curl.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/curl_url.h"
#include "common/exception.h"
#include "common/local_file.h"
#include "common/stall_watch.h"
#include "common/text_bytes.h"
#include "velmara/version.h"

namespace velmara::update {
namespace {

// The transfer's state, shared with libcurl's callbacks.
class Transfer {
 public:
  // The stall watch starts here, before any byte arrives, so the wait for the server's answer
  // counts against the window too.
  Transfer(std::string url, AtomicFile& out, const DownloadLimits& limits,
           const std::function<void(const DownloadProgress&)>& progress)
      : url_(std::move(url)),
        out_(out),
        limits_(limits),
        progress_(progress),
        watch_(limits.stallWindow, limits.lowSpeed, std::chrono::steady_clock::now()) {
    // 16 + 15: a gzip wrapper (not zlib, not raw) with the largest window.
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) {
      throw UpdateError("Cannot download " + url_ + ": out of memory");
    }
  }
  ~Transfer() { inflateEnd(&stream_); }
  // Copying is deleted because the z_stream's state is freed once by inflateEnd, and libcurl keeps
  // this object's address for its callbacks.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Returning 0 instead of the byte count makes libcurl end the transfer with a write error; this
  // is how a failure in Take stops an http download.
  static std::size_t OnData(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Transfer*>(self)->Take(data, size * count) ? size * count : 0;
  }
  // A nonzero return makes libcurl abort the transfer, which is how a stall ends it.
  static int OnProgress(void* self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(self)->Tick(total, now) ? 0 : 1;
  }

  // Why the transfer was ended from here; empty when libcurl ended it.
  const std::string& failure() const { return failure_; }
  // True when the stream ended with a complete member and nothing but whole members came.
  bool complete() const { return memberEnded_ && failure_.empty(); }

  // A file:// URL's file, read here in steps: only a regular file, so that a named pipe never
  // holds the folder's lock for ever. Nullopt when it is not there.
  std::optional<Fetched> ReadFile(const std::string& path) {
    // The optional lets LocalFile be opened inside the try block and still be used after it.
    std::optional<LocalFile> source;
    try {
      source.emplace(path);
    } catch (const FileError& error) {
      // A missing file maps to kNotFound, the same answer as an HTTP 404; every other open error
      // is fatal.
      if (error.errorNumber() == ENOENT) return Fetched::kNotFound;
      throw UpdateError("Cannot download " + url_ + ": " + error.message());
    }
    // An oversize file fails before any read: failure_ is set, so the loop below never runs and
    // the caller throws with this reason.
    if (source->size() > limits_.maxCompressed) Fail(LargerThanTheLimit());
    std::vector<char> piece(64 * 1024);
    while (failure_.empty()) {
      std::size_t got = 0;
      try {
        got = source->Read(piece.data(), piece.size());
      } catch (const FileError& error) {
        throw UpdateError("Cannot download " + url_ + ": " + error.message());
      }
      if (got == 0) break;
      // Progress is reported only after Take accepts the piece, and with the file's size as the
      // known total.
      if (Take(piece.data(), got)) Report(source->size());
    }
    // The result is nullopt even after a failure; the caller learns the outcome from failure() and
    // complete().
    return std::nullopt;
  }

 private:
  bool Fail(std::string why) {
    failure_ = std::move(why);
    return false;
  }

  std::string LargerThanTheLimit() const {
    return "larger than " + std::to_string(limits_.maxCompressed) + " bytes";
  }

  // Compressed bytes are counted before they are inflated. For example, with maxCompressed at 1
  // GiB, a 64 KiB piece arriving when 1 GiB minus 10 bytes are already in fails without being
  // unpacked.
  bool Take(const char* data, std::size_t size) {
    received_ += size;
    if (received_ > limits_.maxCompressed) return Fail(LargerThanTheLimit());
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream_.avail_in = static_cast<uInt>(size);
    unsigned char out[64 * 1024];
    while (stream_.avail_in > 0) {
      // After one member ends, inflate would read no further, so it is reset. The reset keeps the
      // gzip wrapper mode, so the next bytes must form another member's header; trailing bytes
      // that do not fail with zlib's message.
      if (memberEnded_) {
        // Another member follows (gzip allows several in one file).
        inflateReset(&stream_);
        memberEnded_ = false;
      }
      stream_.next_out = out;
      stream_.avail_out = sizeof out;
      const int status = inflate(&stream_, Z_NO_FLUSH);
      // Z_BUF_ERROR is not fatal: it only means inflate could make no progress with what it has.
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        // Z_DATA_ERROR covers a wrong check value or length: zlib's text names which.
        const std::string why = stream_.msg != nullptr ? stream_.msg : "damaged data";
        return Fail("not a whole gzip file: " + why);
      }
      // The unpacked limit is checked before the bytes are written, so the file never grows past
      // maxUnpacked.
      const std::size_t produced = sizeof out - stream_.avail_out;
      unpacked_ += produced;
      if (unpacked_ > limits_.maxUnpacked) {
        return Fail("unpacks to more than " + std::to_string(limits_.maxUnpacked) + " bytes");
      }
      if (!WriteOut(out, produced)) return false;
      // If this piece ends exactly at a member's end, the flag stays set and complete() holds; if
      // more input follows, the reset above clears it.
      if (status == Z_STREAM_END) memberEnded_ = true;
      // With no output and no progress, the loop stops here to wait for the next piece instead of
      // spinning.
      if (status == Z_BUF_ERROR && produced == 0) break;
    }
    return true;
  }

  // A write error becomes a stored reason rather than an exception, so no exception passes back
  // through libcurl's C code.
  bool WriteOut(const unsigned char* data, std::size_t size) {
    try {
      out_.Write(data, size);
    } catch (const FileError& error) {
      return Fail(std::string("cannot write the unpacked data: ") +
                  std::strerror(error.errorNumber()));
    }
    return true;
  }

  // libcurl calls this often while data flows and about once a second while it waits.
  bool Tick(curl_off_t total, curl_off_t now) {
    // libcurl's counts are signed; a negative count is treated as 0.
    const auto got = static_cast<std::uint64_t>(now < 0 ? 0 : now);
    if (!watch_.Update(std::chrono::steady_clock::now(), got)) {
      // The window is shown in seconds; for example, 60000 ms prints as "60".
      const auto window = std::chrono::duration<double>(limits_.stallWindow).count();
      char text[160];
      std::snprintf(text, sizeof text, "stalled: fewer than %llu bytes a second over %g s",
                    static_cast<unsigned long long>(limits_.lowSpeed), window);
      return Fail(text);
    }
    Report(static_cast<std::uint64_t>(total < 0 ? 0 : total));
    return true;
  }

  // Nothing is reported unless the compressed count has changed, so the once-a-second ticks during
  // a wait do not repeat the same numbers.
  void Report(std::uint64_t total) {
    if (progress_ && received_ != lastReported_) {
      lastReported_ = received_;
      progress_({received_, total});
    }
  }

  // limits_, progress_ and out_ are references: the caller's objects must outlive the Transfer,
  // which DownloadGzip's own parameters do.
  std::string url_;
  AtomicFile& out_;
  const DownloadLimits& limits_;
  const std::function<void(const DownloadProgress&)>& progress_;
  StallWatch watch_;
  z_stream stream_{};
  bool memberEnded_ = false;
  std::uint64_t received_ = 0, unpacked_ = 0, lastReported_ = 0;
  std::string failure_;
};

// The http or https transfer's handle: certificates checked, redirects never from https to
// http nor to files, the limits, the transfer's callbacks.
void SetUpHttp(CURL* curl, const std::string& url, Transfer& transfer, char* errorText,
               const DownloadLimits& limits) {
  const bool secure = StartsWithIgnoringAsciiCase(url, "https:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  // file URLs never reach libcurl; they take the ReadFile path.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never leaves https for plain http, nor reaches local files.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Any status of 400 or more ends the transfer with CURLE_HTTP_RETURNED_ERROR, so an error page
  // is never fed to inflate.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  static const std::string userAgent = std::string("velmara-update/") + kVersion;
  curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  // A larger announced size fails at once with CURLE_FILESIZE_EXCEEDED; bytes that go past the
  // limit without an announced size are caught in Take.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxCompressed));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::OnData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  // Without this option libcurl never calls the xferinfo function, so neither stall detection nor
  // progress would happen.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

// What an http transfer's end means: nullopt to go on to the stream's own check.
std::optional<Fetched> HttpOutcome(CURL* curl, CURLcode result, const char* errorText,
                                   const std::string& cannot, const DownloadLimits& limits) {
  if (result == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status == 404) return Fetched::kNotFound;
    throw UpdateError(cannot + "the server answered " + std::to_string(status));
  }
  if (result == CURLE_FILESIZE_EXCEEDED) {
    throw UpdateError(cannot + "larger than " + std::to_string(limits.maxCompressed) + " bytes");
  }
  if (result != CURLE_OK) {
    // libcurl's own buffer is preferred because it usually names the cause more precisely than the
    // generic text for the code.
    throw UpdateError(cannot + (errorText[0] != '\0' ? errorText : curl_easy_strerror(result)));
  }
  return std::nullopt;
}

// The deleter lets unique_ptr free the handle on every exit, including a throw.
struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

// curl is initialised even for file URLs, before either path is taken.
Fetched DownloadGzip(const std::string& url, AtomicFile& out, const DownloadLimits& limits,
                     const std::function<void(const DownloadProgress&)>& progress) {
  const auto initialised = static_cast<CURLcode>(InitCurlOnce());
  const std::string cannot = "Cannot download " + url + ": ";
  if (initialised != CURLE_OK) throw UpdateError(cannot + curl_easy_strerror(initialised));
  Transfer transfer(url, out, limits, progress);
  if (EqualsIgnoringAsciiCase(SplitUrl(url).scheme, "file")) {
    const std::optional<std::string> path = FileUrlPath(url);
    if (!path) throw UpdateError(cannot + "not a file this machine can read");
    if (const auto missing = transfer.ReadFile(*path)) return *missing;
  } else {
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) throw UpdateError(cannot + "out of memory");
    // The buffer starts empty so HttpOutcome can tell whether libcurl filled it.
    char errorText[CURL_ERROR_SIZE] = "";
    SetUpHttp(handle.get(), url, transfer, errorText, limits);
    const CURLcode result = curl_easy_perform(handle.get());
    // A stored reason is checked before the curl result, because an abort from a callback would
    // otherwise surface as libcurl's vaguer write or abort error.
    if (!transfer.failure().empty()) throw UpdateError(cannot + transfer.failure());
    if (const auto outcome = HttpOutcome(handle.get(), result, errorText, cannot, limits))
      return *outcome;
  }
  if (!transfer.failure().empty()) throw UpdateError(cannot + transfer.failure());
  // Input that ends inside a member fails here; for example, an empty file leaves memberEnded_
  // false.
  if (!transfer.complete()) {
    throw UpdateError(cannot + "not a whole gzip file: it ends before its end");
  }
  return Fetched::kDone;
}

}  // namespace velmara::update
