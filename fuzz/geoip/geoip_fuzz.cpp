// Fuzz target: arbitrary bytes as the city database file, then a few IPv4 and IPv6 lookups. A
// downloaded database is outside input, so whatever it holds the reader must not read outside
// the file, loop or crash, and a lookup that does not succeed must leave the caller's record
// alone. Both readers look up the same addresses in the same bytes: the one that reads the
// file at each lookup and the mapped one must give the same answers, record for record.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "geoip/city_database.h"

namespace {

using velmara::CityDatabase;
using velmara::CityRecord;
using velmara::LookupResult;

// One anonymous in-memory file, rewritten for every input and opened by its /proc name.
int DatabaseFile() {
  static const int fd = memfd_create("geoip_fuzz", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  return fd;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

CityRecord Untouched() {
  CityRecord city;
  city.city = "unchanged";
  city.dmaCode = -1;
  return city;
}

void CheckAnswer(const CityDatabase& reader, LookupResult result, const CityRecord& city) {
  Check(result <= LookupResult::kWrongEdition);
  if (result != LookupResult::kSuccess) {
    Check(city.city == "unchanged" && city.dmaCode == -1 && city.countryCode.empty());
    return;
  }
  // Everything decoded came out of one 50-byte window, and the place can exist.
  Check(city.countryCode.size() == 2);
  Check(city.region.size() + city.city.size() + city.postalCode.size() <= 50 - 1 - 3 - 6);
  Check(city.latitude >= -90 && city.latitude <= 90);
  Check(city.longitude >= -180 && city.longitude <= 180);
  Check(city.dmaCode >= 0 && city.areaCode >= 0 && city.areaCode < 1000);
  Check(velmara::CarriesMetroArea(reader.Edition()) || (city.dmaCode == 0 && city.areaCode == 0));
}

bool Same(const CityRecord& a, const CityRecord& b) {
  return a.countryCode == b.countryCode && a.countryName == b.countryName && a.region == b.region &&
         a.city == b.city && a.postalCode == b.postalCode && a.latitude == b.latitude &&
         a.longitude == b.longitude && a.dmaCode == b.dmaCode && a.areaCode == b.areaCode;
}

// Looks `address` up in both readers with `find` and checks both answers and their agreement.
template <class Find>
void LookUpBoth(CityDatabase& file, CityDatabase& mapped, Find find) {
  CityRecord fromFile = Untouched(), fromMapping = Untouched();
  const LookupResult fileResult = find(file, fromFile);
  const LookupResult mappedResult = find(mapped, fromMapping);
  CheckAnswer(file, fileResult, fromFile);
  Check(fileResult == mappedResult && Same(fromFile, fromMapping));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = DatabaseFile();
  if (ftruncate(fd, 0) != 0) std::abort();
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  CityDatabase file(name, velmara::ReadMode::kFile);
  CityDatabase mapped(name, velmara::ReadMode::kMapped);
  Check(file.PointerWidth() == 3 || file.PointerWidth() == 4);
  Check(file.Edition() == mapped.Edition() && file.SegmentCount() == mapped.SegmentCount() &&
        file.PointerWidth() == mapped.PointerWidth() &&
        file.StructureOffset() == mapped.StructureOffset() &&
        file.StructureEnd() == mapped.StructureEnd());

  // IPv4: addresses that walk the edges of the tree, and a few taken from the input.
  auto v4 = [&](std::uint32_t address) {
    LookUpBoth(file, mapped, [address](CityDatabase& reader, CityRecord& city) {
      return reader.FindCityByNumber(address, city);
    });
  };
  for (std::uint32_t address : {0x00000001u, 0x08080808u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu})
    v4(address);
  for (std::size_t at = 0; at + 4 <= size && at < 16; at += 4) {
    std::uint32_t address;
    std::memcpy(&address, data + at, 4);
    v4(address);
  }

  // IPv6: the same edges over 128 bits, and one address taken from the input.
  auto v6 = [&](const velmara::Address6& address) {
    LookUpBoth(file, mapped, [&address](CityDatabase& reader, CityRecord& city) {
      return reader.FindCityByAddress6(address, city);
    });
  };
  velmara::Address6 address{};
  v6(address);
  address.fill(0xFF);
  v6(address);
  address = {0x20, 0x01, 0x48, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x88, 0x88};
  v6(address);
  address = {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  v6(address);
  if (size >= 16) {
    std::memcpy(address.data(), data + size - 16, 16);
    v6(address);
  }

  // Texts straight from the input.
  const std::string text(reinterpret_cast<const char*>(data), size < 40 ? size : 40);
  LookUpBoth(file, mapped,
             [&](CityDatabase& reader, CityRecord& city) { return reader.FindCity(text, city); });
  LookUpBoth(file, mapped,
             [&](CityDatabase& reader, CityRecord& city) { return reader.FindCityV6(text, city); });
  return 0;
}
