/*
 * Opens a file read-only without blocking, keeps it only when fstat shows a regular file, and
 * reads it in caller-sized steps until the destructor closes the descriptor.
 */
#include "common/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/exception.h"

namespace velmara {

LocalFile::LocalFile(const std::string& path) : path_(path) {
  const std::string cannot = "Couldn't open file " + path_;
  fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) throw FileError(errno, path_, cannot);
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    // errno is saved before close, which may change it.
    const int error = errno;
    ::close(fd_);
    throw FileError(error, path_, cannot);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd_);
    throw FileError(cannot + ": not a regular file");
  }
  size_ = static_cast<std::uint64_t>(info.st_size);
}

LocalFile::~LocalFile() { ::close(fd_); }

std::size_t LocalFile::Read(char* data, std::size_t capacity) {
  for (;;) {
    const ssize_t n = ::read(fd_, data, capacity);
    if (n >= 0) return static_cast<std::size_t>(n);
    // A read cut short by a signal is retried; any other failure raises.
    if (errno != EINTR) throw FileError(errno, path_, "Couldn't read file " + path_);
  }
}

}  // namespace velmara
