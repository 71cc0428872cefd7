#include "downloader/core/url_download.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "common/text_bytes.h"
#include "downloader/core/staged_file.h"
#include "downloader/core/url_decode.h"

namespace velmara::downloader {

namespace {

thread_local std::vector<std::string> deletedCacheEntries;

bool TakeDeletedCacheEntry(const std::string& url) {
  auto it = std::remove(deletedCacheEntries.begin(), deletedCacheEntries.end(), url);
  const bool found = it != deletedCacheEntries.end();
  deletedCacheEntries.erase(it, deletedCacheEntries.end());
  return found;
}

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The parts of the URL the transfer needs before it starts; empty scheme when it does not parse.
struct ParsedUrl {
  std::string scheme;
  std::string host;
};

ParsedUrl ParseUrl(const std::string& url) {
  ParsedUrl parsed;
  CURLU* handle = curl_url();
  if (handle == nullptr) return parsed;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(handle, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
      parsed.scheme = FoldCase(part);
      curl_free(part);
    }
    part = nullptr;
    if (curl_url_get(handle, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
      parsed.host = part;
      curl_free(part);
    }
  }
  curl_url_cleanup(handle);
  return parsed;
}

std::uint32_t Count32(std::uint64_t count) { return static_cast<std::uint32_t>(count); }

// One transfer: the state that libcurl's callbacks share.
class Transfer {
 public:
  Transfer(IBindStatusCallback* callback, std::string url) : callback_(callback), url_(url) {}

  // Fires OnProgress; false once the transfer is to stop (answered "abort", or a callback let
  // an error through, which is kept and raised again after libcurl has returned).
  bool Report(std::uint32_t code, std::uint64_t progress, std::uint64_t max, const char* text) {
    if (aborted_) return false;
    try {
      if (callback_->OnProgress(Count32(progress), Count32(max), code, text) != S_OK)
        aborted_ = true;
    } catch (...) {
      escaped_ = std::current_exception();
      aborted_ = true;
    }
    return !aborted_;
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
    return static_cast<Transfer*>(self)->Report(BINDSTATUS_SENDINGREQUEST, 0, 0, nullptr)
               ? CURL_PREREQFUNC_OK
               : CURL_PREREQFUNC_ABORT;
  }

  CURL* curl = nullptr;
  StagedFile* file = nullptr;
  std::uint64_t maxBytes = 0;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  bool aborted() const { return aborted_; }
  bool writeFailed() const { return writeFailed_; }
  bool httpFailed() const { return httpFailed_; }
  std::exception_ptr escaped() const { return escaped_; }
  // What failed, in words, when this transfer knows better than libcurl.
  const std::string& failure() const { return failure_; }

 private:
  std::size_t Header(std::string_view line) {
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
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return line.size();                   // an interim answer: the real one follows
    if (code >= 300 && code < 400 && !location_.empty())  // libcurl follows it
      return Report(BINDSTATUS_REDIRECTING, 0, 0, location_.c_str()) ? line.size() : 0;
    if (code >= 300) {
      httpFailed_ = true;
      failure_ = "The server answered " + answer_;
      return 0;
    }
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    if (type != nullptr && !Report(BINDSTATUS_MIMETYPEAVAILABLE, 0, 0, type)) return 0;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    total = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    if (!Report(BINDSTATUS_BEGINDOWNLOADDATA, 0, total, url_.c_str())) return 0;
    if (total > maxBytes) return TooLarge();
    inBody_ = true;
    return line.size();
  }

  std::size_t Body(const char* data, std::size_t size) {
    if (!inBody_) return size;  // the body of an answer that is not the resource
    if (received + size > maxBytes) return TooLarge();
    try {
      file->Write(data, size);
    } catch (const std::system_error& error) {
      writeFailed_ = true;
      failure_ = error.what();
      return 0;
    }
    received += size;
    return Report(BINDSTATUS_DOWNLOADINGDATA, received, total, url_.c_str()) ? size : 0;
  }

  std::size_t TooLarge() {
    httpFailed_ = true;
    failure_ = "The archive is larger than " + (maxBytes % (1ull << 30) == 0
                                                    ? std::to_string(maxBytes >> 30) + " GiB"
                                                    : std::to_string(maxBytes) + " bytes");
    return 0;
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
    if (!Report(BINDSTATUS_CONNECTING, 0, 0, text)) return CURL_SOCKET_BAD;
    return ::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
  }

  IBindStatusCallback* callback_;
  std::string url_;
  bool aborted_ = false;
  bool inBody_ = false;
  std::string location_;
  std::string answer_;
  std::string failure_;
  bool writeFailed_ = false;
  bool httpFailed_ = false;
  std::exception_ptr escaped_;
};

HRESULT StatusFromCurl(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return S_OK;
    case CURLE_OUT_OF_MEMORY:
      return E_OUTOFMEMORY;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return INET_E_RESOURCE_NOT_FOUND;
    case CURLE_COULDNT_CONNECT:
      return INET_E_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return INET_E_CONNECTION_TIMEOUT;
    case CURLE_URL_MALFORMAT:
      return INET_E_INVALID_URL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return INET_E_UNKNOWN_PROTOCOL;
    default:
      return INET_E_DOWNLOAD_FAILURE;
  }
}

}  // namespace

bool DeleteUrlCacheEntry(const std::string& url) {
  deletedCacheEntries.push_back(url);
  return true;
}

HRESULT UrlDownloadToFile(const std::string& url, const std::string& destination,
                          IBindStatusCallback* callback, const TransferLimits& limits) {
  ComPtr<IBindStatusCallback> hold(callback);  // the call's own reference while it runs
  InitCurlOnce();
  const std::string address(Trim(url));
  const ParsedUrl parsed = ParseUrl(address);
  if (parsed.scheme.empty()) return INET_E_INVALID_URL;
  if (parsed.scheme != "http" && parsed.scheme != "https") return INET_E_UNKNOWN_PROTOCOL;

  Transfer transfer(callback, address);
  transfer.curl = curl_easy_init();
  if (transfer.curl == nullptr) return E_OUTOFMEMORY;
  // The data goes to a temporary file beside the destination, renamed over it only after a
  // complete transfer.
  std::unique_ptr<StagedFile> file;
  try {
    file = std::make_unique<StagedFile>(destination);
  } catch (const std::system_error&) {
    curl_easy_cleanup(transfer.curl);
    return E_ACCESSDENIED;
  }
  transfer.file = file.get();
  transfer.maxBytes = limits.maxBytes;

  std::exception_ptr escaped;
  HRESULT result = S_OK;
  try {
    result = callback->OnStartBinding(0, nullptr);
    std::uint32_t bindFlags = 0;
    BindInfo bindInfo;
    callback->GetBindInfo(&bindFlags, &bindInfo);
  } catch (...) {
    escaped = std::current_exception();
    result = E_ABORT;
  }
  const bool fresh = TakeDeletedCacheEntry(url);

  curl_slist* headers = nullptr;
  if (fresh) {
    headers = curl_slist_append(headers, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
  }
  char errorText[CURL_ERROR_SIZE] = "";
  CURL* curl = transfer.curl;
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");  // nothing from the environment
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/5.0 (compatible; Velmara)");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 64L * 1024);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.lowSpeed));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &Transfer::OnOpenSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &Transfer::OnPrereq);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);

  if (result == S_OK && transfer.Report(BINDSTATUS_FINDINGRESOURCE, 0, 0, parsed.host.c_str())) {
    const CURLcode code = curl_easy_perform(curl);
    long answer = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer);
    if (transfer.aborted()) {
      result = E_ABORT;
    } else if (transfer.writeFailed()) {
      result = E_ACCESSDENIED;
    } else if (transfer.httpFailed() || (code == CURLE_OK && (answer < 200 || answer > 299))) {
      result = INET_E_DOWNLOAD_FAILURE;
    } else {
      result = StatusFromCurl(code);
    }
    if (result == S_OK) {
      if (!transfer.Report(BINDSTATUS_ENDDOWNLOADDATA, transfer.received, transfer.total,
                           destination.c_str()))
        result = E_ABORT;
    }
  } else if (result == S_OK) {
    result = E_ABORT;
  }
  if (!escaped) escaped = transfer.escaped();
  std::string failure = transfer.failure().empty() ? std::string(errorText) : transfer.failure();
  if (result == S_OK) {
    try {
      file->Commit();
    } catch (const std::system_error& error) {
      result = E_ACCESSDENIED;
      failure = error.what();
    }
  }
  if (result == S_OK || result == E_ABORT) failure.clear();
  file.reset();  // a transfer that did not complete leaves no file behind
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);

  try {
    callback->OnStopBinding(result, failure.c_str());
  } catch (...) {
    if (!escaped) escaped = std::current_exception();
  }
  if (escaped) std::rethrow_exception(escaped);
  return result;
}

}  // namespace velmara::downloader
