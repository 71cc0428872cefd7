// The file of a file:// download source, tolvek's and velmara-update's: only a regular file is
// read. It is opened without waiting and looked at before a byte is read, so that a named pipe
// (whose open and reads wait for a writer), a device (which may never end) or a folder is
// refused at once instead of holding the program, and it is read in steps of the caller's size,
// so that the caller's window, cancel and end signals get their turn between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmara {

class LocalFile {
 public:
  // Opens `path` for reading. Raises FileError with the system's error number when it cannot be
  // opened ("Couldn't open file <path>: <why>"; ENOENT: it does not exist), and without one when
  // it is no regular file ("Couldn't open file <path>: not a regular file").
  explicit LocalFile(const std::string& path);
  ~LocalFile();
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  // The file's size when it was opened.
  std::uint64_t size() const { return size_; }
  // Reads at most `capacity` bytes; 0 at the end. Raises FileError when a read fails.
  std::size_t Read(char* data, std::size_t capacity);

 private:
  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace velmara
