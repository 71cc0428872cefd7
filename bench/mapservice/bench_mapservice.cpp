// The map service's costs at full size: building the gazetteer from a city database with about
// 170,000 places and the world's GeoNames towns (targets: at most 1.5 s and 250 MB), lookups of
// the database's own texts and of texts as people type them, geocoder requests per second over
// loopback HTTP with a kept-alive connection, as orvane's client makes them, and the memory
// after 20 rebuilds against that after the first (target: at most 1.5 times) while queries run.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "geoip/record_walk.h"
#include "main/core/geocoding.h"
#include "mapservice/gazetteer_source.h"
#include "mapservice/map_service.h"
#include "tests/support/city_db_writer.h"

namespace {

constexpr int kPlaces = 170000;
constexpr int kNetworksPerPlace = 3;

constexpr const char* kCountries[] = {"US", "DE", "FR", "GB", "IT", "BR", "JP", "IN", "CN", "RU",
                                      "KR", "ES", "CA", "AU", "NL", "SE", "PL", "MX", "AR", "ZA"};

std::string PlaceCity(int i) { return "City " + std::to_string(i); }
std::string PlaceRegion(int i) { return std::to_string(i % 60); }

// A database of kPlaces places, each behind kNetworksPerPlace scattered networks of /22 to /30,
// written once and kept in the build folder.
// --database=FILE measures a real database (run/GeoLiteCity.dat) instead of the generated one.
std::string givenDatabase;

const std::string& BenchDatabase() {
  static const std::string path = [] {
    if (!givenDatabase.empty()) return givenDatabase;
    const std::string file = VELMARA_BENCH_DATABASE;
    if (std::filesystem::exists(file)) return file;
    std::mt19937 random(7);
    std::vector<velmara::test::CityEntry> entries;
    entries.reserve(kPlaces * kNetworksPerPlace);
    for (int i = 0; i < kPlaces; ++i) {
      const double lat = std::uniform_real_distribution<double>(-60, 70)(random);
      const double lng = std::uniform_real_distribution<double>(-180, 180)(random);
      for (int n = 0; n < kNetworksPerPlace; ++n) {
        const auto address = static_cast<std::uint32_t>(random());
        const int length = 22 + static_cast<int>(random() % 9);
        const std::string network = std::to_string(address >> 24) + "." +
                                    std::to_string((address >> 16) & 255) + "." +
                                    std::to_string((address >> 8) & 255) + "." +
                                    std::to_string(address & 255) + "/" + std::to_string(length);
        entries.push_back(
            {network, kCountries[i % 20], PlaceRegion(i), PlaceCity(i), "", lat, lng + n * 0.001});
      }
    }
    velmara::test::WriteCityDatabase(file + ".tmp", entries);
    std::filesystem::rename(file + ".tmp", file);
    return file;
  }();
  return path;
}

// Place texts of the database's own cities, as the locate command builds them, scattered over
// the file.
const std::vector<std::string>& BenchPlaces() {
  static const std::vector<std::string> places = [] {
    std::vector<std::string> all;
    velmara::WalkCityRecords(BenchDatabase(), [&](const velmara::CityRecord& city, std::uint64_t) {
      if (!city.city.empty())
        all.push_back(city.city + ", " + city.region + ", " + city.countryName);
    });
    std::vector<std::string> picked;
    for (std::size_t i = 0; i < all.size(); i += 7) picked.push_back(all[i]);
    return picked;
  }();
  return places;
}

long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return 0;
}

void BM_GazetteerBuild(benchmark::State& state) {
  const std::string& database = BenchDatabase();
  std::size_t places = 0;
  std::size_t towns = 0;
  long peakKiB = 0;
  long retainedKiB = 0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak resident size
    const long before = StatusKiB("VmRSS:");
    state.ResumeTiming();
    auto gazetteer = std::make_unique<velmara::mapservice::Gazetteer>(
        std::move(*velmara::mapservice::BuildGazetteerFromDatabase(database)));
    state.PauseTiming();
    places = gazetteer->placeCount();
    towns = gazetteer->townCount();
    peakKiB = StatusKiB("VmHWM:") - before;
    malloc_trim(0);
    retainedKiB = StatusKiB("VmRSS:") - before;
    gazetteer.reset();
    state.ResumeTiming();
  }
  velmara::RecordWalkStats stats =
      velmara::WalkCityRecords(database, [](const velmara::CityRecord&, std::uint64_t) {});
  state.counters["places"] = static_cast<double>(places);
  state.counters["towns"] = static_cast<double>(towns);
  state.counters["tree_nodes"] = static_cast<double>(stats.nodesVisited);
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(database)) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(peakKiB) / 1024;
  state.counters["kept_MB"] = static_cast<double>(retainedKiB) / 1024;
}
BENCHMARK(BM_GazetteerBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GazetteerLookup(benchmark::State& state) {
  const auto gazetteer =
      std::move(*velmara::mapservice::BuildGazetteerFromDatabase(BenchDatabase()));
  const auto& places = BenchPlaces();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gazetteer.Find(places[i++ % places.size()]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GazetteerLookup);

// Texts as people type them: towns alone, with region or country, other names, no accents,
// other case and spacing, countries, regions, and texts that name nothing.
const std::vector<std::string> kTypedTexts = {"Paris",
                                              "Rome, Italy",
                                              "Mountain View, CA, United States",
                                              "München, Bayern, Germany",
                                              "Austin, TX",
                                              "Vancouver, BC",
                                              "Sydney, NSW",
                                              "Munich",
                                              "Köln",
                                              "Cologne",
                                              "Wien",
                                              "Bombay",
                                              "Kiev",
                                              "Kyiv",
                                              "Zurich",
                                              "Sao Paulo",
                                              "PARIS",
                                              "  rome   italy ",
                                              "Austin TX",
                                              "Germany",
                                              "DE",
                                              "Texas",
                                              "Bavaria, Germany",
                                              "Springfield",
                                              "Portland, Maine",
                                              "New York",
                                              "St. Petersburg, Russia",
                                              "Xyzzyville, Ontario",
                                              "Narnia",
                                              "ERROR City not present"};

void BM_GazetteerTypedLookup(benchmark::State& state) {
  const auto gazetteer =
      std::move(*velmara::mapservice::BuildGazetteerFromDatabase(BenchDatabase()));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gazetteer.Find(kTypedTexts[i++ % kTypedTexts.size()]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GazetteerTypedLookup);

void BM_GeocoderRequests(benchmark::State& state) {
  velmara::mapservice::MapServiceOptions options;
  options.databasePath = BenchDatabase();
  velmara::mapservice::MapService service(options);
  const std::uint16_t port = service.Start();
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_read_timeout(60, 0);  // the first request waits for the first build
  client.set_url_encode(false);    // the target goes out as built, as orvane's client sends it
  client.Get("/maps/geo?q=x&output=csv&key=");  // waits for the first gazetteer build
  const auto& places = BenchPlaces();
  std::size_t i = 0;
  for (auto _ : state) {
    // Encoded by orvane's own client code.
    const std::string target =
        "/maps/geo?q=" + velmara::QueryEncode(places[i++ % places.size()], true) +
        "&output=csv&key=";
    auto reply = client.Get(target.c_str());
    if (!reply || reply->status != 200 || reply->body.rfind("200,4,", 0) != 0) {
      std::fprintf(stderr, "%s -> %d %s\n", target.c_str(), reply ? reply->status : -1,
                   reply ? reply->body.c_str() : "");
      state.SkipWithError("the geocoder did not answer 200");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GeocoderRequests)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GeocoderTypedRequests(benchmark::State& state) {
  velmara::mapservice::MapServiceOptions options;
  options.databasePath = BenchDatabase();
  velmara::mapservice::MapService service(options);
  const std::uint16_t port = service.Start();
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_read_timeout(60, 0);               // the first request waits for the first build
  client.Get("/maps/geo?q=x&output=csv&key=");  // waits for the first gazetteer build
  std::size_t i = 0;
  for (auto _ : state) {
    const httplib::Params params{{"q", kTypedTexts[i++ % kTypedTexts.size()]}, {"output", "csv"}};
    auto reply = client.Get("/maps/geo", params, httplib::Headers{});
    if (!reply || reply->status != 200) {
      state.SkipWithError("the geocoder did not answer");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GeocoderTypedRequests)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 20 rebuilds of the gazetteer of a copy of the database, each set off by a new time stamp on
// the file, while two threads query all along as the service's workers do. Resident memory
// after the 20th rebuild against that after the first, and the slowest query meanwhile: a
// rebuild must neither pile up memory nor hold queries.
void BM_GazetteerRebuilds(benchmark::State& state) {
  const std::string copy = BenchDatabase() + ".rebuilds";
  std::filesystem::copy_file(BenchDatabase(), copy,
                             std::filesystem::copy_options::overwrite_existing);
  const auto age = [&](int step) {
    std::filesystem::last_write_time(copy, std::filesystem::file_time_type::clock::now() -
                                               std::chrono::hours(2) - std::chrono::seconds(step));
  };
  age(0);
  double firstMB = 0, lastMB = 0, slowestQueryMs = 0;
  for (auto _ : state) {
    velmara::mapservice::GazetteerSource source(copy);
    source.BuildInBackground();
    source.Current();
    std::atomic<bool> done{false};
    std::atomic<long> slowestNs{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w) {
      workers.emplace_back([&, w] {
        std::size_t i = static_cast<std::size_t>(w);
        while (!done) {
          const auto start = std::chrono::steady_clock::now();
          benchmark::DoNotOptimize(source.Current()->Find(kTypedTexts[i++ % kTypedTexts.size()]));
          const long ns = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                std::chrono::steady_clock::now() - start)
                                                .count());
          long seen = slowestNs.load();
          while (ns > seen && !slowestNs.compare_exchange_weak(seen, ns)) {
          }
        }
      });
    }
    // Both measures at the same point: a gazetteer just taken (and the one before freed) while
    // the queries run.
    firstMB = static_cast<double>(StatusKiB("VmRSS:")) / 1024;
    for (int rebuild = 2; rebuild <= 21; ++rebuild) {
      age(rebuild);
      source.Current();
      while (source.buildCount() < static_cast<std::uint64_t>(rebuild))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    lastMB = static_cast<double>(StatusKiB("VmRSS:")) / 1024;
    done = true;
    for (auto& worker : workers) worker.join();
    slowestQueryMs = static_cast<double>(slowestNs.load()) / 1e6;
  }
  std::filesystem::remove(copy);
  state.counters["rss_after_first_MB"] = firstMB;
  state.counters["rss_after_20_MB"] = lastMB;
  state.counters["ratio"] = lastMB / firstMB;
  state.counters["slowest_query_ms"] = slowestQueryMs;
}
BENCHMARK(BM_GazetteerRebuilds)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--database=", 0) == 0) {
      givenDatabase = arg.substr(11);
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
