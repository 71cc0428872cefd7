#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

namespace velmara {

namespace {

[[noreturn]] void Raise(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// The name "<folder>/.<name>.XXXXXX": in the target's folder, so that the rename stays on one
// file system, and hidden, so that a listing of the folder does not show a half-written file.
std::string TemporaryPattern(const std::string& target) {
  const std::size_t slash = target.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  return target.substr(0, nameStart) + "." + target.substr(nameStart) + ".XXXXXX";
}

}  // namespace

AtomicFile::AtomicFile(std::string target)
    : target_(std::move(target)), temporary_(TemporaryPattern(target_)) {
  fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    const int error = errno;
    temporary_.clear();
    Raise(error, "Cannot create \"" + target_ + "\"");
  }
  // mkostemp makes the file private to its owner; the new file gets what any new file gets.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd_, 0666 & ~mask) != 0) {
    const int error = errno;
    Discard();
    Raise(error, "Cannot create \"" + target_ + "\"");
  }
}

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Write(const void* data, std::size_t size) {
  if (fd_ < 0) Raise(EBADF, "Cannot write \"" + temporary_ + "\"");
  const char* bytes = static_cast<const char*>(data);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd_, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Raise(n < 0 ? errno : ENOSPC, "Cannot write \"" + temporary_ + "\"");
    done += static_cast<std::size_t>(n);
  }
}

void AtomicFile::Commit() {
  if (fd_ < 0) Raise(EBADF, "Cannot write \"" + temporary_ + "\"");
  const std::string temporary = temporary_;
  const int fd = std::exchange(fd_, -1);
  // fsync first: a rename that reaches the disk before the data would leave an empty or short
  // file under the target's name after a crash.
  const bool flushed = ::fsync(fd) == 0;
  int error = flushed ? 0 : errno;
  if (::close(fd) != 0 && flushed) error = errno;
  if (error != 0) {
    Discard();
    Raise(error, "Cannot write \"" + temporary + "\"");
  }
  if (std::rename(temporary.c_str(), target_.c_str()) != 0) {
    error = errno;
    Discard();
    Raise(error, "Cannot rename \"" + temporary + "\" to \"" + target_ + "\"");
  }
  committed_ = true;
}

void AtomicFile::Discard() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!committed_ && !temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
}

}  // namespace velmara
