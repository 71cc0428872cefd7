// The byte layout of a GeoIP legacy city database file, in one place for everything that reads
// or writes one: the reader, the record walk, the converter and the test fixture writer. It
// holds the pointer widths, the record window, the structure block and its marker, the edition
// folding and the little-endian decoding. It only describes bytes: it never opens, reads or
// writes a file and never allocates.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmara {

// Tree pointers take 3 bytes; editions 4 and 5 use 4.
inline constexpr std::size_t kPointerWidth = 3;
inline constexpr std::size_t kWidePointerWidth = 4;

// A city record is decoded from at most this many bytes read at its offset; every record must
// end within them.
inline constexpr std::size_t kRecordWindow = 50;

// The structure block: three marker bytes, the edition byte and, for the editions that carry
// one, a 3-byte segment count (the number of tree nodes).
inline constexpr unsigned char kStructureMarker = 0xFF;
inline constexpr std::size_t kStructureMarkerLength = 3;
inline constexpr std::size_t kSegmentCountWidth = 3;
inline constexpr std::size_t kStructureBlockLength =
    kStructureMarkerLength + 1 + kSegmentCountWidth;
// The reader looks for the block starting 3 to 22 bytes before the end of the file.
inline constexpr std::size_t kFirstStructureWindow = 3;
inline constexpr std::size_t kLastStructureWindow = 22;

// Edition bytes from 106 up stand for the edition 105 lower.
inline constexpr std::uint8_t kEditionFoldFrom = 106;
inline constexpr std::uint8_t kEditionFold = 105;
// The two city editions: 2 carries US metro and area codes, 6 does not.
inline constexpr std::uint8_t kCityEdition = 2;
inline constexpr std::uint8_t kCityEditionWithoutMetro = 6;
// The two IPv6 city editions ("GeoLiteCityv6.dat"): the same structure block and records, a
// search tree over 128 address bits walked from the top bit; 30 carries US metro and area
// codes, 31 does not.
inline constexpr std::uint8_t kCityEditionV6 = 30;
inline constexpr std::uint8_t kCityEditionV6WithoutMetro = 31;
inline constexpr int kAddressBitsV4 = 32;
inline constexpr int kAddressBitsV6 = 128;
// The segment count of the country editions (1 and 8), which store none.
inline constexpr std::uint32_t kCountryEditionSegments = 16776960;  // 0xFFFF00

constexpr std::uint8_t FoldEdition(std::uint8_t editionByte) {
  return editionByte >= kEditionFoldFrom ? static_cast<std::uint8_t>(editionByte - kEditionFold)
                                         : editionByte;
}

// The editions IPv4 lookups read.
constexpr bool IsCityEdition(std::uint8_t edition) {
  return edition == kCityEdition || edition == kCityEditionWithoutMetro;
}

// The editions IPv6 lookups read.
constexpr bool IsCityEditionV6(std::uint8_t edition) {
  return edition == kCityEditionV6 || edition == kCityEditionV6WithoutMetro;
}

// Whether a "US" record of this edition ends with the 3-byte metro and area value.
constexpr bool CarriesMetroArea(std::uint8_t edition) {
  return edition == kCityEdition || edition == kCityEditionV6;
}

// Coordinates a sound record holds; the 3-byte fields can store up to 1497.7215 degrees.
inline constexpr double kMaxLatitude = 90;
inline constexpr double kMaxLongitude = 180;

// Whether the structure block of this (folded) edition stores a segment count.
constexpr bool CarriesSegmentCount(std::uint8_t edition) {
  switch (edition) {
    case 2:
    case 4:
    case 5:
    case 6:
    case 9:
    case kCityEditionV6:
    case kCityEditionV6WithoutMetro:
      return true;
    default:
      return false;
  }
}

// The unsigned number stored in `width` bytes (at most 4), lowest byte first.
constexpr std::uint32_t ReadLittleEndian(const unsigned char* bytes, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace velmara
