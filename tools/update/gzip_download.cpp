#include "tools/update/gzip_download.h"

#include <curl/curl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>

#include "common/curl_url.h"
#include "common/exception.h"
#include "velmara/version.h"

namespace velmara::update {
namespace {

UpdateError DownloadError(const std::string& message) { return UpdateError(message); }

// The transfer's state, shared with libcurl's callbacks.
class Transfer {
 public:
  Transfer(std::string url, int fd, const DownloadLimits& limits,
           const std::function<void(const DownloadProgress&)>& progress)
      : url_(std::move(url)), fd_(fd), limits_(limits), progress_(progress) {
    // 16 + 15: a gzip wrapper (not zlib, not raw) with the largest window.
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) {
      throw DownloadError("Cannot download " + url_ + ": out of memory");
    }
  }
  ~Transfer() { inflateEnd(&stream_); }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  static std::size_t OnData(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Transfer*>(self)->Take(data, size * count) ? size * count : 0;
  }
  static int OnProgress(void* self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(self)->Tick(total, now) ? 0 : 1;
  }

  // Why the transfer was ended from here; empty when libcurl ended it.
  const std::string& failure() const { return failure_; }
  // True when the stream ended with a complete member and nothing but whole members came.
  bool complete() const { return memberEnded_ && failure_.empty(); }

 private:
  bool Fail(std::string why) {
    failure_ = std::move(why);
    return false;
  }

  bool Take(const char* data, std::size_t size) {
    received_ += size;
    if (received_ > limits_.maxCompressed) {
      return Fail("larger than " + std::to_string(limits_.maxCompressed) + " bytes");
    }
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream_.avail_in = static_cast<uInt>(size);
    unsigned char out[64 * 1024];
    while (stream_.avail_in > 0) {
      if (memberEnded_) {
        // Another member follows (gzip allows several in one file).
        inflateReset(&stream_);
        memberEnded_ = false;
      }
      stream_.next_out = out;
      stream_.avail_out = sizeof out;
      const int status = inflate(&stream_, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        // Z_DATA_ERROR covers a wrong check value or length: zlib's text names which.
        const std::string why = stream_.msg != nullptr ? stream_.msg : "damaged data";
        return Fail("not a whole gzip file: " + why);
      }
      const std::size_t produced = sizeof out - stream_.avail_out;
      unpacked_ += produced;
      if (unpacked_ > limits_.maxUnpacked) {
        return Fail("unpacks to more than " + std::to_string(limits_.maxUnpacked) + " bytes");
      }
      if (!WriteOut(out, produced)) return false;
      if (status == Z_STREAM_END) memberEnded_ = true;
      if (status == Z_BUF_ERROR && produced == 0) break;
    }
    return true;
  }

  bool WriteOut(const unsigned char* data, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::write(fd_, data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        return Fail(std::string("cannot write the unpacked data: ") +
                    std::strerror(n < 0 ? errno : ENOSPC));
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // libcurl calls this often while data flows and about once a second while it waits.
  bool Tick(curl_off_t total, curl_off_t now) {
    using Clock = std::chrono::steady_clock;
    const auto at = Clock::now();
    const auto got = static_cast<std::uint64_t>(now < 0 ? 0 : now);
    if (samples_.empty()) samples_.push_back({at, 0});
    samples_.push_back({at, got});
    // Keep one sample at or before the start of the window, to measure the whole window.
    while (samples_.size() > 2 && samples_[1].first <= at - limits_.stallWindow) {
      samples_.pop_front();
    }
    const auto& oldest = samples_.front();
    if (at - oldest.first >= limits_.stallWindow) {
      const double seconds = std::chrono::duration<double>(at - oldest.first).count();
      const double rate = static_cast<double>(got - oldest.second) / seconds;
      if (rate < static_cast<double>(limits_.lowSpeed)) {
        const auto window = std::chrono::duration<double>(limits_.stallWindow).count();
        char text[160];
        std::snprintf(text, sizeof text, "stalled: fewer than %llu bytes a second over %g s",
                      static_cast<unsigned long long>(limits_.lowSpeed), window);
        return Fail(text);
      }
    }
    if (progress_ && got != lastReported_) {
      lastReported_ = got;
      progress_({got, static_cast<std::uint64_t>(total < 0 ? 0 : total)});
    }
    return true;
  }

  std::string url_;
  int fd_;
  const DownloadLimits& limits_;
  const std::function<void(const DownloadProgress&)>& progress_;
  z_stream stream_{};
  bool memberEnded_ = false;
  std::uint64_t received_ = 0, unpacked_ = 0, lastReported_ = 0;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> samples_;
  std::string failure_;
};

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

Fetched DownloadGzip(const std::string& url, int fd, const DownloadLimits& limits,
                     const std::function<void(const DownloadProgress&)>& progress) {
  const auto initialised = static_cast<CURLcode>(InitCurlOnce());
  const std::string cannot = "Cannot download " + url + ": ";
  if (initialised != CURLE_OK) throw DownloadError(cannot + curl_easy_strerror(initialised));
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) throw DownloadError(cannot + "out of memory");
  CURL* curl = handle.get();
  Transfer transfer(url, fd, limits, progress);
  char errorText[CURL_ERROR_SIZE] = "";
  const bool secure = url.rfind("https:", 0) == 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,file");
  // A redirect never leaves https for plain http, nor reaches local files.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const std::string userAgent = std::string("velmara-update/") + kVersion;
  curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxCompressed));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::OnData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  const CURLcode result = curl_easy_perform(curl);

  if (!transfer.failure().empty()) throw DownloadError(cannot + transfer.failure());
  if (result == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status == 404) return Fetched::kNotFound;
    throw DownloadError(cannot + "the server answered " + std::to_string(status));
  }
  if (result == CURLE_FILE_COULDNT_READ_FILE) return Fetched::kNotFound;
  if (result == CURLE_FILESIZE_EXCEEDED) {
    throw DownloadError(cannot + "larger than " + std::to_string(limits.maxCompressed) + " bytes");
  }
  if (result != CURLE_OK) {
    throw DownloadError(cannot + (errorText[0] != '\0' ? errorText : curl_easy_strerror(result)));
  }
  if (!transfer.complete()) {
    throw DownloadError(cannot + "not a whole gzip file: it ends before its end");
  }
  return Fetched::kDone;
}

}  // namespace velmara::update
