// The errors the programs raise: one base class carrying the message the user sees, and one
// class for each kind of failure, so that code and tests tell them apart by type. The error box
// shows the message only (MessageOf); no class adds anything to it.
#pragma once

#include <exception>
#include <string>

namespace velmara {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

// A text that does not convert: a number out of range, a malformed escape in a URL, MMDB data
// that does not fit the city database format.
class ConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A URL-encoded text whose escape is cut short ("%" or "%4" at the end).
class UrlEncodingError : public Exception {
 public:
  using Exception::Exception;
};

// An index or a value outside its range: a list row, a progress bar's maximum.
class RangeError : public Exception {
 public:
  using Exception::Exception;
};

// A file that cannot be opened, named or written. Raised for a failed system call it carries the
// system's error number and the file's path, and its message reads "<what was done>: <the
// system's text for the number>"; raised with a message alone it carries neither (0, "").
class FileError : public Exception {
 public:
  using Exception::Exception;
  FileError(int errorNumber, std::string path, const std::string& what);

  int errorNumber() const noexcept { return errorNumber_; }
  const std::string& path() const noexcept { return path_; }

 private:
  int errorNumber_ = 0;
  std::string path_;
};

// An archive that cannot be unpacked, or that holds no usable city database.
class ArchiveError : public Exception {
 public:
  using Exception::Exception;
};

// Work stopped before its end by the user or an end signal.
class StoppedError : public Exception {
 public:
  using Exception::Exception;
};

// Memory or room that ran out: the system's memory, a text field's capacity, a port to listen on.
class ResourceError : public Exception {
 public:
  using Exception::Exception;
};

// A server's answer that is not the one asked for (an HTTP status other than success, a
// connection closed early), or no server named to ask. Network failures are SocketError.
class ProtocolError : public Exception {
 public:
  using Exception::Exception;
};

// The map page in the browser: a statement that failed there, a page that was lost.
class BrowserError : public Exception {
 public:
  using Exception::Exception;
};

// tolvek's download or unpacking that failed, with what became of the database.
class DownloadError : public Exception {
 public:
  using Exception::Exception;
};

// velmara-update's failures: the source, the release, its check or its conversion.
class UpdateError : public Exception {
 public:
  using Exception::Exception;
};

// The message of any error as the error box shows it: our own errors' message, a standard
// error's what(), and nothing for anything else.
std::string MessageOf(const std::exception_ptr& error);

}  // namespace velmara
