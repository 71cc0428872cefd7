// CityDatabase answers, from a GeoIP legacy city database file ("GeoLiteCity.dat", or its IPv6
// edition "GeoLiteCityv6.dat"), which country, region, city, postal code and coordinates the
// database holds for an address. It only reads: it never writes to the file, and never reads
// outside the file, loops or crashes on a damaged one. By default it reads the file at every
// lookup and keeps nothing of it in memory; ReadMode::kMapped maps the file once instead, for
// batches, with exactly the same answers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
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
  std::string countryCode;  // two characters; "--" for none
  std::string countryName;  // "N/A" for none
  std::string region;
  std::string city;
  std::string postalCode;
  double latitude = 0;        // degrees
  double longitude = 0;       // degrees
  std::int32_t dmaCode = 0;   // US metro code (edition 2 only), else 0
  std::int32_t areaCode = 0;  // US telephone area code (edition 2 only), else 0
};

// How many bytes of the record at `offset` may be decoded, in a file of `fileSize` bytes whose
// structure block covers [blockStart, blockEnd): records lie between the tree and the block, so
// one starting inside the block gives 0 and one starting before it ends there at the latest. (A
// record after the block, at the very end of the file, is read up to the end.)
std::size_t RecordWindowAt(std::uint64_t offset, std::uint64_t fileSize, std::uint64_t blockStart,
                           std::uint64_t blockEnd);

// An IPv6 address, network byte order (the first group in bytes 0 and 1).
using Address6 = std::array<std::uint8_t, 16>;

// How a reader gets at the file's bytes.
enum class ReadMode : std::uint8_t {
  kFile,    // a few bytes read from the open file at every lookup (the locate command)
  kMapped,  // the file mapped into memory once when the reader is made (velmara-lookup)
};

// Decodes one city record from the bytes read at its offset (at most kRecordWindow of them; fewer
// at the end of the file or before the structure block). False when the record does not end
// within those bytes or holds a coordinate no place has (latitude outside -90 to 90, longitude
// outside -180 to 180); `city` is written only on success. `edition` decides whether a US record
// carries metro and area codes.
bool DecodeCityRecord(const unsigned char* bytes, std::size_t size, std::uint8_t edition,
                      CityRecord& city);

// A reader on one open database file. In ReadMode::kFile it reads a few bytes at a time with
// absolute offsets and keeps nothing but the file and the structure values, so a file replaced
// between two readers is seen by the second. In ReadMode::kMapped it maps the file once and reads
// the same bytes from memory, through the same code. No file content, however damaged, makes it
// read outside the file, loop or fail: damaged data gives LookupResult::kNoRecord.
//
// What damage is seen: a tree that runs off the file or uses up every address bit, a walk that
// ends outside the records, a record that does not end within its 50 bytes (or before the
// structure block, or the end of the file), a coordinate no place has, and a segment count of 0.
// What is not seen: a damaged tree or record that still decodes to a plausible place (another
// city, texts with odd bytes, a country index beyond the table, which reads "--").
class CityDatabase {
 public:
  // Opens `fileName` read-only (relative names against the current directory) and reads the
  // structure block. Throws velmara::Exception "Cannot open file \"<absolute path>\". <reason>"
  // when the file cannot be opened. A mapped reader reads as far as the file reached when it was
  // made (bytes rewritten in place show, as they do to the file reader); a file shortened in
  // place while it is mapped is outside what it can guard (the system ends the process).
  explicit CityDatabase(const std::string& fileName, ReadMode mode = ReadMode::kFile);
  ~CityDatabase();
  CityDatabase(const CityDatabase&) = delete;
  CityDatabase& operator=(const CityDatabase&) = delete;

  // Looks up a dotted address text ("8.8.8.8"); LookupResult::kBadAddress when ParseAddress gives
  // 0.
  LookupResult FindCity(const std::string& address, CityRecord& city);
  // The same for an address in numeric form (first dotted part in the top byte).
  LookupResult FindCityByNumber(std::uint32_t address, CityRecord& city);
  // FindCityByNumber in two halves, for many addresses at once: WalkTogether walks the tree for
  // each of `addresses` into `ends` (as many), the walks advancing side by side so that one
  // waiting for memory does not hold up the others; FindCityAtEnd then reads the record where a
  // walk ended. Together they answer exactly as FindCityByNumber does.
  void WalkTogether(std::span<const std::uint32_t> addresses, std::span<std::uint32_t> ends) const;
  LookupResult FindCityAtEnd(std::uint32_t end, CityRecord& city) const;

  // Looks up an IPv6 address text ("2001:db8::1") in an IPv6 edition (30 or 31; any other
  // edition gives LookupResult::kWrongEdition); LookupResult::kBadAddress when ParseAddress6 gives
  // nothing. Every address walks the tree as written: an IPv4-mapped address (::ffff:a.b.c.d)
  // belongs in the IPv4 file, which the caller chooses (see ParseAnyAddress).
  LookupResult FindCityV6(const std::string& address, CityRecord& city);
  LookupResult FindCityByAddress6(const Address6& address, CityRecord& city);

  // The address of an IPv6 text (the system's inet_pton), or nothing when it is no address.
  static std::optional<Address6> ParseAddress6(const std::string& address);

  // The address as a number in host order, or 0 when the text is no address (the system's
  // IPv4 parser decides; its all-ones answer, 255.255.255.255, counts as no address).
  static std::uint32_t ParseAddress(const std::string& address);

  // The pointer that ended the tree walk for `address` (at or above SegmentCount), or 0 when
  // the walk used all 32 bits or ran off the file.
  std::uint32_t FindRecordOffset(std::uint32_t address);
  // The same over the 128 bits of an IPv6 address.
  std::uint32_t FindRecordOffset6(const Address6& address);

  std::uint8_t Edition() const { return edition_; }
  std::uint32_t SegmentCount() const { return segmentCount_; }
  std::uint8_t PointerWidth() const { return pointerWidth_; }
  // Where the structure block starts and ends (the first byte after it), or the file's size
  // twice when it has none.
  std::uint64_t StructureOffset() const { return structureOffset_; }
  std::uint64_t StructureEnd() const { return structureEnd_; }
  ReadMode Mode() const { return mode_; }

 private:
  // Reads the structure block once; `size` is the file's size when it was opened.
  void DetectStructure(std::uint64_t size);
  // Reads up to `size` bytes at `offset`; returns how many arrived (short at the end of the
  // file or on a read error).
  std::size_t ReadAt(std::uint64_t offset, unsigned char* buffer, std::size_t size) const;
  // The walk over the first `bits` bits of `address` (most significant byte first).
  std::uint32_t WalkTree(const unsigned char* address, int bits) const;
  // WalkTree over an IPv4 address in numeric form.
  std::uint32_t WalkTree4(std::uint32_t address) const;
  // Decodes the record that the walk's end `pointer` designates.
  LookupResult ReadRecord(std::uint32_t pointer, CityRecord& city) const;

  ReadMode mode_ = ReadMode::kFile;
  int databaseFile_ = -1;
  const unsigned char* mapped_ = nullptr;  // ReadMode::kMapped: the file's bytes
  std::uint64_t mappedSize_ = 0;
  std::uint8_t edition_ = 1;
  std::uint32_t segmentCount_ = 0;
  std::uint8_t pointerWidth_ = kPointerWidth;
  std::uint64_t structureOffset_ = 0;
  std::uint64_t structureEnd_ = 0;  // the first byte after the block
};

// An address text as velmara-lookup takes it: IPv4 (any text without a colon, read by
// CityDatabase::ParseAddress), IPv6, or IPv4-mapped IPv6 (::ffff:a.b.c.d, looked up as IPv4).
struct ParsedAddress {
  enum class Family : std::uint8_t { kBad, kV4, kV6 } family = Family::kBad;
  std::uint32_t v4 = 0;  // kV4: the number, never 0 (the texts FindCity refuses are kBad)
  Address6 v6{};         // kV6
};
ParsedAddress ParseAnyAddress(const std::string& text);

}  // namespace velmara
