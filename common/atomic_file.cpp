#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "common/exception.h"

namespace velmara {

namespace {

[[noreturn]] void Raise(int error, const std::string& target, const std::string& what) {
  throw FileError(error, target, what);
}

// The target's folder: the data is written there so that the rename stays on one file system.
std::string FolderOf(const std::string& target) {
  const std::size_t slash = target.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return target.substr(0, slash);
}

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// ".<name><suffix>" beside the target: hidden, so that a listing of the folder does not show it.
std::string HiddenBeside(const std::string& target, const char* suffix) {
  const std::size_t slash = target.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  return target.substr(0, nameStart) + "." + target.substr(nameStart) + suffix;
}

// Removes `name` when it is a file or a link (never a folder); true when it did.
bool RemoveFile(const std::string& name) {
  struct stat status {};
  if (::lstat(name.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) return false;
  return ::unlink(name.c_str()) == 0;
}

// Asks the disk to keep the folder's entries as they are now: a rename is an entry of the folder,
// and without this a power loss right after it could leave the old name. The renames are done by
// then and cannot be taken back, so a failure here is not reported.
void FlushFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string AtomicFile::LeftoverName(const std::string& target) {
  return HiddenBeside(target, ".incomplete");
}

bool AtomicFile::RemoveLeftover(const std::string& target) {
  const bool incomplete = RemoveFile(LeftoverName(target));
  const bool previous = RemoveFile(HiddenBeside(target, ".previous"));
  return incomplete || previous;
}

AtomicFile::AtomicFile(std::string target, Temporary kind)
    : target_(std::move(target)), fixedName_(LeftoverName(target_)), kind_(kind) {
  previousName_ = HiddenBeside(target_, ".previous");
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
  if (fd_ < 0) Raise(errno, target_, "Cannot create \"" + target_ + "\"");
}

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Write(const void* data, std::size_t size) {
  // After Flush the data on the disk is what Commit puts in place: nothing may be added.
  if (fd_ < 0 || flushed_) Raise(EBADF, target_, "Cannot write \"" + target_ + "\"");
  const char* bytes = static_cast<const char*>(data);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd_, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Raise(n < 0 ? errno : ENOSPC, target_, "Cannot write \"" + target_ + "\"");
    done += static_cast<std::size_t>(n);
    size_ += static_cast<std::uint64_t>(n);
  }
}

std::string AtomicFile::readPath() const { return named_ ? fixedName_ : ProcPath(fd_); }

void AtomicFile::Flush() {
  if (fd_ < 0) Raise(EBADF, target_, "Cannot write \"" + target_ + "\"");
  if (flushed_) return;
  // fsync before any rename: a rename that reaches the disk before the data would leave an
  // empty or short file under the target's name after a crash.
  if (::fsync(fd_) != 0) {
    const int error = errno;
    Discard();
    Raise(error, target_, "Cannot write \"" + target_ + "\"");
  }
  flushed_ = true;
}

void AtomicFile::Name() {
  Flush();
  if (!named_) {
    // The name is given only now, for the moment between link and rename.
    RemoveFile(fixedName_);
    if (::linkat(AT_FDCWD, ProcPath(fd_).c_str(), AT_FDCWD, fixedName_.c_str(),
                 AT_SYMLINK_FOLLOW) != 0) {
      const int error = errno;
      Discard();
      Raise(error, target_, "Cannot create \"" + target_ + "\"");
    }
    named_ = true;
  }
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    const int error = errno;
    Discard();
    Raise(error, target_, "Cannot write \"" + target_ + "\"");
  }
}

void AtomicFile::Replace(bool keepOld) {
  hadOld_ = false;
  if (keepOld) {
    // A second name for the old file (the link itself, where the target is a symbolic link), so
    // that it can come back; a target that cannot be linked (immutable, a folder) cannot be
    // replaced either, and nothing has changed yet.
    RemoveFile(previousName_);
    if (::linkat(AT_FDCWD, target_.c_str(), AT_FDCWD, previousName_.c_str(), 0) == 0) {
      hadOld_ = true;
    } else if (errno != ENOENT) {
      const int error = errno;
      Discard();
      Raise(error, target_, "Cannot replace \"" + target_ + "\"");
    }
  }
  if (std::rename(fixedName_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    if (hadOld_) ::unlink(previousName_.c_str());
    hadOld_ = false;
    Discard();
    Raise(error, target_, "Cannot rename \"" + fixedName_ + "\" to \"" + target_ + "\"");
  }
  named_ = false;
  committed_ = true;
}

void AtomicFile::KeepNew() noexcept {
  if (hadOld_) ::unlink(previousName_.c_str());
  hadOld_ = false;
}

void AtomicFile::Restore() noexcept {
  if (!committed_) return;
  if (hadOld_) {
    std::rename(previousName_.c_str(), target_.c_str());
  } else {
    ::unlink(target_.c_str());
  }
  hadOld_ = false;
  committed_ = false;
}

void AtomicFile::Commit() {
  Name();
  Replace(false);
  FlushFolder(FolderOf(target_));
}

void AtomicFile::CommitTogether(std::initializer_list<AtomicFile*> files) {
  std::vector<AtomicFile*> all;
  for (AtomicFile* file : files)
    if (file != nullptr) all.push_back(file);
  std::size_t replaced = 0;
  try {
    for (AtomicFile* file : all) file->Name();
    for (; replaced < all.size(); ++replaced) all[replaced]->Replace(true);
  } catch (const FileError&) {
    // The last replaced first: each target gets back what it held before the set began.
    for (std::size_t i = replaced; i-- > 0;) all[i]->Restore();
    for (AtomicFile* file : all) file->Discard();
    std::set<std::string> folders;
    for (AtomicFile* file : all) folders.insert(FolderOf(file->target_));
    for (const std::string& folder : folders) FlushFolder(folder);
    throw;
  }
  std::set<std::string> folders;
  for (AtomicFile* file : all) {
    file->KeepNew();
    folders.insert(FolderOf(file->target_));
  }
  for (const std::string& folder : folders) FlushFolder(folder);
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
