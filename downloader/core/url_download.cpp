#include "downloader/core/url_download.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <vector>

#include "common/curl_url.h"
#include "common/local_file.h"
#include "common/stall_watch.h"
#include "common/text_bytes.h"

namespace velmara::downloader {

namespace {

using Clock = std::chrono::steady_clock;

// The longest the transfer goes without a word to its observer, and the longest libcurl waits
// for its sockets in one step.
constexpr std::chrono::milliseconds kWaitingReport{50};
constexpr int kPollMilliseconds = 50;

// The counts as the observer gets them: 32 bits, so that 2 GiB and more arrive negative.
std::int32_t Count32(std::uint64_t count) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(count));
}

std::string LimitText(std::uint64_t bytes) {
  return bytes % (1ull << 30) == 0 ? std::to_string(bytes >> 30) + " GiB"
                                   : std::to_string(bytes) + " bytes";
}

// The error an observer call raised, kept to be raised again: our own errors as they are (their
// class kept), anything else as an Exception with its text.
std::exception_ptr CurrentError() {
  try {
    throw;
  } catch (const Exception&) {
    return std::current_exception();
  } catch (const std::exception& error) {
    return std::make_exception_ptr(Exception(error.what()));
  } catch (...) {
    return std::make_exception_ptr(Exception("Unknown error"));
  }
}

DownloadResult ResultFromCurl(CURLcode code) {
  switch (code) {
    case CURLE_OK: return DownloadResult::kSuccess;
    case CURLE_OUT_OF_MEMORY: return DownloadResult::kOutOfMemory;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return DownloadResult::kHostNotFound;
    case CURLE_COULDNT_CONNECT: return DownloadResult::kCannotConnect;
    case CURLE_OPERATION_TIMEDOUT: return DownloadResult::kTimedOut;
    case CURLE_URL_MALFORMAT: return DownloadResult::kInvalidUrl;
    case CURLE_UNSUPPORTED_PROTOCOL: return DownloadResult::kUnknownProtocol;
    default: return DownloadResult::kFailed;
  }
}

// One transfer: the state that libcurl's callbacks share, and the calls to the observer, which
// never let an error through to libcurl.
class Transfer {
 public:
  Transfer(DownloadObserver* observer, std::string url, AtomicFile& file, std::uint64_t maxBytes)
      : observer_(observer), url_(std::move(url)), file_(file), maxBytes_(maxBytes) {}

  bool Begin() {
    return Ask([](DownloadObserver& observer) {
      observer.TransferBegun();
      return TransferAnswer::kContinue;
    });
  }

  // Reports a stage; false once the transfer is to stop (answered "cancel", or raised).
  bool Report(DownloadStage stage, std::uint64_t progress, std::uint64_t max, const char* text) {
    if (aborted_) return false;
    return Ask([&](DownloadObserver& observer) {
      return observer.TransferProgress(stage, Count32(progress), Count32(max),
                                       text != nullptr ? text : "");
    });
  }

  void End(DownloadResult result, const std::string& failure) {
    try {
      if (observer_ != nullptr) observer_->TransferEnded(result, failure);
    } catch (...) {
      error_ = CurrentError();
    }
  }

  // Runs an http transfer to its end in steps, with the stall limit and the observer's waiting
  // calls between them.
  CURLcode RunHttp(CURL* curl, const TransferLimits& limits) {
    curl_ = curl;
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
    curl_multi_add_handle(multi, curl);
    StallWatch watch(limits.stall, limits.lowSpeed, Clock::now());
    CURLcode code = CURLE_OK;
    for (;;) {
      int running = 0;
      const CURLMcode step = curl_multi_perform(multi, &running);
      if (step != CURLM_OK) {
        code = step == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int left = 0;
        while (const CURLMsg* message = curl_multi_info_read(multi, &left))
          if (message->msg == CURLMSG_DONE) code = message->data.result;
        break;
      }
      if (aborted_) {
        code = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      if (const CURLcode between = BetweenSteps(watch, limits); between != CURLE_OK) {
        code = between;
        break;
      }
      curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
    }
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    return code;
  }

  // Reads a file:// URL's file in steps of one piece each, as libcurl's own reading would
  // report it, with the stall limit and the observer's calls between the steps: only a regular
  // file is read, so no step waits for a writer that never comes.
  CURLcode RunFile(const TransferLimits& limits) {
    const std::optional<std::string> path = FileUrlPath(url_);
    if (!path) return CURLE_URL_MALFORMAT;
    std::optional<LocalFile> source;
    try {
      source.emplace(*path);
    } catch (const FileError& error) {
      failure_ = error.message();
      return CURLE_FILE_COULDNT_READ_FILE;
    }
    if (!Report(DownloadStage::kSendingRequest, 0, 0, nullptr) || !StartBody(source->size()))
      return aborted_ ? CURLE_ABORTED_BY_CALLBACK : CURLE_FILESIZE_EXCEEDED;
    StallWatch watch(limits.stall, limits.lowSpeed, Clock::now());
    std::vector<char> piece(kPieceBytes);
    for (;;) {
      std::size_t got = 0;
      try {
        got = source->Read(piece.data(), piece.size());
      } catch (const FileError& error) {
        failure_ = error.message();
        return CURLE_READ_ERROR;
      }
      if (got == 0) return CURLE_OK;
      if (Body(piece.data(), got) != got) {
        if (aborted_) return CURLE_ABORTED_BY_CALLBACK;
        return writeFailed_ ? CURLE_WRITE_ERROR : CURLE_FILESIZE_EXCEEDED;
      }
      if (const CURLcode between = BetweenSteps(watch, limits); between != CURLE_OK) return between;
    }
  }

  // The data begins: its size is known now, from the answer's head or the file. A resource
  // larger than the limit ends the transfer before the observer hears of its size.
  bool StartBody(std::uint64_t size) {
    total = size;
    started_ = true;
    if (total > maxBytes_) return TooLarge();
    if (!Report(DownloadStage::kBeginDownloadData, 0, total, url_.c_str())) return false;
    inBody_ = true;
    return true;
  }

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Transfer*>(self)->Header(std::string_view(data, size * count));
  }
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Transfer*>(self)->Body(data, size * count);
  }
  static curl_socket_t OnOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
    return static_cast<Transfer*>(self)->OpenSocket(*address);
  }
  static int OnPrereq(void* self, char*, char*, int, int) {
    return static_cast<Transfer*>(self)->Report(DownloadStage::kSendingRequest, 0, 0, nullptr)
               ? CURL_PREREQFUNC_OK
               : CURL_PREREQFUNC_ABORT;
  }

  std::uint64_t total = 0;
  std::uint64_t bodyBytes = 0;
  bool aborted() const { return aborted_; }
  bool started() const { return started_; }
  bool writeFailed() const { return writeFailed_; }
  bool httpFailed() const { return httpFailed_; }
  const std::exception_ptr& error() const { return error_; }
  // What failed, in words, when this transfer knows better than libcurl.
  const std::string& failure() const { return failure_; }

 private:
  // Pieces read from a file, as large as libcurl's receive buffer.
  static constexpr std::size_t kPieceBytes = 64 * 1024;

  bool Wait() {
    return Ask([](DownloadObserver& observer) { return observer.TransferWaiting(); });
  }

  // Between two steps: the stall limit, then the observer's waiting call when it has heard
  // nothing for a while. CURLE_OK to go on.
  CURLcode BetweenSteps(StallWatch& watch, const TransferLimits& limits) {
    const Clock::time_point now = Clock::now();
    if (!watch.Update(now, received_)) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "Operation too slow. Less than %" PRIu64
                    " bytes/sec transferred the last %lld seconds",
                    limits.lowSpeed, static_cast<long long>(limits.stall.count()));
      failure_ = text;
      return CURLE_OPERATION_TIMEDOUT;
    }
    if (now - lastCall_ >= kWaitingReport && !Wait()) return CURLE_ABORTED_BY_CALLBACK;
    return CURLE_OK;
  }

  // One call to the observer: an error it raises is kept for the caller of the download and
  // stops the transfer, like an answer of "cancel"; false once the transfer is to stop.
  template <typename Call>
  bool Ask(Call call) {
    try {
      if (observer_ != nullptr && call(*observer_) == TransferAnswer::kCancel) aborted_ = true;
    } catch (...) {
      error_ = CurrentError();
      aborted_ = true;
    }
    lastCall_ = Clock::now();
    return !aborted_;
  }

  std::size_t Header(std::string_view line) {
    received_ += line.size();
    if (line.starts_with("HTTP/")) {
      inBody_ = false;
      location_.clear();
      // "HTTP/1.1 404 Not Found": what the server answered, without the version.
      const std::string_view rest = Trim(line);
      const std::size_t space = rest.find(' ');
      answer_ = space == std::string_view::npos ? std::string(rest)
                                                : std::string(Trim(rest.substr(space)));
      return line.size();
    }
    if (line.size() > 9 && FoldCase(std::string(line.substr(0, 9))) == "location:") {
      location_ = std::string(Trim(line.substr(9)));
      return line.size();
    }
    if (line != "\r\n" && line != "\n") return line.size();
    long code = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return line.size();                   // an interim answer: the real one follows
    if (code >= 300 && code < 400 && !location_.empty())  // libcurl follows it
      return Report(DownloadStage::kRedirecting, 0, 0, location_.c_str()) ? line.size() : 0;
    if (code >= 300) {
      httpFailed_ = true;
      failure_ = "The server answered " + answer_;
      return 0;
    }
    char* type = nullptr;
    curl_easy_getinfo(curl_, CURLINFO_CONTENT_TYPE, &type);
    if (type != nullptr && !Report(DownloadStage::kMimeTypeAvailable, 0, 0, type)) return 0;
    curl_off_t length = -1;
    curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return StartBody(length > 0 ? static_cast<std::uint64_t>(length) : 0) ? line.size() : 0;
  }

  std::size_t Body(const char* data, std::size_t size) {
    received_ += size;
    if (!inBody_) return size;  // the body of an answer that is not the resource
    if (bodyBytes + size > maxBytes_) return TooLarge();
    try {
      file_.Write(data, size);
    } catch (const FileError& error) {
      writeFailed_ = true;
      failure_ = error.message();
      return 0;
    }
    bodyBytes += size;
    return Report(DownloadStage::kDownloadingData, bodyBytes, total, url_.c_str()) ? size : 0;
  }

  bool TooLarge() {
    httpFailed_ = true;
    failure_ = "The archive is larger than " + LimitText(maxBytes_);
    return false;
  }

  curl_socket_t OpenSocket(const curl_sockaddr& address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&address.addr);
      inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    } else if (address.family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address.addr);
      inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    }
    if (!Report(DownloadStage::kConnecting, 0, 0, text)) return CURL_SOCKET_BAD;
    return ::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
  }

  DownloadObserver* observer_;
  std::string url_;
  AtomicFile& file_;
  std::uint64_t maxBytes_;
  CURL* curl_ = nullptr;
  bool aborted_ = false;
  bool started_ = false;
  bool inBody_ = false;
  std::uint64_t received_ = 0;  // every byte from the source, head and body: the stall limit's
  Clock::time_point lastCall_ = Clock::now();
  std::string location_;
  std::string answer_;
  std::string failure_;
  bool writeFailed_ = false;
  bool httpFailed_ = false;
  std::exception_ptr error_;
};

struct EasyCloser {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListCloser {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The http transfer's handle: redirects to http only, no proxy, nothing from the environment,
// the transfer's callbacks.
void SetUpHttp(CURL* curl, const std::string& address, Transfer& transfer, curl_slist* headers,
               char* errorText, const TransferLimits& limits) {
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");  // nothing from the environment
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/5.0 (compatible; Velmara)");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 64L * 1024);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &Transfer::OnOpenSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &Transfer::OnPrereq);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
}

// The transfer run to its end, and its result; `failure` gets libcurl's words for it. `easy`
// is the http transfer's handle; none for a file.
DownloadResult RunTransfer(Transfer& transfer, CURL* easy, const std::string& address,
                           const TransferOptions& options, std::string& failure) {
  if (easy == nullptr) {
    const CURLcode code = transfer.RunFile(options.limits);
    if (transfer.aborted()) return DownloadResult::kCancelled;
    if (transfer.writeFailed()) return DownloadResult::kAccessDenied;
    if (transfer.httpFailed()) return DownloadResult::kFailed;
    return ResultFromCurl(code);
  }
  std::unique_ptr<curl_slist, ListCloser> headers;
  if (options.fresh) {
    curl_slist* list = curl_slist_append(nullptr, "Cache-Control: no-cache");
    headers.reset(curl_slist_append(list, "Pragma: no-cache"));
  }
  char errorText[CURL_ERROR_SIZE] = "";
  SetUpHttp(easy, address, transfer, headers.get(), errorText, options.limits);
  const CURLcode code = transfer.RunHttp(easy, options.limits);
  failure = errorText;
  long answer = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer);
  if (transfer.aborted()) return DownloadResult::kCancelled;
  if (transfer.writeFailed()) return DownloadResult::kAccessDenied;
  if (transfer.httpFailed() || (code == CURLE_OK && (answer < 200 || answer > 299)))
    return DownloadResult::kFailed;
  return ResultFromCurl(code);
}

// A complete download's data put in place (or only flushed, for the caller to check first).
DownloadResult PutInPlace(AtomicFile& file, bool commit, std::string& failure) {
  try {
    if (commit)
      file.Commit();
    else
      file.Flush();
  } catch (const FileError& error) {
    failure = error.message();
    return DownloadResult::kAccessDenied;
  }
  return DownloadResult::kSuccess;
}

}  // namespace

TransferOutcome UrlDownload(const std::string& url, const std::string& destination,
                            DownloadObserver* observer, const TransferOptions& options) {
  TransferOutcome outcome;
  InitCurlOnce();
  const std::string address(Trim(url));
  UrlParts parsed = SplitUrl(address);
  parsed.scheme = FoldCase(parsed.scheme);
  if (parsed.scheme.empty()) {
    outcome.result = DownloadResult::kInvalidUrl;
    return outcome;
  }
  if (parsed.scheme != "http" && parsed.scheme != "file") {
    outcome.result = DownloadResult::kUnknownProtocol;
    return outcome;
  }
  // libcurl fetches http; a file is read here, in steps (LocalFile).
  std::unique_ptr<CURL, EasyCloser> easy;
  if (parsed.scheme == "http") {
    easy.reset(curl_easy_init());
    if (!easy) {
      outcome.result = DownloadResult::kOutOfMemory;
      return outcome;
    }
  }
  std::unique_ptr<AtomicFile> file;
  try {
    file = std::make_unique<AtomicFile>(destination);
  } catch (const FileError&) {
    outcome.result = DownloadResult::kAccessDenied;
    return outcome;
  }

  Transfer transfer(observer, address, *file, options.limits.maxBytes);
  DownloadResult result = DownloadResult::kCancelled;
  std::string curlFailure;
  if (transfer.Begin() &&
      transfer.Report(DownloadStage::kFindingResource, 0, 0, parsed.host.c_str())) {
    result = RunTransfer(transfer, easy.get(), address, options, curlFailure);
    // An answer without a head of its own has not begun its data yet.
    if (result == DownloadResult::kSuccess && !transfer.started() && !transfer.StartBody(0))
      result = transfer.aborted() ? DownloadResult::kCancelled : DownloadResult::kFailed;
    if (result == DownloadResult::kSuccess &&
        !transfer.Report(DownloadStage::kEndDownloadData, transfer.bodyBytes, transfer.total,
                         destination.c_str()))
      result = DownloadResult::kCancelled;
  }
  std::string failure = transfer.failure().empty() ? curlFailure : transfer.failure();
  if (result == DownloadResult::kSuccess) result = PutInPlace(*file, options.commit, failure);
  if (result == DownloadResult::kSuccess || result == DownloadResult::kCancelled) failure.clear();
  // A transfer that did not complete leaves no file behind.
  if (result == DownloadResult::kSuccess && !options.commit) outcome.file = std::move(file);
  file.reset();

  transfer.End(result, failure);
  outcome.result = result;
  outcome.failure = std::move(failure);
  outcome.observerError = transfer.error();
  return outcome;
}

}  // namespace velmara::downloader
