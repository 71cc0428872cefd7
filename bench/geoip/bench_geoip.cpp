// Benchmark of one city lookup as the locate flow does it (open the database, FindCity, close)
// against its floor: the bare system calls of one lookup (open, 33 small preads, close).
// The database, of realistic size, is generated once into the build folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "geoip/city_database.h"

namespace {

// Shape: a complete tree over the first 19 address bits (524,287 nodes), below which 440,000
// of the 524,288 branches continue as chains of 13 nodes down to bit 0: about 6.2 million
// nodes, and walks of the full 32 reads for the benchmark's addresses.
constexpr std::uint32_t kTopDepth = 19;
constexpr std::uint32_t kTopNodes = (1u << kTopDepth) - 1;
constexpr std::uint32_t kChains = 440000;
constexpr std::uint32_t kChainLength = 32 - kTopDepth;
constexpr std::uint32_t kSegments = kTopNodes + kChains * kChainLength;
constexpr std::uint32_t kRecords = 400000;
constexpr std::uint64_t kTreeBytes = std::uint64_t{kSegments} * 6;

struct Database {
  std::vector<std::uint32_t> recordOffsets;  // from the end of the tree
  std::uint64_t fileSize = 0;
};

void Put3(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
  out[at + 2] = static_cast<std::uint8_t>(value >> 16);
}

// Builds the records and the tree in memory (deterministic) and writes the file unless one of
// the same size is there already.
Database Generate(const std::string& path) {
  Database db;
  std::mt19937 random(20260101);
  std::vector<std::uint8_t> records{0};  // padding: no record pointer equals S
  db.recordOffsets.reserve(kRecords);
  for (std::uint32_t r = 0; r < kRecords; ++r) {
    db.recordOffsets.push_back(static_cast<std::uint32_t>(records.size()));
    const bool us = random() % 4 == 0;
    records.push_back(us ? 225 : static_cast<std::uint8_t>(3 + random() % 240));
    for (std::uint32_t length : {2u, 4 + static_cast<std::uint32_t>(random() % 9),
                                 static_cast<std::uint32_t>(random() % 7)}) {
      for (std::uint32_t i = 0; i < length; ++i)
        records.push_back(static_cast<std::uint8_t>('a' + random() % 26));
      records.push_back(0);
    }
    for (int i = 0; i < (us ? 9 : 6); ++i) records.push_back(static_cast<std::uint8_t>(random()));
  }
  if (kSegments + records.size() > 0xFFFFFF) throw std::logic_error("records overflow 3 bytes");

  db.fileSize = kTreeBytes + records.size() + 7;
  std::error_code error;
  if (std::filesystem::file_size(path, error) == db.fileSize) return db;

  auto recordPointer = [&](std::uint64_t n) { return kSegments + db.recordOffsets[n % kRecords]; };
  std::vector<std::uint8_t> tree(kTreeBytes);
  for (std::uint32_t node = 0; node < kTopNodes; ++node) {
    for (std::uint32_t bit = 0; bit < 2; ++bit) {
      std::uint32_t child = 2 * node + 1 + bit;
      if (child >= kTopNodes) {  // a branch at depth 19: chain head or record
        const std::uint32_t branch = child - kTopNodes;
        child = branch < kChains ? kTopNodes + branch * kChainLength : recordPointer(branch);
      }
      Put3(tree, std::size_t{node} * 6 + 3 * bit, child);
    }
  }
  for (std::uint32_t chain = 0; chain < kChains; ++chain) {
    for (std::uint32_t j = 0; j < kChainLength; ++j) {
      const std::uint32_t node = kTopNodes + chain * kChainLength + j;
      const std::uint64_t n = std::uint64_t{chain} * (kChainLength + 1) + j;
      Put3(tree, std::size_t{node} * 6, recordPointer(n));
      Put3(tree, std::size_t{node} * 6 + 3, j + 1 < kChainLength ? node + 1 : recordPointer(n + 1));
    }
  }
  std::ofstream file(path + ".part", std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(tree.data()), static_cast<std::streamsize>(tree.size()));
  file.write(reinterpret_cast<const char*>(records.data()),
             static_cast<std::streamsize>(records.size()));
  const std::uint8_t block[7] = {0xFF,
                                 0xFF,
                                 0xFF,
                                 2,
                                 static_cast<std::uint8_t>(kSegments),
                                 static_cast<std::uint8_t>(kSegments >> 8),
                                 static_cast<std::uint8_t>(kSegments >> 16)};
  file.write(reinterpret_cast<const char*>(block), sizeof block);
  file.close();
  std::filesystem::rename(path + ".part", path);
  return db;
}

struct Lookup {
  std::string text;
  std::vector<std::uint64_t> nodeOffsets;  // the 32 reads of the walk
  std::uint64_t recordOffset = 0;
};

std::vector<Lookup> Lookups(const Database& db) {
  std::mt19937 random(7);
  std::vector<Lookup> lookups(1024);
  for (Lookup& lookup : lookups) {
    const auto chain = static_cast<std::uint32_t>(random() % kChains);
    const std::uint32_t address = (chain << kChainLength) | ((1u << kChainLength) - 1);
    lookup.text = std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) +
                  "." + std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
    for (std::uint32_t depth = 0; depth < kTopDepth; ++depth)
      lookup.nodeOffsets.push_back(std::uint64_t{(1u << depth) - 1 + (address >> (32 - depth))} *
                                   6);
    for (std::uint32_t j = 0; j < kChainLength; ++j)
      lookup.nodeOffsets.push_back(std::uint64_t{kTopNodes + chain * kChainLength + j} * 6);
    const std::uint64_t n = std::uint64_t{chain} * (kChainLength + 1) + kChainLength;
    lookup.recordOffset = kTreeBytes + db.recordOffsets[n % kRecords];
  }
  return lookups;
}

const std::string kPath = VELMARA_BENCH_DATABASE;
Database* database = nullptr;
std::vector<Lookup>* lookups = nullptr;

void BM_ReaderLookup(benchmark::State& state) {
  std::size_t i = 0;
  std::size_t found = 0;
  for (auto _ : state) {
    const Lookup& lookup = (*lookups)[i++ % lookups->size()];
    velmara::CityDatabase reader(kPath);
    velmara::CityRecord city;
    found += reader.FindCity(lookup.text, city) == velmara::LookupResult::kSuccess;
    benchmark::DoNotOptimize(city);
  }
  if (found != i) state.SkipWithError("a lookup found no record");
}
// The machine is shared: the fastest of several repetitions is the steadiest measure of what
// a lookup costs, the median shows the typical one.
double Fastest(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

BENCHMARK(BM_ReaderLookup)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ComputeStatistics("min", Fastest);

void BM_SystemCallFloor(benchmark::State& state) {
  std::size_t i = 0;
  unsigned char buffer[50];
  for (auto _ : state) {
    const Lookup& lookup = (*lookups)[i++ % lookups->size()];
    const int fd = ::open(kPath.c_str(), O_RDONLY | O_CLOEXEC);
    for (std::uint64_t offset : lookup.nodeOffsets)
      benchmark::DoNotOptimize(::pread(fd, buffer, 6, static_cast<off_t>(offset)));
    benchmark::DoNotOptimize(::pread(fd, buffer, 50, static_cast<off_t>(lookup.recordOffset)));
    ::close(fd);
  }
}
BENCHMARK(BM_SystemCallFloor)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ComputeStatistics("min", Fastest);

// Keeps each benchmark's fastest and median times per iteration for the ratios printed at the
// end. CPU time leaves out the waits for a core that the neighbours' load adds to real time.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto& times = byName[run.run_name.function_name];
      if (run.aggregate_name == "min") {
        times["min cpu"] = run.GetAdjustedCPUTime();
        times["min real"] = run.GetAdjustedRealTime();
      } else if (run.aggregate_name == "median") {
        times["median real"] = run.GetAdjustedRealTime();
      }
    }
  }
  std::map<std::string, std::map<std::string, double>> byName;  // name -> measure -> time
};

}  // namespace

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  Database db = Generate(kPath);
  std::vector<Lookup> all = Lookups(db);
  database = &db;
  lookups = &all;
  std::printf("database %s: %u nodes, %u records, %llu bytes (ready in %.1f s)\n", kPath.c_str(),
              kSegments, kRecords, static_cast<unsigned long long>(db.fileSize),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

  // Interleaved repetitions spread the neighbours' load over both benchmarks alike.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {interleave, aggregatesOnly});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto& reader = reporter.byName["BM_ReaderLookup"];
  auto& floor = reporter.byName["BM_SystemCallFloor"];
  if (floor["min cpu"] > 0 && floor["min real"] > 0 && floor["median real"] > 0)
    std::printf(
        "reader / floor = %.2f fastest CPU time, %.2f fastest real time, %.2f median real time"
        " (target at most 1.3)\n",
        reader["min cpu"] / floor["min cpu"], reader["min real"] / floor["min real"],
        reader["median real"] / floor["median real"]);
  return 0;
}
