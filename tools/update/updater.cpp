#include "tools/update/updater.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "common/exception.h"
#include "common/file_names.h"
#include "tools/mkdb/city_db_converter.h"
#include "tools/stamp/source_stamp.h"
#include "tools/update/mmdb_check.h"
#include "tools/update/update_settings.h"

namespace velmara::update {
namespace {

std::string SystemText(int error) { return std::strerror(error); }

// One velmara-update at a time in a folder: the timer's run and one started by hand would
// otherwise race to rename their files. The lock is on the folder itself, so nothing is left
// in it, and it goes with the process however that ends.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0)
      throw UpdateError("Cannot use the data folder " + folder + ": " + SystemText(errno));
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd_);
      if (error == EWOULDBLOCK) {
        throw UpdateError("Another velmara-update is at work in " + folder);
      }
      throw UpdateError("Cannot lock the data folder " + folder + ": " + SystemText(error));
    }
  }
  ~FolderLock() { ::close(fd_); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

// The unpacked release while it is checked and converted: a file without a name in the data
// folder (the data folder, not /tmp, because /tmp is often memory and the file is some hundred
// megabytes; and a file without a name vanishes however the process ends). Readers open it by
// its /proc name.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& folder) {
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      // A file system without unnamed files: a named one, unnamed at once.
      std::string name = folder + "/.velmara-update.XXXXXX";
      fd_ = ::mkostemp(name.data(), O_CLOEXEC);
      if (fd_ >= 0) ::unlink(name.c_str());
    }
    if (fd_ < 0) {
      throw UpdateError("Cannot make a file in the data folder " + folder + ": " +
                        SystemText(errno));
    }
  }
  ~ScratchFile() { ::close(fd_); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  int fd() const { return fd_; }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }
  void Empty() {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
      throw UpdateError("Cannot reuse the scratch file: " + SystemText(errno));
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace

Result Update(const Options& options) {
  std::string folder = options.dataFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    throw UpdateError("Cannot use the data folder " + folder + ": " + SystemText(errno));
  }
  if (!S_ISDIR(info.st_mode)) throw UpdateError("The data folder " + folder + " is not a folder");
  FolderLock lock(folder);
  const auto at = [&folder](const char* name) { return folder + "/" + name; };

  const auto inPlace = stamp::StampOfDatabase(at(stamp::kStampFileName), at(kDatabaseFileName));
  ScratchFile scratch(folder);
  Result result;
  std::string fileName;
  std::vector<std::string> missing;
  for (int back = 0; back < 2 && result.url.empty(); ++back) {
    const std::chrono::year_month month = options.thisMonth - std::chrono::months{back};
    // The data in place from this month's release (or last month's, while this month's is not
    // out) is the newest there is: nothing to fetch.
    if (inPlace && static_cast<std::int64_t>(inPlace->buildEpoch) >= MonthStart(month)) {
      return {Result::Outcome::kCurrent, inPlace->buildEpoch, {}};
    }
    const std::string url = MonthlyUrl(options.source, month);
    fileName = MonthlyFileName(month);
    std::function<void(const DownloadProgress&)> report;
    if (options.progress) {
      report = [&options, &fileName](const DownloadProgress& progress) {
        options.progress({.stage = Progress::Stage::kDownloading,
                          .fileName = fileName,
                          .received = progress.received,
                          .total = progress.total});
      };
    }
    scratch.Empty();
    if (DownloadGzip(url, scratch.fd(), options.limits, report) == Fetched::kDone) {
      result.url = url;
    } else {
      missing.push_back(url);
    }
  }
  if (result.url.empty()) {
    throw UpdateError("Neither " + missing.at(0) + " nor " + missing.at(1) +
                      " is there (404 Not Found)");
  }

  const MmdbFacts facts = CheckCityMmdb(scratch.path(), fileName);
  result.buildEpoch = facts.buildEpoch;
  if (inPlace && facts.buildEpoch == inPlace->buildEpoch) {
    result.outcome = Result::Outcome::kCurrent;
    return result;
  }
  if (inPlace && facts.buildEpoch < inPlace->buildEpoch) {
    throw UpdateError(fileName + " was built on " +
                      DateText(static_cast<std::int64_t>(facts.buildEpoch)) +
                      ", before the data in place (built on " +
                      DateText(static_cast<std::int64_t>(inPlace->buildEpoch)) + ")");
  }

  // Both editions from the one file; the IPv4 one with the archive takes most of the time.
  mkdb::StagedFiles ipv4, ipv6;
  mkdb::Summary summary;
  auto converting = [&options, &fileName](int from, int to) {
    std::function<void(int)> report;
    if (options.progress) {
      report = [&options, &fileName, from, to](int percent) {
        options.progress({.stage = Progress::Stage::kConverting,
                          .fileName = fileName,
                          .percent = from + (to - from) * percent / 100});
      };
    }
    return report;
  };
  try {
    summary = mkdb::Convert({.mmdbPath = scratch.path(),
                             .outPath = at(kDatabaseFileName),
                             .zipPath = at(kArchiveFileName),
                             .progress = converting(0, 70)},
                            &ipv4);
    mkdb::Convert({.mmdbPath = scratch.path(),
                   .outPath = at(mkdb::kDatabaseV6FileName),
                   .ipv6 = true,
                   .leaveOutIpv4 = true,
                   .progress = converting(70, 100)},
                  &ipv6);
  } catch (const Exception& error) {
    throw UpdateError("Cannot convert " + fileName + ": " + error.message());
  }

  // All three are complete and on the disk: now they replace the old ones, the stamp last, so
  // that a stamp never dates files older than itself.
  try {
    ipv4.Commit();
    ipv6.Commit();
    stamp::WriteStamp(
        at(stamp::kStampFileName),
        {.buildEpoch = facts.buildEpoch, .databaseSize = summary.bytes, .source = result.url});
  } catch (const std::system_error& error) {
    throw UpdateError(error.what());
  }
  result.outcome = Result::Outcome::kReplaced;
  return result;
}

}  // namespace velmara::update
