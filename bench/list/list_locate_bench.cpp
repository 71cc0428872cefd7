// Locating a list against locating its addresses one by one, side by side in one run:
//   single  the "Find IP" dialog's locate command, run for each of 1,000 addresses in a loop
//   list    the same 1,000 addresses as one pasted list
// Both in the real window, against the embedded map service and a fixture database of 20
// cities, with a resolver that takes 50 ms per address. Reports addresses per second for each
// (goal: the list at least 10 times the single command's rate) and the longest time the event
// loop went without turning while each ran (goal for the list: under 100 ms).
// Run under a display (xvfb-run -a ...) or with QT_QPA_PLATFORM=offscreen.
// Options: --addresses N (default 1000), --single N (how many of them the single command runs;
// default all).
#include <arpa/inet.h>
#include <signal.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWebEnginePage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/core/locate.h"
#include "main/ui/browser_bridge.h"
#include "main/ui/find_ip_dialog.h"
#include "main/ui/list_locate.h"
#include "main/ui/main_window.h"
#include "main/ui/map_view.h"
#include "main/ui/result_list_model.h"
#include "mapservice/map_service.h"
#include "tests/support/city_db_writer.h"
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

std::string AddressNumber(int i) {
  return std::to_string(50 + i % kCityCount) + "." + std::to_string(i / kCityCount % 256) + "." +
         std::to_string(i / kCityCount / 256) + ".9";
}

std::optional<std::string> SlowResolver(const velmara::IpAddress& address) {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return "host-" + address.Text() + ".example";
}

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

// A window as orvane opens it, its map page loaded: each run gets a fresh one, so that neither
// meets the other's markers on its map.
std::unique_ptr<MainWindow> OpenWindow(const std::string& mapHost) {
  auto window = std::make_unique<MainWindow>(velmara::MainWindowOptions{mapHost, ""});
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

}  // namespace

int main(int argc, char** argv) {
  int count = 1000;
  int singleCount = -1;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--addresses") == 0) count = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--single") == 0) singleCount = std::atoi(argv[++i]);
  }
  if (singleCount < 0 || singleCount > count) singleCount = count;

  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  velmara::test::WorkInTempFolder folder;

  std::vector<velmara::test::CityEntry> entries;
  for (int c = 0; c < kCityCount; ++c) {
    const City& city = kCities[c];
    entries.push_back({std::to_string(50 + c) + ".0.0.0/8", city.country, city.region, city.name,
                       "", city.latitude, city.longitude});
  }
  velmara::test::WriteCityDatabase("GeoLiteCity.dat", entries);

  velmara::mapservice::MapServiceOptions options;
  options.databasePath = "GeoLiteCity.dat";
  velmara::mapservice::MapService service(options);
  service.Start();
  std::vector<std::string> addresses;
  std::string text;
  for (int i = 0; i < count; ++i) {
    addresses.push_back(AddressNumber(i));
    text += addresses.back() + "\n";
  }

  LoopGap gap;
  // The single locate command, as the dialog's OK runs it, once per address.
  std::unique_ptr<MainWindow> single = OpenWindow(service.hostAndPort());
  MainWindow& window = *single;
  QElapsedTimer clock;
  gap.Start();
  clock.start();
  for (int i = 0; i < singleCount; ++i) {
    window.findIpDialog().SetAddressText(
        QString::fromStdString(addresses[static_cast<std::size_t>(i)]));
    window.LocateCurrentAddress();
    QCoreApplication::processEvents();
  }
  const double singleSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  const double singleGap = gap.StopMs();
  // The list starts on a machine as quiet as the single run found it: the first window's render
  // process has ended.
  const qint64 singleRenderer = window.mapView().page()->renderProcessPid();
  single.reset();
  QElapsedTimer teardown;
  teardown.start();
  while (::kill(static_cast<pid_t>(singleRenderer), 0) == 0 && teardown.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

  // The same addresses as one list.
  std::unique_ptr<MainWindow> listWindow = OpenWindow(service.hostAndPort());
  gap.Start();
  clock.restart();
  listWindow->listLocate().Locate({ListSource::Text("the clipboard", text)});
  while (listWindow->listLocate().Running())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const double listSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  const double listGap = gap.StopMs();
  const int listRows = listWindow->results().rowCount();

  const double singleRate = singleCount / singleSeconds;
  const double listRate = listRows / listSeconds;
  std::printf(
      "single locate command: %d addresses in %.2f s, %.1f per second; longest event-loop "
      "gap %.1f ms\n",
      singleCount, singleSeconds, singleRate, singleGap);
  std::printf(
      "list:                  %d addresses in %.2f s, %.1f per second; longest event-loop "
      "gap %.1f ms\n",
      listRows, listSeconds, listRate, listGap);
  std::printf("ratio (list / single): %.1f (goal >= 10); list's longest gap %.1f ms (goal < 100)\n",
              listRate / singleRate, listGap);
  return listRows == count ? 0 : 1;
}
