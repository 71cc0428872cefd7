// Fuzz target: arbitrary bytes as the city database file, then a few lookups. A downloaded
// database is outside input, so whatever it holds the reader must not read outside the file,
// loop or crash, and a lookup that does not succeed must leave the caller's record alone.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "geoip/city_database.h"

namespace {

// One anonymous in-memory file, rewritten for every input and opened by its /proc name.
int DatabaseFile() {
  static const int fd = memfd_create("geoip_fuzz", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  return fd;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

void LookUp(velmara::CityDatabase& reader, std::uint32_t address) {
  velmara::CityRecord city;
  city.City = "unchanged";
  city.DmaCode = -1;
  const velmara::LookupResult result = reader.FindCityByNumber(address, city);
  Check(result <= velmara::LookupResult::kWrongEdition);
  if (result != velmara::LookupResult::kSuccess) {
    Check(city.City == "unchanged" && city.DmaCode == -1 && city.CountryCode.empty());
    return;
  }
  // Everything decoded came out of one 50-byte window.
  Check(city.CountryCode.size() == 2);
  Check(city.Region.size() + city.City.size() + city.PostalCode.size() <= 50 - 1 - 3 - 6);
  Check(city.Latitude >= -180 && city.Latitude < 1500);
  Check(city.DmaCode >= 0 && city.AreaCode >= 0 && city.AreaCode < 1000);
  Check(reader.Edition() == 2 || (city.DmaCode == 0 && city.AreaCode == 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = DatabaseFile();
  if (ftruncate(fd, 0) != 0) std::abort();
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

  velmara::CityDatabase reader("/proc/self/fd/" + std::to_string(fd));
  Check(reader.PointerWidth() == 3 || reader.PointerWidth() == 4);
  // Addresses that walk the edges of the tree, and a few taken from the input.
  for (std::uint32_t address : {0x00000001u, 0x08080808u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu})
    LookUp(reader, address);
  for (std::size_t at = 0; at + 4 <= size && at < 16; at += 4) {
    std::uint32_t address;
    std::memcpy(&address, data + at, 4);
    LookUp(reader, address);
  }
  velmara::CityRecord city;
  reader.FindCity(std::string(reinterpret_cast<const char*>(data), size < 24 ? size : 24), city);
  return 0;
}
