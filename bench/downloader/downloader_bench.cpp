// Measures tolvek's two heavy steps against the command-line tools that do the same work:
// a 50 MB download from a loopback server through the component, with the window's progress
// display running on every report, against `curl -o`; and the extraction of a 50 MB member
// against `unzip -o`. Prints both ratios at the end (targets: at most 1.15 and 1.2).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>
#include <zip.h>

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "downloader/core/download_component.h"
#include "downloader/core/unzip_database.h"
#include "downloader/ui/download_window.h"

namespace {

namespace fs = std::filesystem;
using velmara::downloader::DownloadComponent;
using velmara::downloader::DownloadWindow;

// 50 << 20 is 52,428,800 bytes: the size of the generated data, of the file served and of the
// archive member, and the byte count each benchmark reports per iteration.
constexpr std::size_t kSize = 50u << 20;

// Built once in main and read by every benchmark through the global pointer below; the server
// thread serves files from the folder while the benchmarks run.
struct Setup {
  fs::path folder;
  std::string url;
  std::string zipPath;
  httplib::Server server;
  std::thread serverThread;
  std::unique_ptr<DownloadWindow> form;
};
Setup* setup = nullptr;
std::map<std::string, double> best;  // seconds, the best iteration of each benchmark

// Keeps the fastest time per name: the first call inserts it, later calls replace it only when
// smaller. For example 0.42, then 0.40, then 0.45 leaves 0.40.
void Record(const std::string& name, double seconds) {
  auto [it, inserted] = best.emplace(name, seconds);
  if (!inserted && seconds < it->second) it->second = seconds;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Database-like bytes: fixed-size records, part counter, part random, so deflate has work.
std::string MakeData() {
  // Each 16-byte record holds bytes 0 to 5 from its offset shifted by 3 bits per byte, bytes 6 to
  // 9 from one random word, and bytes 10 to 15 equal to their index. For example i = 32, j = 1
  // gives 32 >> 3 = 4. The fixed seed makes every run produce the same bytes.
  std::string data(kSize, '\0');
  std::mt19937 random(7);
  for (std::size_t i = 0; i < kSize; i += 16) {
    const auto r = static_cast<std::uint32_t>(random());
    for (std::size_t j = 0; j < 16 && i + j < kSize; ++j)
      data[i + j] = static_cast<char>(j < 6 ? (i >> (j * 3)) : (j < 10 ? r >> (j * 3) : j));
  }
  return data;
}

// A failing command is only reported on stderr, so its time is still measured and recorded.
void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

void BM_Download_Component(benchmark::State& state) {
  const fs::path target = setup->folder / "component";
  fs::create_directories(target);
  // Each iteration builds a fresh component and attaches the window as its observer, so the timed
  // span includes the window's handling of every progress report.
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    DownloadComponent loader;
    loader.SetObserver(setup->form.get());
    loader.SetUrl(setup->url);
    loader.SetDestinationFolder(target.string());
    if (!loader.Download()) state.SkipWithError("download failed");
    const double seconds = Seconds(start);
    state.SetIterationTime(seconds);
    Record("download component", seconds);
    // With manual time, removing the downloaded file after the clock is read keeps the cleanup out
    // of the figure while each iteration still starts with an empty folder.
    fs::remove(target / "GeoLiteCity.zip");
  }
  // Five iterations give 5 × 52,428,800 = 262,144,000 bytes.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kSize));
}

void BM_Download_Curl(benchmark::State& state) {
  const fs::path target = setup->folder / "curl.zip";
  const std::string command = "curl -s -o '" + target.string() + "' '" + setup->url + "'";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Run(command);
    const double seconds = Seconds(start);
    state.SetIterationTime(seconds);
    Record("download curl", seconds);
    fs::remove(target);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kSize));
}

void BM_Extract_Component(benchmark::State& state) {
  const fs::path target = setup->folder / "extract-component";
  fs::create_directories(target);
  // Nothing is removed between iterations, so from the second iteration on both extractors write
  // over the previous copy.
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    velmara::downloader::ExtractMember(setup->zipPath, "GeoLiteCity.dat", target.string());
    const double seconds = Seconds(start);
    state.SetIterationTime(seconds);
    Record("extract component", seconds);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kSize));
}

void BM_Extract_Unzip(benchmark::State& state) {
  const fs::path target = setup->folder / "extract-unzip";
  fs::create_directories(target);
  const std::string command =
      "unzip -o -qq '" + setup->zipPath + "' GeoLiteCity.dat -d '" + target.string() + "'";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Run(command);
    const double seconds = Seconds(start);
    state.SetIterationTime(seconds);
    Record("extract unzip", seconds);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kSize));
}

// Five fixed iterations with manual time, so only the span measured inside each loop counts.
BENCHMARK(BM_Download_Curl)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download_Component)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Extract_Unzip)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Extract_Component)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Builds the window without a display unless the caller has chosen a platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The application object must exist before the window is constructed.
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);

  Setup s;
  setup = &s;
  // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/velmara-bench-XXXXXX";
  s.folder = ::mkdtemp(pattern);
  const std::string data = MakeData();
  {
    std::ofstream(s.folder / "GeoLiteCity.zip", std::ios::binary) << data;  // what is served
  }
  s.zipPath = (s.folder / "archive.zip").string();
  {
    int error = 0;
    zip_t* archive = zip_open(s.zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // A last argument of 0 leaves the buffer owned by the caller; data stays alive in main past
    // zip_close, which is where libzip reads it.
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    zip_file_add(archive, "GeoLiteCity.dat", source, 0);
    zip_close(archive);
  }
  fs::create_directories(s.folder / "served");
  // Moving the file into its own folder means the mount serves only that file and not archive.zip.
  fs::rename(s.folder / "GeoLiteCity.zip", s.folder / "served" / "GeoLiteCity.zip");
  s.server.set_mount_point("/", (s.folder / "served").string());
  // A free port on loopback is chosen at bind time. The loop below waits until the server is
  // running, so the URL answers before any benchmark starts.
  const int port = s.server.bind_to_any_port("127.0.0.1");
  s.serverThread = std::thread([&] { s.server.listen_after_bind(); });
  while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  s.url = "http://127.0.0.1:" + std::to_string(port) + "/GeoLiteCity.zip";

  s.form = std::make_unique<DownloadWindow>(s.url);
  s.form->findChild<QTimer*>("Timer1")->stop();  // the benchmark drives the transfers itself

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // The ratios are printed only when all four benchmarks ran; a benchmark filter that runs fewer
  // skips them. For example, 460 ms against 400 ms prints 1.15.
  if (best.size() == 4) {
    std::printf("download: component %.1f ms, curl -o %.1f ms, ratio %.2f (target <= 1.15)\n",
                best["download component"] * 1e3, best["download curl"] * 1e3,
                best["download component"] / best["download curl"]);
    std::printf("extract:  component %.1f ms, unzip -o %.1f ms, ratio %.2f (target <= 1.2)\n",
                best["extract component"] * 1e3, best["extract unzip"] * 1e3,
                best["extract component"] / best["extract unzip"]);
  }
  // The window is released first, then the server is stopped before its thread is joined, and the
  // folder is deleted last.
  s.form.reset();
  s.server.stop();
  s.serverThread.join();
  fs::remove_all(s.folder);
  return 0;
}
