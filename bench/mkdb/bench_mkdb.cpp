// Converting the full DB-IP City Lite IPv4 database, and its IPv6 database into the IPv6
// edition (targets: at most 60 s and 2 GiB each). Each conversion runs in a child process, so
// that its peak memory is its own and nothing else's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/mkdb/city_db_converter.h"

namespace {

// The outcome of one conversion in a child process: ok only when the child exited with status 0,
// seconds is wall time from before the fork until it was reaped, and peakMiB and cpuSeconds come
// from the child's usage as wait4 reports it.
struct ChildRun {
  bool ok = false;
  double seconds = 0;
  double peakMiB = 0;
  double cpuSeconds = 0;
};

ChildRun ConvertInChild(const velmara::mkdb::Options& options) {
  const auto started = std::chrono::steady_clock::now();
  pid_t child = fork();
  // The child converts and leaves through _exit, so it never returns into the benchmark loop it
  // was forked from; an exception is printed and gives exit status 1.
  if (child == 0) {
    try {
      velmara::mkdb::Convert(options);
      _exit(0);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "bench_mkdb: %s\n", error.what());
      _exit(1);
    }
  }
  ChildRun run;
  int status = 0;
  rusage usage{};
  // A failed fork or wait4 returns a run with ok false, which Convert reports as a failed
  // conversion.
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // For example, a ru_maxrss of 2097152 KiB gives 2048 MiB, the 2 GiB target.
  run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024;  // ru_maxrss counts KiB
  // The machine may be shared: the child's own processor time says what the work costs.
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return run;
}

void Convert(benchmark::State& state, bool archive, bool ipv6) {
  const std::string source = ipv6 ? VELMARA_DBIP_MMDB6 : VELMARA_DBIP_MMDB;
  if (!std::filesystem::exists(source)) {
    state.SkipWithError("the DB-IP data is not installed (scripts/setup)");
    return;
  }
  const std::filesystem::path folder = VELMARA_BENCH_OUTPUT;
  const std::string name = ipv6 ? "GeoLiteCityv6" : "GeoLiteCity";
  velmara::mkdb::Options options{.mmdbPath = source,
                                 .outPath = (folder / (name + ".dat")).string(),
                                 .zipPath = archive ? (folder / (name + ".zip")).string() : "",
                                 .ipv6 = ipv6};
  double peak = 0, cpu = 0;
  // Each iteration forks a fresh child; with UseManualTime the child's wall time is the
  // iteration's time, peak keeps the largest peakMiB and cpu is summed, then averaged per
  // iteration below.
  for (auto _ : state) {
    ChildRun run = ConvertInChild(options);
    if (!run.ok) {
      state.SkipWithError("the conversion failed");
      return;
    }
    state.SetIterationTime(run.seconds);
    peak = std::max(peak, run.peakMiB);
    cpu += run.cpuSeconds;
  }
  state.counters["peak_MiB"] = peak;
  state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
  // The sizes are read once the loop ends; every iteration writes the same output paths.
  state.counters["dat_MB"] = static_cast<double>(std::filesystem::file_size(options.outPath)) / 1e6;
  if (archive) {
    state.counters["zip_MB"] =
        static_cast<double>(std::filesystem::file_size(options.zipPath)) / 1e6;
  }
}

// The four variants pass (archive, ipv6): only the .dat file, or the .dat file plus its .zip, for
// the IPv4 and IPv6 sources, three timed runs each.
BENCHMARK_CAPTURE(Convert, dat, false, false)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(Convert, dat_and_zip, true, false)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(Convert, ipv6_dat, false, true)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(Convert, ipv6_dat_and_zip, true, true)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
