#include "geoip/city_database.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/exception.h"

namespace velmara {
namespace {

// The path as the user would read it in the error: expanded against the current directory.
std::string AbsolutePath(const std::string& fileName) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(fileName, error);
  if (error) return fileName;
  return path.lexically_normal().string();
}

[[noreturn]] void ThrowOpenError(const std::string& fileName, int code) {
  std::string reason = std::error_code(code, std::generic_category()).message();
  while (!reason.empty() && (reason.back() == ' ' || reason.back() == '\r' ||
                             reason.back() == '\n' || reason.back() == '.'))
    reason.pop_back();
  throw Exception("Cannot open file \"" + AbsolutePath(fileName) + "\". " + reason, "EFOpenError");
}

}  // namespace

CityDatabase::CityDatabase(const std::string& fileName) {
  // A name with a zero byte inside would open a different, shorter name.
  if (fileName.find('\0') != std::string::npos) ThrowOpenError(fileName, EINVAL);
  // O_NONBLOCK only keeps a named pipe from blocking the open; regular files ignore it.
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) ThrowOpenError(fileName, errno);
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    ::close(fd);
    ThrowOpenError(fileName, EISDIR);
  }
  databaseFile_ = fd;
  // Only a regular file has an end to count back from.
  DetectStructure(S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : 0);
}

CityDatabase::~CityDatabase() {
  if (databaseFile_ >= 0) ::close(databaseFile_);
}

std::size_t CityDatabase::ReadAt(std::uint64_t offset, unsigned char* buffer,
                                 std::size_t size) const {
  std::size_t done = 0;
  while (done < size) {
    ssize_t got =
        ::pread(databaseFile_, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void CityDatabase::DetectStructure(std::uint64_t size) {
  edition_ = 1;
  pointerWidth_ = kPointerWidth;
  segmentCount_ = 0;

  // Every window, its edition byte and its segment count lie in the last 22 bytes: one read
  // serves all twenty windows.
  unsigned char tail[kLastStructureWindow];
  const std::size_t tailSize =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kLastStructureWindow));
  const std::uint64_t tailStart = size - tailSize;
  const std::size_t known = ReadAt(tailStart, tail, tailSize);

  for (std::size_t back = kFirstStructureWindow; back <= kLastStructureWindow && back <= size;
       ++back) {
    const std::size_t at = static_cast<std::size_t>(size - back - tailStart);
    if (at + kStructureMarkerLength > known || tail[at] != kStructureMarker ||
        tail[at + 1] != kStructureMarker || tail[at + 2] != kStructureMarker)
      continue;
    // A block cut off before its edition byte leaves the edition at 1.
    if (at + kStructureMarkerLength < known) edition_ = FoldEdition(tail[at + 3]);
    switch (edition_) {
      case 7:
        segmentCount_ = 16700000;
        break;
      case 3:
        segmentCount_ = 16000000;
        break;
      default:
        if (!CarriesSegmentCount(edition_)) break;
        // A segment count cut off by the end of the file stays 0: no tree, no records.
        if (at + kStructureBlockLength <= known)
          segmentCount_ = ReadLittleEndian(tail + at + 4, kSegmentCountWidth);
        if (edition_ == 4 || edition_ == 5) pointerWidth_ = kWidePointerWidth;
        break;
    }
    break;
  }
  if (edition_ == 1 || edition_ == 8) segmentCount_ = kCountryEditionSegments;
}

bool DecodeCityRecord(const unsigned char* record, std::size_t got, std::uint8_t edition,
                      CityRecord& city) {
  if (got == 0) return false;
  CityRecord found;
  const std::uint8_t country = record[0];
  const std::size_t index = country < kCountryCount ? country : 0;
  found.CountryCode = kCountryCodes[index];
  found.CountryName = kCountryNames[index];

  std::size_t pos = 1;
  auto takeText = [&](std::string& text) {
    if (pos >= got) return false;
    const void* zero = std::memchr(record + pos, 0, got - pos);
    if (zero == nullptr) return false;
    const std::size_t end =
        static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - record);
    text.assign(reinterpret_cast<const char*>(record + pos), end - pos);
    pos = end + 1;
    return true;
  };
  if (!takeText(found.Region) || !takeText(found.City) || !takeText(found.PostalCode)) return false;

  if (pos + 6 > got) return false;
  found.Latitude = ReadLittleEndian(record + pos, 3) / 10000.0 - 180;
  found.Longitude = ReadLittleEndian(record + pos + 3, 3) / 10000.0 - 180;
  pos += 6;

  if (edition == kCityEdition && found.CountryCode == "US") {
    if (pos + 3 > got) return false;
    const std::uint32_t metroArea = ReadLittleEndian(record + pos, 3);
    found.DmaCode = static_cast<std::int32_t>(metroArea / 1000);
    found.AreaCode = static_cast<std::int32_t>(metroArea % 1000);
  }

  city = std::move(found);
  return true;
}

std::uint32_t CityDatabase::ParseAddress(const std::string& address) {
  // The system parser stops at a zero byte; a text holding one is no address.
  if (address.find('\0') != std::string::npos) return 0;
  const in_addr_t parsed = ::inet_addr(address.c_str());
  if (parsed == INADDR_NONE) return 0;
  return ntohl(parsed);
}

LookupResult CityDatabase::FindCity(const std::string& address, CityRecord& city) {
  const std::uint32_t number = ParseAddress(address);
  if (number == 0) return LookupResult::kBadAddress;
  return FindCityByNumber(number, city);
}

std::uint32_t CityDatabase::FindRecordOffset(std::uint32_t address) {
  const std::size_t width = pointerWidth_;
  std::uint32_t node = 0;
  for (int bit = 31; bit >= 0; --bit) {
    unsigned char pair[8];
    if (ReadAt(std::uint64_t{node} * 2 * width, pair, 2 * width) != 2 * width) return 0;
    const unsigned char* taken = ((address >> bit) & 1u) ? pair + width : pair;
    const std::uint32_t pointer = ReadLittleEndian(taken, width);
    if (pointer >= segmentCount_) return pointer;
    node = pointer;
  }
  return 0;
}

LookupResult CityDatabase::FindCityByNumber(std::uint32_t address, CityRecord& city) {
  if (!IsCityEdition(edition_)) return LookupResult::kWrongEdition;
  // Without tree nodes the walk would read record bytes as nodes.
  if (segmentCount_ == 0) return LookupResult::kNoRecord;
  const std::uint32_t pointer = FindRecordOffset(address);
  // 0 is the walk's mark for a damaged tree (every valid end lies at or above S > 0).
  if (pointer == 0 || pointer == segmentCount_) return LookupResult::kNoRecord;

  unsigned char record[kRecordWindow];
  const std::uint64_t offset =
      std::uint64_t{pointer} + std::uint64_t{2u * pointerWidth_ - 1u} * segmentCount_;
  // Only the bytes that arrived are decoded: a record must end within them, so the last
  // record of a file may sit closer than kRecordWindow bytes to its end.
  const std::size_t got = ReadAt(offset, record, kRecordWindow);
  if (got == 0) return LookupResult::kNoRecord;

  return DecodeCityRecord(record, got, edition_, city) ? LookupResult::kSuccess
                                                       : LookupResult::kNoRecord;
}

}  // namespace velmara
