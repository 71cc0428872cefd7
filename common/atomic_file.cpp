#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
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

std::string FolderOf(const std::string& target) {
  const std::size_t slash = target.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : target.substr(0, slash);
}

// Gives the unnamed file `fd` the name `path` (a fresh "<folder>/.<name>.XXXXXX"); false with
// errno when it cannot.
bool LinkUnnamed(int fd, std::string& path) {
  const std::string source = "/proc/self/fd/" + std::to_string(fd);
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::minstd_rand random(seed());
  const std::string pattern = path;
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = pattern;
    for (std::size_t i = path.size() - 6; i < path.size(); ++i) {
      path[i] = kLetters[random() % (sizeof kLetters - 1)];
    }
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

AtomicFile::AtomicFile(std::string target, Temporary kind) : target_(std::move(target)) {
  if (kind == Temporary::kUnnamed) {
    // O_TMPFILE applies the umask to the mode given, as any new file gets it.
    fd_ = ::open(FolderOf(target_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      unnamed_ = true;
      return;
    }
    // Only a file system without unnamed files falls back to a named temporary.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      Raise(errno, "Cannot create \"" + target_ + "\"");
    }
  }
  temporary_ = TemporaryPattern(target_);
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
  if (fd_ < 0 || flushed_) Raise(EBADF, "Cannot write \"" + temporaryPath() + "\"");
  const char* bytes = static_cast<const char*>(data);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd_, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Raise(n < 0 ? errno : ENOSPC, "Cannot write \"" + temporaryPath() + "\"");
    done += static_cast<std::size_t>(n);
  }
}

void AtomicFile::Flush() {
  if (fd_ < 0) Raise(EBADF, "Cannot write \"" + temporaryPath() + "\"");
  if (flushed_) return;
  // fsync first: a rename that reaches the disk before the data would leave an empty or short
  // file under the target's name after a crash.
  if (::fsync(fd_) != 0) {
    const int error = errno;
    const std::string temporary = temporaryPath();
    Discard();
    Raise(error, "Cannot write \"" + temporary + "\"");
  }
  flushed_ = true;
}

void AtomicFile::Commit() {
  Flush();
  int error = 0;
  if (unnamed_) {
    // The name lives only between the link and the rename, two system calls apart.
    std::string named = TemporaryPattern(target_);
    if (!LinkUnnamed(fd_, named)) {
      error = errno;
      Discard();
      Raise(error, "Cannot write \"" + target_ + "\"");
    }
    temporary_ = named;
  }
  const std::string temporary = temporary_;
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    error = errno;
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
