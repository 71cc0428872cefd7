// CityDatabase answers, from a GeoIP legacy city database file ("GeoLiteCity.dat"), which country,
// region, city, postal code and coordinates the database holds for an IPv4 address. It only
// reads: it never writes to the file, never keeps its contents in memory, and never reads
// outside the file, loops or crashes on a damaged one.
#pragma once

#include <cstdint>
#include <string>

#include "geoip/country_table.h"
#include "geoip/format.h"

namespace velmara {

// The outcome of a lookup, one byte.
enum class LookupResult : std::uint8_t {
  kSuccess = 0,       // the record was filled
  kNoRecord = 1,      // the database holds nothing for the address (or its data is damaged)
  kBadAddress = 2,    // the text is no usable address
  kWrongEdition = 3,  // the file is not a city edition
};

// One lookup result. The caller owns it; a lookup writes every field on LookupResult::kSuccess and
// leaves it exactly as it was on any other result. Texts are the record's bytes, unconverted.
struct CityRecord {
  std::string CountryCode;  // two characters; "--" for none
  std::string CountryName;  // "N/A" for none
  std::string Region;
  std::string City;
  std::string PostalCode;
  double Latitude = 0;        // degrees
  double Longitude = 0;       // degrees
  std::int32_t DmaCode = 0;   // US metro code (edition 2 only), else 0
  std::int32_t AreaCode = 0;  // US telephone area code (edition 2 only), else 0
};

// Decodes one city record from the bytes read at its offset (at most kRecordWindow of them; fewer
// at the end of the file). False when the record does not end within those bytes; `city` is written
// only on success. `edition` decides whether a US record carries metro and area codes.
bool DecodeCityRecord(const unsigned char* bytes, std::size_t size, std::uint8_t edition,
                      CityRecord& city);

// A reader on one open database file. It reads a few bytes at a time with absolute offsets and
// keeps nothing but the file and the three structure values, so a file replaced between two
// readers is seen by the second. No file content, however damaged, makes it read outside the
// file, loop or fail: damaged data gives LookupResult::kNoRecord.
class CityDatabase {
 public:
  // Opens `fileName` read-only (relative names against the current directory) and reads the
  // structure block. Throws velmara::Exception "Cannot open file \"<absolute path>\". <reason>"
  // when the file cannot be opened.
  explicit CityDatabase(const std::string& fileName);
  ~CityDatabase();
  CityDatabase(const CityDatabase&) = delete;
  CityDatabase& operator=(const CityDatabase&) = delete;

  // Looks up a dotted address text ("8.8.8.8"); LookupResult::kBadAddress when ParseAddress gives
  // 0.
  LookupResult FindCity(const std::string& address, CityRecord& city);
  // The same for an address in numeric form (first dotted part in the top byte).
  LookupResult FindCityByNumber(std::uint32_t address, CityRecord& city);

  // The address as a number in host order, or 0 when the text is no address (the system's
  // IPv4 parser decides; its all-ones answer, 255.255.255.255, counts as no address).
  static std::uint32_t ParseAddress(const std::string& address);

  // The pointer that ended the tree walk for `address` (at or above SegmentCount), or 0 when
  // the walk used all 32 bits or ran off the file.
  std::uint32_t FindRecordOffset(std::uint32_t address);

  std::uint8_t Edition() const { return edition_; }
  std::uint32_t SegmentCount() const { return segmentCount_; }
  std::uint8_t PointerWidth() const { return pointerWidth_; }

 private:
  // Reads the structure block once; `size` is the file's size when it was opened.
  void DetectStructure(std::uint64_t size);
  // Reads up to `size` bytes at `offset`; returns how many arrived (short at the end of the
  // file or on a read error).
  std::size_t ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t size) const;

  int databaseFile_ = -1;
  std::uint8_t edition_ = 1;
  std::uint32_t segmentCount_ = 0;
  std::uint8_t pointerWidth_ = kPointerWidth;
};

}  // namespace velmara
