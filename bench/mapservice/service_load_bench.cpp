// The map service under load, side by side with a plain static file server in one run:
//   assets    every file the map page loads, each on a fresh connection, from the service and
//             (the same bytes) from `python3 -m http.server` on 127.0.0.1
//   geocoder  queries each on a fresh connection, against the static server answering a file
//             of the same bytes; and queries on one kept-alive connection
//   floods    normal geocoder queries (each on a fresh connection) while a hostile local client
//             holds 128 idle plus 256 slow connections, or 8 connections that do not read
//             /mapfiles/places.js: median, 99th percentile, slowest, and queries that failed
//             (target: every one answered, within 100 ms)
// It uses the service's public interface only, so that the same file measures any version of it.
//   service_load_bench [ROUNDS]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mapservice/assets.h"
#include "mapservice/map_service.h"
#include "tests/support/city_db_writer.h"
#include "tests/support/raw_http.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using velmara::mapservice::MapService;
using velmara::mapservice::MapServiceOptions;

constexpr char kQuery[] = "/maps/geo?q=Rome,+07,+Italy&output=csv&key=";
constexpr char kReply[] = "200,4,41.9,12.4833";
// The files the map page loads beside the map script.
const char* const kPageFiles[] = {"leaflet.css",
                                  "map_api.css",
                                  "basemap.js",
                                  "places.js",
                                  "basemap_worker.js",
                                  "map_geo.js",
                                  "label_placement.js",
                                  "images/layers.png",
                                  "images/layers-2x.png",
                                  "images/marker-icon.png",
                                  "images/marker-icon-2x.png",
                                  "images/marker-shadow.png"};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
  return values[index];
}

int Connect(std::uint16_t port) { return velmara::test::ConnectToLoopback(port); }

using velmara::test::SendAll;

// One whole answer (its head and Content-Length bytes); the body, or nothing on failure.
bool ReadAnswer(int fd, std::string& body) {
  const std::string answer = velmara::test::ReadAnswer(fd);
  if (!velmara::test::AnswerComplete(answer)) return false;
  body.assign(answer, answer.find("\r\n\r\n") + 4);
  return answer.rfind("HTTP/1.", 0) == 0 && answer.compare(9, 3, "200") == 0;
}

// GET on a fresh connection; false unless a 200 with `expected` as its body came.
bool FetchFresh(std::uint16_t port, const std::string& target, const std::string& expected) {
  const int fd = Connect(port);
  if (fd < 0) return false;
  std::string body;
  const bool ok =
      SendAll(fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nConnection: close\r\n\r\n") &&
      ReadAnswer(fd, body) && body == expected;
  ::close(fd);
  return ok;
}

std::uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A folder laid out like the service's URLs, served by python3 -m http.server.
class StaticServer {
 public:
  explicit StaticServer(const std::filesystem::path& folder) : port_(FreePort()) {
    const std::string port = std::to_string(port_);
    const std::string dir = folder.string();
    const char* argv[] = {"python3",   "-m",          "http.server", port.c_str(), "--bind",
                          "127.0.0.1", "--directory", dir.c_str(),   nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 200; ++i) {
      const int fd = Connect(port_);
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~StaticServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_;
  pid_t pid_ = -1;
};

// Connections a hostile local client holds open: idle ones, ones that send their request a
// byte at a time, ones whose receive buffer is full of an answer they do not read.
class Flood {
 public:
  Flood(std::uint16_t port, int idle, int slow, int stalled) {
    for (int i = 0; i < idle; ++i) fds_.push_back(Connect(port));
    std::vector<int> slowFds;
    for (int i = 0; i < slow; ++i) slowFds.push_back(Connect(port));
    fds_.insert(fds_.end(), slowFds.begin(), slowFds.end());
    for (int i = 0; i < stalled; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      const int small = 4096;
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        SendAll(fd, "GET /mapfiles/places.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\n\r\n");
        char first;
        [[maybe_unused]] const auto got = ::recv(fd, &first, 1, 0);
      }
      fds_.push_back(fd);
    }
    const std::string head = "GET /maps/geo?q=Milan,+09,+Italy&output=csv&key= HTTP/1.1\r\n";
    for (const int fd : slowFds) SendAll(fd, head.substr(0, 1));
    if (!slowFds.empty()) {
      dripper_ = std::thread([this, head, slowFds] {
        std::unique_lock lock(mutex_);
        for (std::size_t i = 1; i < head.size(); ++i) {
          if (finished_.wait_for(lock, std::chrono::milliseconds(500), [&] { return done_; }))
            return;
          for (const int fd : slowFds) SendAll(fd, head.substr(i, 1));
        }
      });
    }
  }
  ~Flood() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    finished_.notify_all();
    if (dripper_.joinable()) dripper_.join();
    for (const int fd : fds_)
      if (fd >= 0) ::close(fd);
  }

 private:
  std::vector<int> fds_;
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::thread dripper_;
};

struct Round {
  double fastest = 1e300;
  std::vector<double> all;
  void Add(double ms) {
    fastest = std::min(fastest, ms);
    all.push_back(ms);
  }
};

// Every file the map page loads, each on a fresh connection: the service against the static
// server, round after round.
void MeasureAssets(std::uint16_t port, std::uint16_t peerPort, int rounds, std::size_t pageBytes) {
  Round service_, static_;
  for (int r = 0; r < rounds; ++r) {
    for (int side = 0; side < 2; ++side) {
      const std::uint16_t p = side == 0 ? port : peerPort;
      const auto start = Clock::now();
      for (const char* name : kPageFiles) {
        const std::string target = "/mapfiles/" + std::string(name);
        if (!FetchFresh(p, target, std::string(velmara::mapservice::FindAsset(name))))
          std::printf("  failed: %s from %s\n", name, side == 0 ? "the service" : "the peer");
      }
      (side == 0 ? service_ : static_).Add(Ms(Clock::now() - start));
    }
  }
  std::printf(
      "assets, %zu files, %.1f MB, fresh connections: service %.1f / %.1f, static "
      "server %.1f / %.1f: ratio %.2f / %.2f\n",
      std::size(kPageFiles), static_cast<double>(pageBytes) / 1e6, service_.fastest,
      Percentile(service_.all, 0.5), static_.fastest, Percentile(static_.all, 0.5),
      service_.fastest / static_.fastest,
      Percentile(service_.all, 0.5) / Percentile(static_.all, 0.5));
}

// Geocoder queries, each on a fresh connection, against the same bytes from the static server.
void MeasureFreshQueries(std::uint16_t port, std::uint16_t peerPort, int rounds) {
  constexpr int kQueries = 500;
  Round service_, static_;
  for (int r = 0; r < rounds; ++r) {
    for (int side = 0; side < 2; ++side) {
      const auto start = Clock::now();
      int failed = 0;
      for (int i = 0; i < kQueries; ++i) {
        const bool ok = side == 0 ? FetchFresh(port, kQuery, kReply)
                                  : FetchFresh(peerPort, "/reply.txt", kReply);
        failed += ok ? 0 : 1;
      }
      if (failed) std::printf("  %d queries failed\n", failed);
      (side == 0 ? service_ : static_).Add(Ms(Clock::now() - start));
    }
  }
  std::printf(
      "geocoder, %d queries, fresh connections: service %.0f / %.0f per s, static "
      "server (the same bytes from a file) %.0f / %.0f per s: ratio %.2f / %.2f\n",
      kQueries, kQueries * 1000 / service_.fastest, kQueries * 1000 / Percentile(service_.all, 0.5),
      kQueries * 1000 / static_.fastest, kQueries * 1000 / Percentile(static_.all, 0.5),
      service_.fastest / static_.fastest,
      Percentile(service_.all, 0.5) / Percentile(static_.all, 0.5));
}

// Geocoder queries one after another on one kept-alive connection.
void MeasureKeptAlive(std::uint16_t port, int rounds) {
  constexpr int kQueries = 5000;
  Round kept;
  for (int r = 0; r < rounds; ++r) {
    const int fd = Connect(port);
    const std::string request = std::string("GET ") + kQuery +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    const auto start = Clock::now();
    int done = 0;
    for (std::string body;
         done < kQueries && SendAll(fd, request) && ReadAnswer(fd, body) && body == kReply;) {
      ++done;
    }
    kept.Add(Ms(Clock::now() - start) * kQueries / std::max(done, 1));
    if (done < kQueries) std::printf("  the kept connection ended after %d queries\n", done);
    ::close(fd);
  }
  std::printf("geocoder, %d queries on one kept-alive connection: %.0f / %.0f per s\n", kQueries,
              kQueries * 1000 / kept.fastest, kQueries * 1000 / Percentile(kept.all, 0.5));
}

// Normal geocoder queries while a local client floods the service.
void MeasureUnderFloods(std::uint16_t port) {
  struct Load {
    const char* name;
    int idle, slow, stalled;
  };
  for (const Load& load : {Load{"128 idle + 256 slow connections", 128, 256, 0},
                           Load{"8 clients not reading places.js", 0, 0, 8}}) {
    constexpr int kQueries = 200;
    Flood flood(port, load.idle, load.slow, load.stalled);
    std::vector<double> times;
    int failed = 0;
    // A service that makes queries wait for the flood's timeouts would take hours: a minute is
    // enough to say so.
    const auto giveUp = Clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < kQueries && Clock::now() < giveUp; ++i) {
      const auto start = Clock::now();
      failed += FetchFresh(port, kQuery, kReply) ? 0 : 1;
      times.push_back(Ms(Clock::now() - start));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("%s: %zu queries, median %.2f ms, p99 %.2f ms, slowest %.1f ms, failed %d\n",
                load.name, times.size(), Percentile(times, 0.5), Percentile(times, 0.99),
                Percentile(times, 1.0), failed);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("velmara_service_load_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "mapfiles" / "images");
  velmara::test::WriteCityDatabase((dir / "GeoLiteCity.dat").string(),
                                   {{"2.32.0.0/16", "IT", "07", "Rome", "", 41.9, 12.4833}});
  std::size_t pageBytes = 0;
  for (const char* name : kPageFiles) {
    const auto bytes = velmara::mapservice::FindAsset(name);
    std::ofstream(dir / "mapfiles" / name, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    pageBytes += bytes.size();
  }
  std::ofstream(dir / "reply.txt", std::ios::binary) << kReply;

  MapServiceOptions options;
  options.databasePath = (dir / "GeoLiteCity.dat").string();
  MapService service(options);
  const std::uint16_t port = service.Start();
  StaticServer peer(dir);
  // The first gazetteer build ends before anything is timed.
  while (!FetchFresh(port, kQuery, kReply))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  std::printf("%d rounds; fastest and median of the rounds, in ms\n", rounds);
  MeasureAssets(port, peer.port(), rounds, pageBytes);
  MeasureFreshQueries(port, peer.port(), rounds);
  MeasureKeptAlive(port, rounds);
  MeasureUnderFloods(port);
  service.Stop();
  std::filesystem::remove_all(dir);
  return 0;
}
