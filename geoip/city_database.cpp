#include "geoip/city_database.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string_view>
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
  throw FileError("Cannot open file \"" + AbsolutePath(fileName) + "\". " + reason);
}

std::uint32_t ReadBigEndian32(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

}  // namespace

CityDatabase::CityDatabase(const std::string& fileName, ReadMode mode) : mode_(mode) {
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
  // Only a regular file has an end to count back from.
  const std::uint64_t size =
      S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : 0;
  if (mode_ == ReadMode::kMapped) {
    // Other files (a pipe, a device) read as the file reader reads them: as empty. An empty
    // file cannot be mapped and needs no mapping.
    if (size > 0 && size <= SIZE_MAX) {
      void* bytes = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
      if (bytes == MAP_FAILED) {
        const int code = errno;
        ::close(fd);
        ThrowOpenError(fileName, code);
      }
      mapped_ = static_cast<const unsigned char*>(bytes);
      mappedSize_ = size;
    }
    ::close(fd);
  } else {
    databaseFile_ = fd;
  }
  DetectStructure(size);
}

CityDatabase::~CityDatabase() {
  if (databaseFile_ >= 0) ::close(databaseFile_);
  if (mapped_ != nullptr)
    ::munmap(const_cast<unsigned char*>(mapped_), static_cast<std::size_t>(mappedSize_));
}

std::size_t CityDatabase::ReadAt(std::uint64_t offset, unsigned char* buffer,
                                 std::size_t size) const {
  if (mode_ == ReadMode::kMapped) {
    // What a read of the file would give: the bytes up to its end.
    if (offset >= mappedSize_) return 0;
    const auto got = static_cast<std::size_t>(std::min<std::uint64_t>(size, mappedSize_ - offset));
    std::memcpy(buffer, mapped_ + offset, got);
    return got;
  }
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
  structureOffset_ = size;
  structureEnd_ = size;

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
    structureOffset_ = size - back;
    structureEnd_ = std::min<std::uint64_t>(size, structureOffset_ + kStructureMarkerLength + 1);
    // A block cut off before its edition byte leaves the edition at 1.
    if (at + kStructureMarkerLength < known) edition_ = FoldEdition(tail[at + 3]);
    switch (edition_) {
      case 7: segmentCount_ = 16700000; break;
      case 3: segmentCount_ = 16000000; break;
      default:
        if (!CarriesSegmentCount(edition_)) break;
        // A segment count cut off by the end of the file stays 0: no tree, no records.
        if (at + kStructureBlockLength <= known)
          segmentCount_ = ReadLittleEndian(tail + at + 4, kSegmentCountWidth);
        structureEnd_ = std::min<std::uint64_t>(size, structureOffset_ + kStructureBlockLength);
        if (edition_ == 4 || edition_ == 5) pointerWidth_ = kWidePointerWidth;
        break;
    }
    break;
  }
  if (edition_ == 1 || edition_ == 8) segmentCount_ = kCountryEditionSegments;
}

std::size_t RecordWindowAt(std::uint64_t offset, std::uint64_t fileSize, std::uint64_t blockStart,
                           std::uint64_t blockEnd) {
  if (offset >= fileSize || (offset >= blockStart && offset < blockEnd)) return 0;
  std::uint64_t end = std::min<std::uint64_t>(fileSize, offset + kRecordWindow);
  if (offset < blockStart) end = std::min(end, blockStart);
  return static_cast<std::size_t>(end - offset);
}

bool DecodeCityRecord(const unsigned char* record, std::size_t got, std::uint8_t edition,
                      CityRecord& city) {
  if (got == 0) return false;
  const std::uint8_t country = record[0];
  const std::size_t index = country < kCountryCount ? country : 0;

  // The whole record is checked before the caller's is touched; the texts are then assigned
  // into it, which reuses the strings' storage from one lookup to the next.
  std::string_view texts[3];
  std::size_t pos = 1;
  for (std::string_view& text : texts) {
    if (pos >= got) return false;
    const void* zero = std::memchr(record + pos, 0, got - pos);
    if (zero == nullptr) return false;
    const std::size_t end =
        static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - record);
    text = std::string_view(reinterpret_cast<const char*>(record + pos), end - pos);
    pos = end + 1;
  }

  if (pos + 6 > got) return false;
  const double latitude = ReadLittleEndian(record + pos, 3) / 10000.0 - 180;
  const double longitude = ReadLittleEndian(record + pos + 3, 3) / 10000.0 - 180;
  pos += 6;
  // The 3-byte fields reach 1497.7 degrees; no place lies there, only damaged bytes do.
  if (latitude < -kMaxLatitude || latitude > kMaxLatitude || longitude < -kMaxLongitude ||
      longitude > kMaxLongitude)
    return false;

  std::int32_t dmaCode = 0, areaCode = 0;
  if (CarriesMetroArea(edition) && kCountryCodes[index] == "US") {
    if (pos + 3 > got) return false;
    const std::uint32_t metroArea = ReadLittleEndian(record + pos, 3);
    dmaCode = static_cast<std::int32_t>(metroArea / 1000);
    areaCode = static_cast<std::int32_t>(metroArea % 1000);
  }

  city.countryCode = kCountryCodes[index];
  city.countryName = kCountryNames[index];
  city.region = texts[0];
  city.city = texts[1];
  city.postalCode = texts[2];
  city.latitude = latitude;
  city.longitude = longitude;
  city.dmaCode = dmaCode;
  city.areaCode = areaCode;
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

std::optional<Address6> CityDatabase::ParseAddress6(const std::string& address) {
  if (address.find('\0') != std::string::npos) return std::nullopt;
  Address6 parsed{};
  if (::inet_pton(AF_INET6, address.c_str(), parsed.data()) != 1) return std::nullopt;
  return parsed;
}

LookupResult CityDatabase::FindCityV6(const std::string& address, CityRecord& city) {
  const std::optional<Address6> parsed = ParseAddress6(address);
  if (!parsed) return LookupResult::kBadAddress;
  return FindCityByAddress6(*parsed, city);
}

std::uint32_t CityDatabase::WalkTree(const unsigned char* address, int bits) const {
  const std::size_t width = pointerWidth_;
  std::uint32_t node = 0;
  for (int bit = 0; bit < bits; ++bit) {
    unsigned char copy[8];
    const std::uint64_t offset = std::uint64_t{node} * 2 * width;
    const unsigned char* pair = copy;
    if (mapped_ != nullptr && offset + 2 * width <= mappedSize_) {
      pair = mapped_ + offset;  // what ReadAt would copy, read in place
    } else if (ReadAt(offset, copy, 2 * width) != 2 * width) {
      return 0;
    }
    const bool one = ((address[bit >> 3] >> (7 - (bit & 7))) & 1) != 0;
    const std::uint32_t pointer = ReadLittleEndian(one ? pair + width : pair, width);
    if (pointer >= segmentCount_) return pointer;
    node = pointer;
  }
  return 0;
}

std::uint32_t CityDatabase::FindRecordOffset(std::uint32_t address) { return WalkTree4(address); }

std::uint32_t CityDatabase::WalkTree4(std::uint32_t address) const {
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(address >> 24), static_cast<unsigned char>(address >> 16),
      static_cast<unsigned char>(address >> 8), static_cast<unsigned char>(address)};
  return WalkTree(bytes, kAddressBitsV4);
}

std::uint32_t CityDatabase::FindRecordOffset6(const Address6& address) {
  return WalkTree(address.data(), kAddressBitsV6);
}

LookupResult CityDatabase::ReadRecord(std::uint32_t pointer, CityRecord& city) const {
  // 0 is the walk's mark for a damaged tree (every valid end lies at or above S > 0).
  if (pointer == 0 || pointer == segmentCount_) return LookupResult::kNoRecord;

  const std::uint64_t offset =
      std::uint64_t{pointer} + std::uint64_t{2u * pointerWidth_ - 1u} * segmentCount_;
  // The file's size does not limit the window here: the read does, as far as the file goes.
  const std::size_t window = RecordWindowAt(offset, UINT64_MAX, structureOffset_, structureEnd_);
  if (window == 0) return LookupResult::kNoRecord;
  unsigned char record[kRecordWindow];
  // Only the bytes that arrived are decoded: a record must end within them, so the last
  // record of a file may sit closer than kRecordWindow bytes to its end.
  const std::size_t got = ReadAt(offset, record, window);
  if (got == 0) return LookupResult::kNoRecord;

  return DecodeCityRecord(record, got, edition_, city) ? LookupResult::kSuccess
                                                       : LookupResult::kNoRecord;
}

LookupResult CityDatabase::FindCityByNumber(std::uint32_t address, CityRecord& city) {
  if (!IsCityEdition(edition_)) return LookupResult::kWrongEdition;
  // Without tree nodes the walk would read record bytes as nodes.
  if (segmentCount_ == 0) return LookupResult::kNoRecord;
  return ReadRecord(FindRecordOffset(address), city);
}

void CityDatabase::WalkTogether(std::span<const std::uint32_t> addresses,
                                std::span<std::uint32_t> ends) const {
  // Eight walks at once keep as many reads of memory under way as a core takes.
  constexpr std::size_t kSideBySide = 8;
  const std::size_t width = pointerWidth_;
  const bool walks = IsCityEdition(edition_) && segmentCount_ != 0;
  for (std::size_t first = 0; first < addresses.size(); first += kSideBySide) {
    const std::size_t count = std::min(kSideBySide, addresses.size() - first);
    std::uint32_t node[kSideBySide] = {};
    bool open[kSideBySide] = {};
    std::size_t walking = walks ? count : 0;
    for (std::size_t i = 0; i < count; ++i) {
      ends[first + i] = 0;  // all 32 bits used: no end
      open[i] = walks;
    }
    for (int bit = 31; bit >= 0 && walking > 0; --bit) {
      for (std::size_t i = 0; i < count; ++i) {
        if (!open[i]) continue;
        const std::uint64_t offset = std::uint64_t{node[i]} * 2 * width;
        if (mapped_ == nullptr || offset + 2 * width > mappedSize_) {
          // Beyond the mapping (or no mapping): the walk on its own, as FindRecordOffset makes it.
          ends[first + i] = WalkTree4(addresses[first + i]);
          open[i] = false;
          --walking;
          continue;
        }
        const bool one = ((addresses[first + i] >> bit) & 1) != 0;
        const std::uint32_t pointer = ReadLittleEndian(mapped_ + offset + (one ? width : 0), width);
        if (pointer >= segmentCount_) {
          ends[first + i] = pointer;
          open[i] = false;
          --walking;
        } else {
          node[i] = pointer;
        }
      }
    }
  }
}

LookupResult CityDatabase::FindCityAtEnd(std::uint32_t end, CityRecord& city) const {
  if (!IsCityEdition(edition_)) return LookupResult::kWrongEdition;
  if (segmentCount_ == 0) return LookupResult::kNoRecord;
  return ReadRecord(end, city);
}

LookupResult CityDatabase::FindCityByAddress6(const Address6& address, CityRecord& city) {
  if (!IsCityEditionV6(edition_)) return LookupResult::kWrongEdition;
  if (segmentCount_ == 0) return LookupResult::kNoRecord;
  return ReadRecord(FindRecordOffset6(address), city);
}

ParsedAddress ParseAnyAddress(const std::string& text) {
  ParsedAddress parsed;
  if (text.find(':') == std::string::npos) {
    parsed.v4 = CityDatabase::ParseAddress(text);
    if (parsed.v4 != 0) parsed.family = ParsedAddress::Family::kV4;
    return parsed;
  }
  const std::optional<Address6> v6 = CityDatabase::ParseAddress6(text);
  if (!v6) return parsed;
  static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), v6->begin())) {
    // The IPv4 file answers, as for the dotted text: 0.0.0.0 and 255.255.255.255 are no address.
    parsed.v4 = ReadBigEndian32(v6->data() + 12);
    if (parsed.v4 != 0 && parsed.v4 != 0xFFFFFFFFu)
      parsed.family = ParsedAddress::Family::kV4;
    else
      parsed.v4 = 0;
    return parsed;
  }
  parsed.family = ParsedAddress::Family::kV6;
  parsed.v6 = *v6;
  return parsed;
}

}  // namespace velmara
