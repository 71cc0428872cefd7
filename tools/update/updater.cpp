#include "tools/update/updater.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "common/atomic_file.h"
#include "common/exception.h"
#include "common/file_names.h"
#include "geoip/asn_database.h"
#include "tools/mkdb/city_db_converter.h"
#include "tools/stamp/source_stamp.h"
#include "tools/update/mmdb_check.h"
#include "tools/update/update_settings.h"

namespace velmara::update {
namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

std::string SystemText(int error) { return std::strerror(error); }

constexpr std::uint64_t kDay = 86400;
// The last second of the year 9999: the latest build time a date is written for.
constexpr std::uint64_t kLatestDate = 253402300799;
// The unpacked release while it is checked and converted; it never gets this name, unless the
// file system has no unnamed files (then it is ".<name>.incomplete" until the run ends).
constexpr const char* kScratchName = "velmara-update.mmdb";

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

std::uint64_t SecondsOf(std::chrono::system_clock::time_point time) {
  const auto count = duration_cast<seconds>(time.time_since_epoch()).count();
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

// A build time more than a day after this machine's clock cannot be right: a release that says
// so would keep every later one out.
bool FromTheFuture(std::uint64_t buildEpoch, std::chrono::system_clock::time_point now) {
  return buildEpoch > SecondsOf(now) + kDay;
}

// The data folder as given, without trailing slashes; it must exist and be a folder.
std::string DataFolder(const std::string& given) {
  std::string folder = given;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    throw UpdateError("Cannot use the data folder " + folder + ": " + SystemText(errno));
  }
  if (!S_ISDIR(info.st_mode)) throw UpdateError("The data folder " + folder + " is not a folder");
  return folder;
}

// The file the release is unpacked into: without a name in the data folder (not /tmp, which is
// often memory, while the file is some hundred megabytes; and a file without a name vanishes
// however the process ends). Readers open it by its readPath. The city release is converted from
// it and it never gets its name; the network data's release is put in place as it is, under the
// name `name`.
std::unique_ptr<AtomicFile> MakeScratchFile(const std::string& folder, const char* name) {
  try {
    return std::make_unique<AtomicFile>(folder + "/" + name);
  } catch (const FileError& error) {
    throw UpdateError("Cannot make a file in the data folder " + folder + ": " +
                      SystemText(error.errorNumber()));
  }
}

// The date of the network data in place: its own build time, nothing when there is no usable
// file.
std::optional<std::uint64_t> NetworkDataDate(const std::string& path) {
  try {
    return AsnDatabase(path).BuildEpoch();
  } catch (const FileError&) {
    return std::nullopt;
  }
}

// The work of one run for one product: the folder, the release fetched into the scratch file, its
// check, and the files put in place (the city release converted first).
class Run {
 public:
  Run(const Options& options, std::string folder, Product product)
      : options_(options), folder_(std::move(folder)), product_(product) {}

  Result Update() {
    FolderLock lock(folder_);
    AtomicFile::RemoveLeftover(At(ScratchName()));
    if (product_ == Product::kCityLite) {
      if (const auto stamp = stamp::StampOfDatabase(At(kStampFileName), At(kDatabaseFileName)))
        inPlace_ = stamp->buildEpoch;
    } else {
      inPlace_ = NetworkDataDate(At(kAsnDatabaseFileName));
    }
    // A date from the future dates nothing: the date of the data in place is then unknown.
    if (inPlace_ && FromTheFuture(*inPlace_, options_.now)) inPlace_.reset();
    if (const auto current = FetchNewest()) return *current;
    const MmdbFacts facts = CheckRelease();
    result_.buildEpoch = facts.buildEpoch;
    if (inPlace_ && facts.buildEpoch == *inPlace_) {
      result_.outcome = Result::Outcome::kCurrent;
      return result_;
    }
    if (product_ == Product::kCityLite) {
      Replace(facts);
    } else {
      scratch_->Commit();
    }
    result_.outcome = Result::Outcome::kReplaced;
    return result_;
  }

 private:
  std::string At(const char* name) const { return folder_ + "/" + name; }
  const char* ScratchName() const {
    return product_ == Product::kCityLite ? kScratchName : kAsnDatabaseFileName;
  }

  // This month's release, or last month's while this month's is not out, into the scratch file;
  // a result when the data in place is already as new as the newest there is.
  std::optional<Result> FetchNewest() {
    const std::chrono::year_month thisMonth = MonthOf(options_.now);
    std::vector<std::string> missing;
    for (int back = 0; back < 2; ++back) {
      const std::chrono::year_month month = thisMonth - std::chrono::months{back};
      // The data in place from this month's release (or last month's, while this month's is
      // not out) is the newest there is: nothing to fetch.
      if (inPlace_ && static_cast<std::int64_t>(*inPlace_) >= MonthStart(month)) {
        return Result{Result::Outcome::kCurrent, *inPlace_, {}};
      }
      const std::string url = MonthlyUrl(options_.source, month, product_);
      fileName_ = MonthlyFileName(month, product_);
      scratch_ = MakeScratchFile(folder_, ScratchName());
      if (DownloadGzip(url, *scratch_, options_.limits, DownloadReport()) == Fetched::kDone) {
        result_.url = url;
        return std::nullopt;
      }
      missing.push_back(url);
    }
    throw UpdateError("Neither " + missing.at(0) + " nor " + missing.at(1) +
                      " is there (404 Not Found)");
  }

  std::function<void(const DownloadProgress&)> DownloadReport() const {
    if (!options_.progress) return {};
    return [this](const DownloadProgress& progress) {
      options_.progress({.stage = Progress::Stage::kDownloading,
                         .fileName = fileName_,
                         .received = progress.received,
                         .total = progress.total});
    };
  }

  // The release checked whole before anything is converted or put in place, named by its
  // address: a database of its kind whose build time lies neither ahead of the clock nor before
  // the data in place.
  MmdbFacts CheckRelease() const {
    const MmdbFacts facts = product_ == Product::kCityLite
                                ? CheckCityMmdb(scratch_->readPath(), result_.url)
                                : CheckAsnMmdb(scratch_->readPath(), result_.url);
    if (facts.buildEpoch > kLatestDate) {
      throw UpdateError(result_.url + " gives its build time as " +
                        std::to_string(facts.buildEpoch) +
                        " seconds since 1970, a time no date of the data can hold");
    }
    const auto built = static_cast<std::int64_t>(facts.buildEpoch);
    if (FromTheFuture(facts.buildEpoch, options_.now)) {
      throw UpdateError(result_.url + " was built on " + DateText(built) +
                        ", more than a day after this machine's date (" +
                        DateText(static_cast<std::int64_t>(SecondsOf(options_.now))) +
                        "): its date cannot be right");
    }
    if (inPlace_ && facts.buildEpoch < *inPlace_) {
      throw UpdateError(result_.url + " was built on " + DateText(built) +
                        ", before the data in place (built on " +
                        DateText(static_cast<std::int64_t>(*inPlace_)) + ")");
    }
    return facts;
  }

  std::function<void(int)> ConvertingReport(int from, int to) const {
    if (!options_.progress) return {};
    return [this, from, to](int percent) {
      options_.progress({.stage = Progress::Stage::kConverting,
                         .fileName = fileName_,
                         .percent = from + (to - from) * percent / 100});
    };
  }

  // Both editions from the one file, then the three files and the stamp in place, all or none:
  // the archive first, the stamp last, so that a stamp never dates files older than itself.
  void Replace(const MmdbFacts& facts) {
    mkdb::StagedFiles ipv4, ipv6;
    mkdb::Summary summary;
    try {
      // The IPv4 edition with the archive takes most of the time.
      summary = mkdb::Convert({.mmdbPath = scratch_->readPath(),
                               .outPath = At(kDatabaseFileName),
                               .zipPath = At(kArchiveFileName),
                               .sourceName = result_.url,
                               .progress = ConvertingReport(0, 70)},
                              &ipv4);
      mkdb::Convert({.mmdbPath = scratch_->readPath(),
                     .outPath = At(kDatabaseV6FileName),
                     .sourceName = result_.url,
                     .ipv6 = true,
                     .leaveOutIpv4 = true,
                     .progress = ConvertingReport(70, 100)},
                    &ipv6);
    } catch (const Exception& error) {
      throw UpdateError("Cannot convert " + result_.url + ": " + error.message());
    }
    const std::unique_ptr<AtomicFile> stamp = stamp::StageStamp(
        At(kStampFileName),
        {.buildEpoch = facts.buildEpoch, .databaseSize = summary.bytes, .source = result_.url});
    AtomicFile::CommitTogether(
        {ipv4.archive.get(), ipv4.database.get(), ipv6.database.get(), stamp.get()});
  }

  const Options& options_;
  const std::string folder_;
  const Product product_;
  std::optional<std::uint64_t> inPlace_;  // the build time of the data in place, when known
  std::unique_ptr<AtomicFile> scratch_;
  std::string fileName_;
  Result result_;
};

}  // namespace

Result Update(const Options& options) {
  return Run(options, DataFolder(options.dataFolder), Product::kCityLite).Update();
}

Result UpdateNetworks(const Options& options) {
  return Run(options, DataFolder(options.dataFolder), Product::kAsnLite).Update();
}

}  // namespace velmara::update
