// Fuzz target: arbitrary bytes as the city database file that the map service walks to build its
// gazetteer. The database in the current folder is outside input (tolvek writes whatever it was
// served, a user copies files in), so whatever it holds the walk must not read outside the file,
// loop or crash, and every place it hands on must be one a lookup could answer: a two-letter
// country, texts from one record window, coordinates on the globe, and no more addresses than
// the address space holds.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "geoip/record_walk.h"

namespace {

int DatabaseFile() {
  static const int fd = memfd_create("record_walk_fuzz", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  return fd;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = DatabaseFile();
  if (ftruncate(fd, 0) != 0) std::abort();
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

  std::uint64_t addresses = 0;
  std::uint64_t visits = 0;
  const velmara::RecordWalkStats stats = velmara::WalkCityRecords(
      "/proc/self/fd/" + std::to_string(fd),
      [&](const velmara::CityRecord& city, std::uint64_t covered) {
        ++visits;
        Check(covered > 0);
        addresses += covered;
        Check(city.countryCode.size() == 2);
        Check(city.region.size() + city.city.size() + city.postalCode.size() <= 50 - 1 - 3 - 6);
        Check(city.latitude >= -90 && city.latitude <= 90);
        Check(city.longitude >= -180 && city.longitude <= 180);
      });
  Check(addresses <= (std::uint64_t{1} << 32));
  Check(visits == stats.records);
  Check(stats.cityEdition || visits == 0);
  // Each node is entered once at most, and a node is at least six bytes of the file.
  Check(stats.nodesVisited <= size / 6 + 1);
  return 0;
}
