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

// The target's folder: the data is written there so that the rename stays on one file system.
std::string FolderOf(const std::string& target) {
  const std::size_t slash = target.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return target.substr(0, slash);
}

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

std::string AtomicFile::LeftoverName(const std::string& target) {
  // Hidden, so that a listing of the folder does not show a half-written file.
  const std::size_t slash = target.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  return target.substr(0, nameStart) + "." + target.substr(nameStart) + ".incomplete";
}

bool AtomicFile::RemoveLeftover(const std::string& target) {
  const std::string name = LeftoverName(target);
  struct stat status {};
  if (::lstat(name.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) return false;
  return ::unlink(name.c_str()) == 0;
}

AtomicFile::AtomicFile(std::string target, Temporary kind)
    : target_(std::move(target)), fixedName_(LeftoverName(target_)), kind_(kind) {
  if (kind_ == Temporary::kUnnamed) {
    // O_TMPFILE applies the umask to the mode given, as any new file gets it.
    fd_ = ::open(FolderOf(target_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // Older kernels and some file systems have no unnamed files: fall back to the fixed name.
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
      kind_ = Temporary::kNamed;
  }
  if (kind_ == Temporary::kNamed) {
    // A leftover of a killed run goes first; O_EXCL and O_NOFOLLOW refuse anything planted in
    // between rather than writing through it.
    RemoveLeftover(target_);
    fd_ = ::open(fixedName_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666);
    named_ = fd_ >= 0;
  }
  if (fd_ < 0) Raise(errno, "Cannot create \"" + target_ + "\"");
}

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Write(const void* data, std::size_t size) {
  // After Flush the data on the disk is what Commit puts in place: nothing may be added.
  if (fd_ < 0 || flushed_) Raise(EBADF, "Cannot write \"" + target_ + "\"");
  const char* bytes = static_cast<const char*>(data);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd_, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Raise(n < 0 ? errno : ENOSPC, "Cannot write \"" + target_ + "\"");
    done += static_cast<std::size_t>(n);
    size_ += static_cast<std::uint64_t>(n);
  }
}

std::string AtomicFile::readPath() const { return named_ ? fixedName_ : ProcPath(fd_); }

void AtomicFile::Flush() {
  if (fd_ < 0) Raise(EBADF, "Cannot write \"" + target_ + "\"");
  if (flushed_) return;
  // fsync before any rename: a rename that reaches the disk before the data would leave an
  // empty or short file under the target's name after a crash.
  if (::fsync(fd_) != 0) {
    const int error = errno;
    Discard();
    Raise(error, "Cannot write \"" + target_ + "\"");
  }
  flushed_ = true;
}

void AtomicFile::Commit() {
  Flush();
  if (!named_) {
    // The name is given only now, for the moment between link and rename.
    RemoveLeftover(target_);
    if (::linkat(AT_FDCWD, ProcPath(fd_).c_str(), AT_FDCWD, fixedName_.c_str(),
                 AT_SYMLINK_FOLLOW) != 0) {
      const int error = errno;
      Discard();
      Raise(error, "Cannot create \"" + target_ + "\"");
    }
    named_ = true;
  }
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    const int error = errno;
    Discard();
    Raise(error, "Cannot write \"" + target_ + "\"");
  }
  if (std::rename(fixedName_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    Discard();
    Raise(error, "Cannot rename \"" + fixedName_ + "\" to \"" + target_ + "\"");
  }
  named_ = false;
  committed_ = true;
}

void AtomicFile::Discard() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (named_ && !committed_) {
    ::unlink(fixedName_.c_str());
    named_ = false;
  }
}

}  // namespace velmara
