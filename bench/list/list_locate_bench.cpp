// Locating a list against locating its addresses one by one, side by side in one run:
//   single  the "Find IP" dialog's locate command, run for each of the list's IPv4 addresses
//   list    the same addresses (and the IPv6 ones, which the dialog does not take) as one pasted
//           list
// Both in the real window, against the embedded map service, with a resolver that takes 50 ms
// per address. Two kinds of data:
//   fixture (the default)  a database of 20 European cities, 1,000 addresses among them;
//   --real [DIR]           the converted DB-IP data as the build makes them (DIR, by default
//                          data/city of this build: GeoLiteCity.dat, GeoLiteCityv6.dat, asn.mmdb),
//                          1,000 addresses drawn from DB-IP's networks all over the world, 2% of
//                          them IPv6 (--ipv6 PERCENT), the same ones at every run.
// Reports addresses per second for each (goals: the list at least 10 times the single command's
// rate; with --real, at least 100 a second), the longest time the event loop went without
// turning (goal for the list: under 100 ms) and how long the status bar stood still while the
// list ran (goal: new at least 4 times a second, so never still for 250 ms or more).
// Run under a display (xvfb-run -a ...) or with QT_QPA_PLATFORM=offscreen.
// Options: --addresses N (default 1000), --single N (how many of them the single command runs;
// default all), --seed N (which addresses --real draws), --event-timings (the window's slowest
// events by kind and receiver), --write-log FILE (writes a web-server log of the drawn addresses,
// four lines an address, with timestamps, MAC addresses and C++ names around them, and ends).
//
// --orvane ARGUMENT...: orvane's own run (its start, map service, window and command-line list)
// in a fresh folder holding this build's converted data, as the launcher sets one up; measures
// how long after the start the list ends ("Located N of N"), how long the status bar stood still
// and the longest event-loop gap from the list's first status on, then ends orvane.
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTimer>
#include <QWebEnginePage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "geoip/city_database.h"
#include "main/core/locate.h"
#include "main/orvane_main.h"
#include "main/ui/browser_bridge.h"
#include "main/ui/find_ip_dialog.h"
#include "main/ui/list_locate.h"
#include "main/ui/main_window.h"
#include "main/ui/map_view.h"
#include "main/ui/result_list_model.h"
#include "mapservice/map_service.h"
#include "tests/support/city_db_writer.h"
#include "tests/support/mmdb_writer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/web_page.h"

namespace {

using velmara::ListSource;
using velmara::MainWindow;

struct City {
  const char* country;
  const char* region;
  const char* name;
  double latitude;
  double longitude;
};

constexpr City kCities[] = {
    {"GB", "H9", "London", 51.5142, -0.0931},     {"FR", "A8", "Paris", 48.8566, 2.3522},
    {"DE", "16", "Berlin", 52.52, 13.405},        {"IT", "07", "Rome", 41.9028, 12.4964},
    {"ES", "29", "Madrid", 40.4168, -3.7038},     {"SE", "26", "Stockholm", 59.3333, 18.05},
    {"PL", "78", "Warsaw", 52.2297, 21.0122},     {"NL", "07", "Amsterdam", 52.3676, 4.9041},
    {"AT", "09", "Vienna", 48.2082, 16.3738},     {"CZ", "52", "Prague", 50.0755, 14.4378},
    {"PT", "14", "Lisbon", 38.7223, -9.1393},     {"IE", "07", "Dublin", 53.3498, -6.2603},
    {"DK", "17", "Copenhagen", 55.6761, 12.5683}, {"NO", "12", "Oslo", 59.9139, 10.7522},
    {"FI", "13", "Helsinki", 60.1699, 24.9384},   {"GR", "35", "Athens", 37.9838, 23.7275},
    {"HU", "05", "Budapest", 47.4979, 19.0402},   {"RO", "10", "Bucharest", 44.4268, 26.1025},
    {"BE", "11", "Brussels", 50.8503, 4.3517},    {"CH", "25", "Zurich", 47.3769, 8.5417},
};
constexpr int kCityCount = static_cast<int>(std::size(kCities));

struct Options {
  int count = 1000;
  int single = -1;
  std::optional<std::string> realData;  // the folder of the converted data
  int ipv6Percent = 2;
  unsigned seed = 30;
  bool eventTimings = false;
  bool hold = false;
  std::string writeLog;
};

// ---- The addresses ----

// The fixture's: 20 networks of Europe, in turn.
std::vector<std::string> FixtureAddresses(int count) {
  std::vector<std::string> addresses;
  for (int i = 0; i < count; ++i)
    addresses.push_back(std::to_string(50 + i % kCityCount) + "." +
                        std::to_string(i / kCityCount % 256) + "." +
                        std::to_string(i / kCityCount / 256) + ".9");
  return addresses;
}

void WriteFixtureDatabase() {
  std::vector<velmara::test::CityEntry> entries;
  for (int c = 0; c < kCityCount; ++c) {
    const City& city = kCities[c];
    entries.push_back({std::to_string(50 + c) + ".0.0.0/8", city.country, city.region, city.name,
                       "", city.latitude, city.longitude});
  }
  velmara::test::WriteCityDatabase("GeoLiteCity.dat", entries);
}

struct Drawn {
  std::vector<std::string> addresses;  // IPv6 ones spread among the IPv4 ones
  int ipv6 = 0;
  std::size_t countries = 0;
  std::size_t places = 0;
};

// Addresses drawn at random from the whole address space until each has a place in DB-IP's
// data: every network stands its chance by its size, as the world's traffic roughly does. IPv6
// ones come from the networks the registries have handed out.
Drawn DrawRealAddresses(const std::string& folder, int count, int ipv6Percent, unsigned seed) {
  velmara::CityDatabase v4(folder + "/GeoLiteCity.dat", velmara::ReadMode::kMapped);
  velmara::CityDatabase v6(folder + "/GeoLiteCityv6.dat", velmara::ReadMode::kMapped);
  std::mt19937_64 random(seed);
  Drawn drawn;
  drawn.ipv6 = (count * ipv6Percent + 50) / 100;
  std::set<std::string> seen;
  std::set<std::string> countries;
  std::set<std::string> places;
  std::vector<std::string> v4Addresses;
  std::vector<std::string> v6Addresses;
  velmara::CityRecord city;
  while (static_cast<int>(v4Addresses.size()) < count - drawn.ipv6) {
    const auto number = static_cast<std::uint32_t>(random());
    if (v4.FindCityByNumber(number, city) != velmara::LookupResult::kSuccess) continue;
    const in_addr address{htonl(number)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    if (!seen.insert(text).second) continue;
    v4Addresses.push_back(text);
    countries.insert(city.countryCode);
    places.insert(city.city + ", " + city.region + ", " + city.countryName);
  }
  // IPv6: the registries' blocks (2001::/16 and the five /12s) hold what is assigned, each
  // under a record of its registry's default place; an address counts where it lies in a
  // network longer than /31, one actually handed out (its neighbour across bit 31 ends
  // elsewhere).
  static constexpr std::uint16_t kRegistryBlocks[][2] = {{0x2001, 0xFFFF}, {0x2400, 0xFFF0},
                                                         {0x2600, 0xFFF0}, {0x2800, 0xFFF0},
                                                         {0x2A00, 0xFFF0}, {0x2C00, 0xFFF0}};
  while (static_cast<int>(v6Addresses.size()) < drawn.ipv6) {
    velmara::Address6 address;
    const std::uint64_t high = random();
    const std::uint64_t low = random();
    for (int i = 0; i < 8; ++i) {
      address[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(high >> (56 - 8 * i));
      address[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
    }
    const auto& block = kRegistryBlocks[random() % std::size(kRegistryBlocks)];
    const unsigned first =
        (block[0] & block[1]) | (((unsigned{address[0]} << 8) | address[1]) & ~unsigned{block[1]});
    address[0] = static_cast<std::uint8_t>(first >> 8);
    address[1] = static_cast<std::uint8_t>(first & 0xFF);
    velmara::Address6 neighbour = address;
    neighbour[3] ^= 0x01;
    if (v6.FindRecordOffset6(address) == v6.FindRecordOffset6(neighbour)) continue;
    if (v6.FindCityByAddress6(address, city) != velmara::LookupResult::kSuccess) continue;
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, address.data(), text, sizeof text);
    if (!seen.insert(text).second) continue;
    v6Addresses.push_back(text);
    countries.insert(city.countryCode);
    places.insert(city.city + ", " + city.region + ", " + city.countryName);
  }
  // The IPv6 addresses spread evenly through the list.
  for (std::size_t i = 0, next6 = 0; i < v4Addresses.size(); ++i) {
    drawn.addresses.push_back(v4Addresses[i]);
    if (next6 < v6Addresses.size() &&
        (i + 1) * v6Addresses.size() >= (next6 + 1) * v4Addresses.size())
      drawn.addresses.push_back(v6Addresses[next6++]);
  }
  drawn.countries = countries.size();
  drawn.places = places.size();
  return drawn;
}

// A web server's log of the addresses, four lines an address on average (some come once, some
// often), each line with a timestamp, a MAC address and a C++ name, as a gateway that logs its
// own program's messages beside the requests writes them.
void WriteLog(const std::string& path, const std::vector<std::string>& addresses, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::size_t> lines;
  for (std::size_t i = 0; i < addresses.size(); ++i) lines.push_back(i);
  for (std::size_t i = 0; i < addresses.size() * 3; ++i)
    lines.push_back(std::uniform_int_distribution<std::size_t>(0, addresses.size() - 1)(random));
  std::shuffle(lines.begin(), lines.end(), random);
  std::ofstream log(path, std::ios::binary);
  int second = 0;
  for (const std::size_t index : lines) {
    const std::string& address = addresses[index];
    const bool v6 = address.find(':') != std::string::npos;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "2025-10-10T%02d:%02d:%02d.%03d+02:00", 13 + second / 3600,
                  second / 60 % 60, second % 60, static_cast<int>(random() % 1000));
    ++second;
    char mac[32];
    std::snprintf(mac, sizeof mac, "00:1a:2b:%02x:%02x:%02x",
                  static_cast<unsigned>(index >> 8 & 0xFF), static_cast<unsigned>(index & 0xFF),
                  static_cast<unsigned>(random() & 0xFF));
    const std::string client = v6 && random() % 2 ? "[" + address + "]:443" : address;
    log << stamp << " gw01 httpd[" << 1000 + index % 97 << "]: " << client
        << " - - \"GET /api/v2/items?id=" << random() % 10000 << " HTTP/1.1\" 200 "
        << random() % 50000 << " mac=" << mac << " handler=std::vector<Item>::push_back took "
        << random() % 90 << "ms at 10:01:0" << random() % 10 << "\n";
  }
}

std::optional<std::string> SlowResolver(const velmara::IpAddress& address) {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return "host-" + address.Text() + ".example";
}

// ---- What is measured ----

// The longest time between two turns of the event loop while it is armed, seen by a timer that
// asks to run every 2 ms.
class LoopGap {
 public:
  LoopGap() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(2);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
  }
  void Start() {
    longest_ = 0;
    clock_.start();
    last_ = 0;
    timer_.start();
  }
  double StopMs() {
    timer_.stop();
    longest_ = std::max(longest_, clock_.nsecsElapsed() - last_);
    return static_cast<double>(longest_) / 1e6;
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
};

// How often the status bar's text changed while armed, the longest time it stood still, and
// when and on which text that was.
class StatusWatch {
 public:
  explicit StatusWatch(QStatusBar* bar) {
    QObject::connect(bar, &QStatusBar::messageChanged, [this](const QString& text) {
      if (!armed_) return;
      const qint64 now = clock_.nsecsElapsed();
      if (now - last_ > longest_) {
        longest_ = now - last_;
        longestAt_ = last_;
        longestText_ = lastText_;
      }
      last_ = now;
      lastText_ = text;
      ++changes_;
    });
  }
  void Start() {
    armed_ = true;
    clock_.start();
    last_ = 0;
    longest_ = 0;
    changes_ = 0;
  }
  void Stop() { armed_ = false; }
  double LongestStillMs() const { return static_cast<double>(longest_) / 1e6; }
  // When the longest still began, in seconds from the start, and the text that stood.
  double LongestStillAt() const { return static_cast<double>(longestAt_) / 1e9; }
  const QString& LongestStillText() const { return longestText_; }
  double ChangesPerSecond() const {
    return static_cast<double>(changes_) / (static_cast<double>(last_) / 1e9);
  }

 private:
  bool armed_ = false;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
  qint64 longestAt_ = 0;
  QString lastText_;
  QString longestText_;
  int changes_ = 0;
};

// Qt's own view of the window's work: how long each event took to handle (nested event loops
// included), by kind of event and receiver, for the events handled straight from the event loop.
class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    if (!timing_ || depth_ > 0) return QApplication::notify(receiver, event);
    ++depth_;
    QElapsedTimer clock;
    clock.start();
    const int type = event->type();
    const char* receiverClass = receiver->metaObject()->className();
    bool handled = false;
    try {
      handled = QApplication::notify(receiver, event);
    } catch (...) {
      --depth_;
      throw;
    }
    --depth_;
    Timing& timing = timings_[{type, receiverClass}];
    const qint64 ns = clock.nsecsElapsed();
    timing.total += ns;
    timing.longest = std::max(timing.longest, ns);
    ++timing.count;
    return handled;
  }

  void SetTiming(bool on) {
    timing_ = on;
    if (on) timings_.clear();
  }
  void Print() const {
    std::vector<std::pair<std::pair<int, std::string>, Timing>> sorted(timings_.begin(),
                                                                       timings_.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.second.total > b.second.total; });
    std::printf(
        "  the window's events by time spent (event type, receiver: count, total, longest)\n");
    for (std::size_t i = 0; i < std::min<std::size_t>(sorted.size(), 12); ++i) {
      const auto& [key, timing] = sorted[i];
      std::printf("    %4d %-36s %7lld %9.1f ms %7.1f ms\n", key.first, key.second.c_str(),
                  static_cast<long long>(timing.count), static_cast<double>(timing.total) / 1e6,
                  static_cast<double>(timing.longest) / 1e6);
    }
  }

 private:
  struct Timing {
    qint64 total = 0;
    qint64 longest = 0;
    qint64 count = 0;
  };
  bool timing_ = false;
  int depth_ = 0;
  std::map<std::pair<int, std::string>, Timing> timings_;
};

// A window as orvane opens it, its map page loaded: each run gets a fresh one, so that neither
// meets the other's markers on its map.
std::unique_ptr<MainWindow> OpenWindow(const velmara::mapservice::MapService& service) {
  auto window = std::make_unique<MainWindow>(velmara::MainWindowOptions{
      service.hostAndPort(), "", [&service] { return service.GazetteerReady(); }});
  window->SetReverseLookup(SlowResolver);
  window->show();
  velmara::WaitForReadyState(&window->mapView(), velmara::ReadyState::kComplete);
  if (!velmara::test::WaitForScript(window->mapView().page(),
                                    "typeof map === 'object' && map !== null && map.isLoaded()",
                                    60000)) {
    std::fprintf(stderr, "the map page did not load\n");
    std::exit(1);
  }
  return window;
}

// Until the window's render process has ended, so that the next run starts on a machine as
// quiet as the one before found it.
void CloseWindow(std::unique_ptr<MainWindow> window) {
  const qint64 renderer = window->mapView().page()->renderProcessPid();
  window.reset();
  QElapsedTimer teardown;
  teardown.start();
  while (::kill(static_cast<pid_t>(renderer), 0) == 0 && teardown.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// Processor time so far, in seconds: of the calling thread (the window's), of this whole process
// (the browser's own threads and the software renderer that draws the window included), and of
// another process (the map page's render process).
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
double OtherProcessCpuSeconds(qint64 pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct CpuUse {
  double window = 0;
  double process = 0;
  double page = 0;
};
CpuUse CpuNow(qint64 renderer) {
  return {ThreadCpuSeconds(), ProcessCpuSeconds(), OtherProcessCpuSeconds(renderer)};
}

// With --hold: says so on standard output and waits for a line on standard input, the window's
// events running meanwhile (page_profile.py attaches to the page then).
void Hold(bool hold, const char* what) {
  if (!hold) return;
  std::printf("holding %s\n", what);
  std::fflush(stdout);
  QEventLoop loop;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &loop, [&] {
    char line[256];
    if (::read(STDIN_FILENO, line, sizeof line) >= 0) loop.quit();
  });
  loop.exec();
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool hasValue = i + 1 < argc && argv[i + 1][0] != '-';
    if (argument == "--addresses" && hasValue) options.count = std::atoi(argv[++i]);
    if (argument == "--single" && hasValue) options.single = std::atoi(argv[++i]);
    if (argument == "--ipv6" && hasValue) options.ipv6Percent = std::atoi(argv[++i]);
    if (argument == "--seed" && hasValue)
      options.seed = static_cast<unsigned>(std::atoi(argv[++i]));
    if (argument == "--write-log" && hasValue) options.writeLog = argv[++i];
    if (argument == "--event-timings") options.eventTimings = true;
    if (argument == "--hold") options.hold = true;
    if (argument == "--real") {
      options.realData =
          hasValue ? std::string(argv[++i])
                   : QCoreApplication::applicationDirPath().toStdString() + "/../../data/city";
    }
  }
  return options;
}

// ---- orvane's own run ----

// Watches the window that orvane opens: its status bar's texts and the event loop's turns.
class OrvaneWatch : public QObject {
 public:
  explicit OrvaneWatch(std::chrono::steady_clock::time_point start) : start_(start) {
    find_.setInterval(5);
    QObject::connect(&find_, &QTimer::timeout, this, [this] { FindStatusBar(); });
    find_.start();
  }

 private:
  double SinceStart() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  void FindStatusBar() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* bar = widget->findChild<QStatusBar*>("StatusBar1");
      if (bar == nullptr) continue;
      find_.stop();
      status_ = std::make_unique<StatusWatch>(bar);
      QObject::connect(bar, &QStatusBar::messageChanged, this,
                       [this](const QString& text) { Changed(text); });
      return;
    }
  }
  void Changed(const QString& text) {
    if (firstStatus_ < 0) {
      firstStatus_ = SinceStart();
      status_->Start();
      gap_.Start();
    }
    if (!text.startsWith("Located ") && !text.startsWith("Stopped ") && !text.startsWith("No IPv4"))
      return;
    const double gapMs = gap_.StopMs();
    status_->Stop();
    std::printf(
        "orvane: \"%s\" %.2f s after the start (the list's first status at %.2f s); from then "
        "on the status stood still %.1f ms at most (from %.2f s on: \"%s\"), longest "
        "event-loop gap %.1f ms\n",
        text.toUtf8().constData(), SinceStart(), firstStatus_, status_->LongestStillMs(),
        firstStatus_ + status_->LongestStillAt(), status_->LongestStillText().toUtf8().constData(),
        gapMs);
    std::fflush(stdout);
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
  }

  std::chrono::steady_clock::time_point start_;
  QTimer find_;
  std::unique_ptr<StatusWatch> status_;
  LoopGap gap_;
  double firstStatus_ = -1;
};

std::optional<std::chrono::steady_clock::time_point> orvaneStart;

void WatchOrvane() {
  if (orvaneStart) new OrvaneWatch(*orvaneStart);
}
Q_COREAPP_STARTUP_FUNCTION(WatchOrvane)

int RunOrvane(int argc, char** argv) {
  orvaneStart = std::chrono::steady_clock::now();
  const std::filesystem::path data =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "../../data/city";
  std::vector<std::string> arguments{"orvane"};
  for (int i = 0; i < argc; ++i) {
    const std::string argument = argv[i];
    arguments.push_back(argument.starts_with("-") || !std::filesystem::exists(argument)
                            ? argument
                            : std::filesystem::absolute(argument).string());
  }
  velmara::test::WorkInTempFolder folder;
  for (const char* name : {"GeoLiteCity.dat", "GeoLiteCityv6.dat", "asn.mmdb"})
    std::filesystem::create_symlink(std::filesystem::canonical(data / name), name);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return OrvaneMain(static_cast<int>(arguments.size()), pointers.data());
}

// The addresses of the run: drawn from the real data or the fixture's; with --write-log, the log
// is written instead (nothing is returned then).
std::optional<std::vector<std::string>> Addresses(const Options& options) {
  if (!options.realData) return FixtureAddresses(options.count);
  const Drawn drawn =
      DrawRealAddresses(*options.realData, options.count, options.ipv6Percent, options.seed);
  std::printf("real data from %s: %zu addresses (%d IPv6) in %zu countries, %zu places\n",
              options.realData->c_str(), drawn.addresses.size(), drawn.ipv6, drawn.countries,
              drawn.places);
  if (options.writeLog.empty()) return drawn.addresses;
  WriteLog(options.writeLog, drawn.addresses, options.seed);
  std::printf("wrote %s\n", options.writeLog.c_str());
  return std::nullopt;
}

struct SingleRun {
  std::size_t count = 0;
  double seconds = 0;
  double gapMs = 0;
};

// The single locate command, as the dialog's OK runs it, once per IPv4 address (the dialog takes
// no other).
SingleRun RunSingle(const velmara::mapservice::MapService& service,
                    const std::vector<std::string>& addresses, int limit) {
  std::vector<std::string> single;
  for (const std::string& address : addresses)
    if (address.find(':') == std::string::npos) single.push_back(address);
  if (limit >= 0 && limit < static_cast<int>(single.size()))
    single.resize(static_cast<std::size_t>(limit));
  LoopGap gap;
  std::unique_ptr<MainWindow> window = OpenWindow(service);
  QElapsedTimer clock;
  gap.Start();
  clock.start();
  for (const std::string& address : single) {
    window->findIpDialog().SetAddressText(QString::fromStdString(address));
    window->LocateCurrentAddress();
    QCoreApplication::processEvents();
  }
  const SingleRun run{single.size(), static_cast<double>(clock.nsecsElapsed()) / 1e9, gap.StopMs()};
  CloseWindow(std::move(window));
  return run;
}

struct ListRun {
  int rows = 0;
  double seconds = 0;
  double gapMs = 0;
  CpuUse cpu;  // per address
  // The status bar: changes a second, the longest time it stood still, from when and on what.
  double statusChanges = 0;
  double stillMs = 0;
  double stillAt = 0;
  QString stillText;
};

// The same addresses as one list.
ListRun RunList(TimedApplication& app, const Options& options,
                const velmara::mapservice::MapService& service,
                const std::vector<std::string>& addresses) {
  std::string text;
  for (const std::string& address : addresses) text += address + "\n";
  LoopGap gap;
  std::unique_ptr<MainWindow> window = OpenWindow(service);
  StatusWatch status(window->statusBar());
  Hold(options.hold, "before the list");
  app.SetTiming(options.eventTimings);
  const qint64 renderer = window->mapView().page()->renderProcessPid();
  const CpuUse before = CpuNow(renderer);
  QElapsedTimer clock;
  gap.Start();
  status.Start();
  clock.start();
  window->listLocate().Locate({ListSource::Text("the clipboard", text)});
  while (window->listLocate().Running())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  ListRun run;
  run.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  run.gapMs = gap.StopMs();
  const CpuUse after = CpuNow(renderer);
  status.Stop();
  app.SetTiming(false);
  run.rows = window->results().rowCount();
  run.cpu = {(after.window - before.window) * 1000 / run.rows,
             (after.process - before.process) * 1000 / run.rows,
             (after.page - before.page) * 1000 / run.rows};
  run.statusChanges = status.ChangesPerSecond();
  run.stillMs = status.LongestStillMs();
  run.stillAt = status.LongestStillAt();
  run.stillText = status.LongestStillText();
  Hold(options.hold, "after the list");
  return run;
}

void Report(const Options& options, const SingleRun& single, const ListRun& list) {
  const double singleRate = static_cast<double>(single.count) / single.seconds;
  const double listRate = list.rows / list.seconds;
  std::printf(
      "single locate command: %zu addresses in %.2f s, %.1f per second; longest event-loop "
      "gap %.1f ms\n",
      single.count, single.seconds, singleRate, single.gapMs);
  std::printf(
      "list:                  %d addresses in %.2f s, %.1f per second; longest event-loop "
      "gap %.1f ms; status new %.1f times a second, still for %.1f ms at most\n",
      list.rows, list.seconds, listRate, list.gapMs, list.statusChanges, list.stillMs);
  std::printf("ratio (list / single): %.1f (goal >= 10); list's longest gap %.1f ms (goal < 100)",
              listRate / singleRate, list.gapMs);
  if (options.realData)
    std::printf("; list %.1f per second (goal >= 100); status still %.1f ms at most (goal < 250)",
                listRate, list.stillMs);
  std::printf("\n");
  std::printf("  the status stood longest from %.2f s on: \"%s\"\n", list.stillAt,
              list.stillText.toUtf8().constData());
  std::printf(
      "processor time per address of the list: window thread %.2f ms, orvane's process in all "
      "%.2f ms, map page's render process %.2f ms\n",
      list.cpu.window, list.cpu.process, list.cpu.page);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--orvane") == 0) return RunOrvane(argc - i - 1, argv + i + 1);
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  TimedApplication app(argc, argv);
  const Options options = ParseOptions(argc, argv);
  const std::optional<std::vector<std::string>> addresses = Addresses(options);
  if (!addresses) return 0;

  velmara::test::WorkInTempFolder folder;
  if (options.realData) {
    for (const char* name : {"GeoLiteCity.dat", "GeoLiteCityv6.dat", "asn.mmdb"})
      std::filesystem::create_symlink(std::filesystem::absolute(*options.realData + "/" + name),
                                      name);
  } else {
    WriteFixtureDatabase();
    velmara::test::WriteAsnDatabase("asn.mmdb", velmara::test::SampleAsnNetworks());
  }
  velmara::mapservice::MapServiceOptions serviceOptions;
  serviceOptions.databasePath = "GeoLiteCity.dat";
  velmara::mapservice::MapService service(serviceOptions);
  service.Start();

  const SingleRun single = RunSingle(service, *addresses, options.single);
  const ListRun list = RunList(app, options, service, *addresses);
  Report(options, single, list);
  if (options.eventTimings) app.Print();
  return list.rows == static_cast<int>(addresses->size()) ? 0 : 1;
}
