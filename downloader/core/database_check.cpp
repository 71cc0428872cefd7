#include "downloader/core/database_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/exception.h"
#include "geoip/city_database.h"
#include "geoip/format.h"

namespace velmara::downloader {

namespace {

// How many records and addresses the sample takes, spread over the tree and the address space.
constexpr std::size_t kSampledRecords = 4096;
constexpr std::uint32_t kSampledAddresses = 4096;

class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {}
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  int fd() const { return fd_; }
  std::size_t ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t size) const {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t got =
          ::pread(fd_, buffer + done, size - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

 private:
  int fd_;
};

bool OnTheGlobe(const CityRecord& city) {
  return city.latitude >= -90 && city.latitude <= 90 && city.longitude >= -180 &&
         city.longitude <= 180;
}

}  // namespace

std::string CityDatabaseFault(const std::string& path, const std::function<bool()>& keepGoing) {
  const auto carryOn = [&keepGoing] {
    if (keepGoing && !keepGoing()) throw StoppedError("The unpacking was stopped");
  };
  ReadOnlyFile file(path);
  struct stat status {};
  if (file.fd() < 0 || ::fstat(file.fd(), &status) != 0) return "cannot be read";
  if (!S_ISREG(status.st_mode)) return "is not a regular file";
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size == 0) return "is empty";

  std::unique_ptr<CityDatabase> database;
  try {
    database = std::make_unique<CityDatabase>(path);
  } catch (const Exception&) {
    return "cannot be read";
  }
  if (!IsCityEdition(database->Edition())) return "holds no structure block of a city edition";
  const std::uint64_t segments = database->SegmentCount();
  const std::uint64_t width = database->PointerWidth();
  const std::uint64_t treeBytes = segments * 2 * width;
  if (segments == 0 || treeBytes >= size) return "holds no search tree inside the file";

  // Every pointer: a node, the no-record mark, or a record that starts inside the file.
  const std::uint64_t recordBase = (2 * width - 1) * segments;
  std::vector<std::uint64_t> records;  // record offsets in tree order, a spread sample
  std::uint64_t recordPointers = 0;
  std::vector<unsigned char> chunk(static_cast<std::size_t>(width) * 2 * 65536);
  for (std::uint64_t at = 0; at < treeBytes;) {
    carryOn();
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), treeBytes - at));
    if (file.ReadAt(at, chunk.data(), want) != want) return "cannot be read";
    for (std::size_t i = 0; i < want; i += width) {
      const std::uint64_t pointer = ReadLittleEndian(chunk.data() + i, width);
      if (pointer <= segments) continue;
      const std::uint64_t offset = pointer + recordBase;
      if (offset >= size) return "has a search tree that leads outside the file";
      if (recordPointers++ % 64 == 0 && records.size() < kSampledRecords) records.push_back(offset);
    }
    at += want;
  }
  if (recordPointers == 0) return "holds no records";

  // The sampled records as lookups decode them: most must decode (a record longer than the
  // reader's window is answered "no record", which a real database may hold a few of), and
  // none may put a place off the globe.
  std::size_t decoded = 0;
  for (const std::uint64_t offset : records) {
    unsigned char bytes[kRecordWindow];
    const std::size_t got = file.ReadAt(offset, bytes, kRecordWindow);
    CityRecord city;
    if (!DecodeCityRecord(bytes, got, database->Edition(), city)) continue;
    if (!OnTheGlobe(city)) return "holds records with coordinates off the globe";
    ++decoded;
  }
  if (decoded * 2 < records.size()) return "holds records that cannot be read";

  // Lookups spread over the address space answer a place on the globe or "no record".
  carryOn();
  for (std::uint32_t i = 0; i < kSampledAddresses; ++i) {
    const auto address = static_cast<std::uint32_t>(
        std::uint64_t{i} * (0x100000000ull / kSampledAddresses) + ((i * 2654435761u) >> 20));
    CityRecord city;
    const LookupResult result = database->FindCityByNumber(address, city);
    if (result == LookupResult::kSuccess && !OnTheGlobe(city))
      return "holds records with coordinates off the globe";
    if (result != LookupResult::kSuccess && result != LookupResult::kNoRecord)
      return "cannot be searched";
  }
  return {};
}

}  // namespace velmara::downloader
