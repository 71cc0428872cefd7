#include "geoip/record_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "geoip/format.h"

namespace velmara {
namespace {

// The whole file, or nothing when it cannot be read or is too large to walk.
std::vector<unsigned char> ReadWholeFile(const std::string& fileName) {
  std::vector<unsigned char> bytes;
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return bytes;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<std::uint64_t>(status.st_size) <= kMaxWalkedDatabaseBytes) {
    bytes.resize(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);  // a file cut short meanwhile is walked as far as it goes
  }
  ::close(fd);
  return bytes;
}

}  // namespace

RecordWalkStats WalkCityRecords(const std::string& fileName, const RecordVisitor& visit) {
  RecordWalkStats stats;
  std::uint8_t edition = 0;
  std::uint32_t segments = 0;
  std::size_t width = kPointerWidth;
  std::uint64_t blockStart = 0, blockEnd = 0;
  {
    CityDatabase reader(fileName);
    edition = reader.Edition();
    segments = reader.SegmentCount();
    width = reader.PointerWidth();
    blockStart = reader.StructureOffset();
    blockEnd = reader.StructureEnd();
  }
  stats.cityEdition = IsCityEdition(edition);
  if (!stats.cityEdition || segments == 0) return stats;

  const std::vector<unsigned char> file = ReadWholeFile(fileName);
  const std::uint64_t nodesInFile = file.size() / (2 * width);
  const std::uint64_t nodeCount = std::min<std::uint64_t>(segments, nodesInFile);
  if (nodeCount == 0) return stats;

  // Addresses per record, indexed by the record's offset from the end of the tree (records lie
  // between the tree and the end of the file). Counts saturate at 2^32 - 1, which still tells
  // the larger of two records apart. calloc hands out zero pages that stay untouched where no
  // record starts.
  const std::uint64_t treeEnd = std::uint64_t{2 * width} * segments;
  const std::uint64_t regionSize = file.size() > treeEnd ? file.size() - treeEnd : 0;
  std::unique_ptr<std::uint32_t, decltype(&std::free)> counts(
      static_cast<std::uint32_t*>(std::calloc(static_cast<std::size_t>(regionSize) + 1, 4)),
      &std::free);
  if (!counts) return stats;
  std::vector<bool> entered(static_cast<std::size_t>(nodeCount), false);
  struct Step {
    std::uint32_t node;
    int depth;  // address bits used before this node
  };
  std::vector<Step> stack;
  stack.push_back({0, 0});
  entered[0] = true;
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    ++stats.nodesVisited;
    const unsigned char* pair = file.data() + std::uint64_t{step.node} * 2 * width;
    const std::uint64_t addresses = std::uint64_t{1} << (31 - step.depth);
    for (std::size_t side = 0; side < 2; ++side) {
      const std::uint32_t pointer = ReadLittleEndian(pair + side * width, width);
      if (pointer >= segments) {
        // Pointer L stands for the byte L - S after the tree.
        const std::uint64_t at = std::uint64_t{pointer} - segments;
        if (pointer != segments && at < regionSize) {
          std::uint32_t& count = counts.get()[at];
          count =
              static_cast<std::uint32_t>(std::min<std::uint64_t>(count + addresses, UINT32_MAX));
        }
      } else if (step.depth + 1 < 32 && pointer < nodeCount && !entered[pointer]) {
        // A sound tree reaches every node once; a damaged one that shares nodes is walked
        // along the first path only, which keeps the walk linear in the file's size.
        entered[pointer] = true;
        stack.push_back({pointer, step.depth + 1});
      }
    }
  }

  CityRecord city;
  for (std::uint64_t at = 0; at < regionSize; ++at) {
    const std::uint32_t addresses = counts.get()[at];
    if (addresses == 0) continue;
    const std::uint64_t offset = treeEnd + at;
    const std::size_t window = RecordWindowAt(offset, file.size(), blockStart, blockEnd);
    if (window == 0 || !DecodeCityRecord(file.data() + offset, window, edition, city)) continue;
    ++stats.records;
    visit(city, addresses);
  }
  return stats;
}

}  // namespace velmara
