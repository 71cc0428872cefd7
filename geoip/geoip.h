// TGeoIP answers, from a GeoIP legacy city database file ("GeoLiteCity.dat"), which country,
// region, city, postal code and coordinates the database holds for an IPv4 address.
#pragma once

#include <cstdint>
#include <string>

#include "geoip/country_table.h"

namespace velmara {

// The outcome of a lookup, one byte.
enum TGeoIPResult : std::uint8_t {
  grSuccess = 0,       // the record was filled
  grNoRecord = 1,      // the database holds nothing for the address (or its data is damaged)
  grBadAddress = 2,    // the text is no usable address
  grWrongEdition = 3,  // the file is not a city edition
};

// One lookup result. The caller owns it; a lookup writes every field on grSuccess and leaves
// it exactly as it was on any other result. Texts are the record's bytes, unconverted.
struct TGeoIPCity {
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

// Decodes one city record from the bytes read at its offset (at most 50 of them; fewer at the
// end of the file). False when the record does not end within those bytes; `city` is written
// only on success. `edition` decides whether a US record carries metro and area codes.
bool DecodeCityRecord(const unsigned char* bytes, std::size_t size, std::uint8_t edition,
                      TGeoIPCity& city);

// A reader on one open database file. It reads a few bytes at a time with absolute offsets and
// keeps nothing but the file and the three structure values, so a file replaced between two
// readers is seen by the second. No file content, however damaged, makes it read outside the
// file, loop or fail: damaged data gives grNoRecord.
class TGeoIP {
 public:
  // Opens `fileName` read-only (relative names against the current directory) and reads the
  // structure block. Throws velmara::Exception "Cannot open file \"<absolute path>\". <reason>"
  // when the file cannot be opened.
  explicit TGeoIP(const std::string& fileName);
  ~TGeoIP();
  TGeoIP(const TGeoIP&) = delete;
  TGeoIP& operator=(const TGeoIP&) = delete;

  // Looks up a dotted address text ("8.8.8.8"); grBadAddress when ParseAddress gives 0.
  TGeoIPResult FindCity(const std::string& address, TGeoIPCity& city);
  // The same for an address in numeric form (first dotted part in the top byte).
  TGeoIPResult FindCityByNumber(std::uint32_t address, TGeoIPCity& city);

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
  std::uint8_t pointerWidth_ = 3;
};

}  // namespace velmara
