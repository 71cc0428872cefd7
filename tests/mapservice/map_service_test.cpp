// The map service over real HTTP on 127.0.0.1: every endpoint, the geocoder's answers and
// fallbacks, a database that appears or is replaced while the service runs, and the guards
// (Host check, methods, oversize requests, bodies that hide a request, idle and slow clients).
#include "mapservice/map_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/city_db_writer.h"
#include "tests/support/raw_http.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_for.h"

namespace velmara::mapservice {
namespace {

using test::CityEntry;

using test::AnswerComplete;
using test::ReadUntilClosed;
using test::Received;
using test::SendAll;

int Connect(std::uint16_t port, int seconds = 10) { return test::ConnectToLoopback(port, seconds); }

// One raw exchange: the request bytes as given, one whole answer (or what came until the
// service closed).
std::string Exchange(std::uint16_t port, const std::string& request, bool headOnly = false,
                     bool untilClose = false, int seconds = 10) {
  const int fd = Connect(port, seconds);
  if (fd < 0) return "connect failed";
  SendAll(fd, request);
  std::string answer;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
    if (!untilClose && AnswerComplete(answer, headOnly)) break;
  }
  ::close(fd);
  return answer;
}

struct Reply {
  int status = 0;
  std::string head;
  std::string body;
};

Reply Parse(const std::string& answer) {
  Reply reply;
  const std::size_t end = answer.find("\r\n\r\n");
  reply.head = answer.substr(0, end);
  if (end != std::string::npos) reply.body = answer.substr(end + 4);
  if (answer.rfind("HTTP/1.1 ", 0) == 0) reply.status = std::stoi(answer.substr(9, 3));
  return reply;
}

class MapServiceTest : public ::testing::Test {
 protected:
  // The service goes first: it reads from the folder.
  void TearDown() override { service_.reset(); }

  void StartService(const std::string& tileUrl = "", MapServiceOptions options = {}) {
    options.databasePath = dbPath_;
    options.tileUrl = tileUrl;
    service_ = std::make_unique<MapService>(options);
    port_ = service_->Start();
    host_ = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  }

  // A request that is answered: its read waits up to a minute, for a geocoder query that comes
  // before the first gazetteer build has ended (seconds in a sanitizer build on a busy machine).
  Reply Get(const std::string& target, const std::string& extraHeaders = "") {
    return Parse(Exchange(port_,
                          "GET " + target +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" +
                              extraHeaders + "Connection: close\r\n\r\n",
                          false, false, 60));
  }
  std::string Geocode(const std::string& encodedPlace) {
    return Get("/maps/geo?q=" + encodedPlace + "&output=csv&key=").body;
  }
  // A new or replaced file is taken once it has been quiet for a second and its gazetteer is
  // built; until then the gazetteer before answers. The last answer (`reply` once it came).
  std::string GeocodeOnceTaken(const std::string& encodedPlace, const std::string& reply) {
    std::string answer;
    test::WaitUntil([&] { return (answer = Geocode(encodedPlace)) == reply; });
    return answer;
  }

  // Written to a new file and renamed over the old one, as the downloader replaces it.
  void ReplaceDatabase(const std::vector<CityEntry>& entries) {
    const std::string temporary = dbPath_ + ".new";
    test::WriteCityDatabase(temporary, entries);
    std::filesystem::rename(temporary, dbPath_);
  }

  test::TempFolder folder_;
  const std::string dbPath_ = folder_ / "GeoLiteCity.dat";
  std::unique_ptr<MapService> service_;
  std::uint16_t port_ = 0;
  std::string host_;  // the Host line a page of the service sends
};

std::vector<CityEntry> ItalyAndKorea() {
  return {
      {"2.32.0.0/16", "IT", "07", "Rome", "00100", 41.9, 12.4833},
      {"2.33.0.0/16", "IT", "07", "Rome", "00100", 41.8, 12.6},  // smaller share below
      {"2.34.0.0/24", "IT", "07", "Rome", "00100", 41.7, 12.7},
      {"5.0.0.0/12", "IT", "09", "Milan", "20100", 45.4643, 9.1895},
      {"1.208.0.0/16", "KR", "11", "Seoul", "", 37.5665, 126.978},
      {"200.0.0.0/8", "BR", "", "", "", -10, -55},
  };
}

TEST_F(MapServiceTest, GeocoderAnswersFromTheDatabaseWithItsFallbacks) {
  test::WriteCityDatabase(dbPath_, ItalyAndKorea());
  StartService();
  struct Case {
    const char* query;  // as the geocoder's client encodes it
    const char* reply;
  };
  const Case cases[] = {
      // Exact place text; of Rome's records the one covering the most addresses wins.
      {"Rome,+07,+Italy", "200,4,41.9,12.4833"},
      {"Milan,+09,+Italy", "200,4,45.4643,9.1895"},
      // Any case.
      {"ROME,+07,+iTaLy", "200,4,41.9,12.4833"},
      // An unknown town in a known region: the region's most populous town (GeoNames' Rome).
      {"Ostia,+07,+Italy", "200,2,41.89193,12.51133"},
      {"07,+Italy", "200,2,41.89193,12.51133"},
      // A town the database does not hold, in its country: GeoNames' town.
      {"Turin,+12,+Italy", "200,4,45.07049,7.68682"},
      // A country alone: its capital.
      {"Italy", "200,1,41.89193,12.51133"},
      // Country names with commas of their own.
      {"Seoul,+11,+Korea%2C+Republic+of", "200,4,37.5665,126.978"},
      {"Seoul,+11,+Korea,+Republic+of", "200,4,37.5665,126.978"},
      {"Busan,+26,+Korea,+Republic+of", "200,4,35.10168,129.03004"},
      // A record without city or region is only as precise as a country.
      {",+,+Brazil", "200,1,-10,-55"},
      {"Manaus,+04,+Brazil", "200,4,-3.10194,-60.025"},
      {"Xyzzyville,+04,+Brazil", "200,1,-15.77972,-47.92972"},  // the capital
      // Places it does not know.
      {"ERROR+City+not+present", "602,0,0,0"},
      {"", "602,0,0,0"},
      {"Springfield,+Narnia", "602,0,0,0"},
      // Paris is no database place here, but a GeoNames town.
      {"Paris,+A8,+France", "200,4,48.85341,2.3488"},
      // The same words as a database place, spaced otherwise: its own coordinates.
      {"Rome,+07,+Italy+", "200,4,41.9,12.4833"},
      {"rome+07+italy", "200,4,41.9,12.4833"},
  };
  for (const Case& c : cases) EXPECT_EQ(Geocode(c.query), c.reply) << c.query;
}

TEST_F(MapServiceTest, GeocoderAnswers602UntilADatabaseExistsAndFollowsItsReplacement) {
  StartService();
  EXPECT_EQ(Geocode("Rome,+07,+Italy"), "602,0,0,0");

  test::WriteCityDatabase(dbPath_, {{"2.32.0.0/16", "IT", "07", "Rome", "", 41.9, 12.4833}});
  EXPECT_EQ(GeocodeOnceTaken("Rome,+07,+Italy", "200,4,41.9,12.4833"), "200,4,41.9,12.4833");

  ReplaceDatabase({{"2.32.0.0/16", "IT", "07", "Rome", "", 41.8919, 12.5113},
                   {"3.0.0.0/8", "FR", "A8", "Paris", "", 48.8534, 2.3488}});
  EXPECT_EQ(GeocodeOnceTaken("Rome,+07,+Italy", "200,4,41.8919,12.5113"), "200,4,41.8919,12.5113");
  EXPECT_EQ(Geocode("Paris,+A8,+France"), "200,4,48.8534,2.3488");
  const auto builds = service_->gazetteerBuilds();
  EXPECT_EQ(Geocode("Paris,+A8,+France"), "200,4,48.8534,2.3488");
  EXPECT_EQ(service_->gazetteerBuilds(), builds) << "an unchanged file is not read again";

  std::filesystem::remove(dbPath_);
  EXPECT_EQ(GeocodeOnceTaken("Paris,+A8,+France", "602,0,0,0"), "602,0,0,0");
}

TEST_F(MapServiceTest, AFileThatIsNoCityDatabaseAnswers602) {
  test::WriteCityDatabase(dbPath_, {{"2.32.0.0/16", "IT", "07", "Rome", "", 41.9, 12.48}},
                          {.editionByte = 1});
  StartService();
  EXPECT_EQ(Geocode("Rome,+07,+Italy"), "602,0,0,0");
  test::WriteFileBytes(dbPath_, test::Bytes(100, 0xFF));
  EXPECT_EQ(Geocode("Rome,+07,+Italy"), "602,0,0,0");
}

TEST_F(MapServiceTest, PageFormHoldsTheViewportThatThePageScrapeReads) {
  test::WriteCityDatabase(dbPath_, ItalyAndKorea());
  StartService();
  // The first gazetteer build (seconds in a sanitizer build) comes before the reads' time limit.
  ASSERT_EQ(GeocodeOnceTaken("Rome,+07,+Italy", "200,4,41.9,12.4833"), "200,4,41.9,12.4833");
  const Reply known = Get("/maps?q=Rome,+07,+Italy&output=csv");
  EXPECT_EQ(known.status, 200);
  EXPECT_NE(known.head.find("Content-Type: text/html"), std::string::npos);
  EXPECT_NE(known.body.find("viewport:{center:{lat:41.9,lng:12.4833},span:{"), std::string::npos)
      << known.body;

  // Nothing of the request reaches the page unescaped, and never before the viewport.
  const Reply hostile = Get("/maps?q=%3Cscript%3Ealert(1)%3C/script%3E,+07,+Italy&output=csv");
  EXPECT_EQ(hostile.body.find("<script>alert"), std::string::npos) << hostile.body;
  EXPECT_NE(hostile.body.find("&lt;script&gt;alert(1)&lt;/script&gt;, 07, Italy"),
            std::string::npos);
  const Reply planted = Get("/maps?q=viewport:%7Bcenter:%7Blat:1,lng:2%7D,+07,+Italy");
  EXPECT_LT(planted.body.find("viewport:{center:{lat:41."),
            planted.body.find("viewport:{center:{lat:1"));

  const Reply unknown = Get("/maps?q=Nowhere&output=csv");
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body.find("viewport:{center:{"), std::string::npos) << unknown.body;
}

TEST_F(MapServiceTest, ServesTheMapScriptAndItsAssetsFromMemory) {
  StartService("http://127.0.0.1:1/{z}/{x}/{y}.png");
  const Reply script = Get("/maps?file=api&v=2");
  EXPECT_EQ(script.status, 200);
  EXPECT_NE(script.head.find("Content-Type: text/javascript"), std::string::npos);
  for (const char* needle :
       {"tileUrl: \"http://127.0.0.1:1/{z}/{x}/{y}.png\"", "Leaflet 1.9.4", "window.GMap2 = GMap2",
        "IP geolocation by DB-IP", "velmara.MarkerLayer = "}) {
    EXPECT_NE(script.body.find(needle), std::string::npos) << needle;
  }
  struct Case {
    const char* target;
    int status;
    const char* contentType;
  };
  const Case cases[] = {
      {"/mapfiles/leaflet.css", 200, "text/css"},
      {"/mapfiles/map_api.css", 200, "text/css"},
      {"/mapfiles/images/marker-icon.png", 200, "image/png"},
      {"/mapfiles/images/marker-shadow.png", 200, "image/png"},
      {"/mapfiles/basemap.js", 200, "text/javascript"},
      // The basemap's worker and the scripts it reads; the page's other scripts come only
      // inside the map script.
      {"/mapfiles/basemap_worker.js", 200, "text/javascript"},
      {"/mapfiles/map_geo.js", 200, "text/javascript"},
      {"/mapfiles/label_placement.js", 200, "text/javascript"},
      // The markers' cluster worker and supercluster, which it reads.
      {"/mapfiles/cluster_worker.js", 200, "text/javascript"},
      {"/mapfiles/supercluster.js", 200, "text/javascript"},
      {"/mapfiles/gmap_api.js", 404, nullptr},
      {"/mapfiles/map_base.js", 404, nullptr},
      {"/mapfiles/nothing.png", 404, nullptr},
      {"/mapfiles/../CMakeLists.txt", 404, nullptr},
      {"/maps", 404, nullptr},
      {"/", 404, nullptr},
  };
  for (const Case& c : cases) {
    const Reply reply = Get(c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    if (c.contentType) {
      EXPECT_NE(reply.head.find(std::string("Content-Type: ") + c.contentType), std::string::npos)
          << c.target;
    }
  }
  EXPECT_EQ(Get("/mapfiles/basemap.js").body.rfind("self.VelmaraBasemap = JSON.parse(", 0), 0u);
  EXPECT_EQ(Get("/mapfiles/places.js").body.rfind("self.VelmaraPlaces = JSON.parse(", 0), 0u);
}

TEST_F(MapServiceTest, HeadAnswersWithoutABody) {
  StartService();
  const std::string answer = Exchange(
      port_,
      "HEAD /maps/geo?q=x&output=csv&key= HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
          "\r\nConnection: close\r\n\r\n",
      true);
  const Reply reply = Parse(answer);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "");
}

TEST_F(MapServiceTest, AnswersOnlyRequestsAddressedToTheLoopback) {
  StartService();
  const std::string port = std::to_string(port_);
  struct Case {
    std::string hostLines;
    int status;
  };
  const Case cases[] = {
      {"Host: 127.0.0.1:" + port + "\r\n", 200},
      {"Host: localhost:" + port + "\r\n", 200},
      {"Host: LocalHost:" + port + "\r\n", 200},
      {"Host: 127.0.0.1\r\n", 403},
      {"Host: localhost\r\n", 403},
      {"Host: attacker.example:" + port + "\r\n", 403},
      {"Host: 127.0.0.1.attacker.example:" + port + "\r\n", 403},
      {"Host: x127.0.0.1:" + port + "\r\n", 403},
      {"Host: 127.0.0.1:" + port + "0\r\n", 403},
      {"Host: [::1]:" + port + "\r\n", 403},
      {"", 403},
      {"Host: 127.0.0.1:" + port + "\r\nHost: attacker.example:" + port + "\r\n", 403},
  };
  for (const Case& c : cases) {
    const Reply reply = Parse(Exchange(port_, "GET /maps/geo?q=x&output=csv&key= HTTP/1.1\r\n" +
                                                  c.hostLines + "Connection: close\r\n\r\n"));
    EXPECT_EQ(reply.status, c.status) << c.hostLines;
    if (c.status == 403) {
      EXPECT_EQ(reply.body.find("602"), std::string::npos);
    }
  }
}

// A header holding a control byte reads as one value to a reader that stops at the byte and as
// another to one that does not ("127.0.0.1:PORT" and "127.0.0.1:PORT\0.evil.com"): refused, and
// the connection ends, whichever header holds it.
TEST_F(MapServiceTest, RefusesHeadersWithControlBytes) {
  StartService();
  const std::string port = std::to_string(port_);
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string headerLines;
    int status;
  };
  const Case cases[] = {
      {"a NUL inside Host", "Host: 127.0.0.1:" + port + "\0.evil.com\r\n"s, 400},
      {"a NUL at the end of Host", "Host: 127.0.0.1:" + port + "\0\r\n"s, 400},
      {"a NUL in another header", host_ + "X-Note: a\0b\r\n"s, 400},
      {"a NUL in a header name", host_ + "X\0Note: b\r\n"s, 400},
      {"a control byte", host_ + "X-Note: a\x01z\r\n", 400},
      {"an escape", host_ + "X-Note: \x1b[2J\r\n", 400},
      {"a DEL", host_ + "X-Note: a\x7fz\r\n", 400},
      {"a bare CR", "Host: 127.0.0.1:" + port + "\rX-Note: b\r\n", 400},
      {"a folded line", host_ + "X-Note: a\r\n b\r\n", 400},
      {"a tab is a blank", host_ + "X-Note: a\tb\r\n", 200},
  };
  for (const Case& c : cases) {
    const int fd = Connect(port_, 5);
    ASSERT_GE(fd, 0);
    SendAll(fd, "GET /maps/geo?q=x&output=csv&key= HTTP/1.1\r\n" + c.headerLines +
                    "Connection: close\r\n\r\n");
    const Received received = ReadUntilClosed(fd);
    ::close(fd);
    EXPECT_EQ(Parse(received.bytes).status, c.status) << c.name << "\n" << received.bytes;
    EXPECT_TRUE(received.closed) << c.name;
    if (c.status != 200) {
      EXPECT_EQ(received.bytes.find("602"), std::string::npos) << c.name;
    }
  }
}

TEST_F(MapServiceTest, RefusesOtherMethodsAndOversizeRequests) {
  StartService();
  const HttpLimits limits;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    const Reply reply = Parse(Exchange(port_, std::string(method) + " /maps/geo?q=x HTTP/1.1\r\n" +
                                                  host + "Content-Length: 0\r\n\r\n"));
    EXPECT_EQ(reply.status, 405) << method;
    EXPECT_NE(reply.head.find("Allow: GET, HEAD"), std::string::npos) << method;
  }

  // The request line may hold 8 KiB, its line end included.
  const std::size_t overhead = std::string("GET /maps/geo?q= HTTP/1.1\r\n").size();
  EXPECT_EQ(Get("/maps/geo?q=" + std::string(limits.requestLineBytes - overhead, 'a')).status, 200);
  EXPECT_EQ(Get("/maps/geo?q=" + std::string(limits.requestLineBytes - overhead + 1, 'a')).status,
            414);
  EXPECT_EQ(Get("/maps/geo?q=" + std::string(1 << 20, 'a')).status, 414);

  // The header lines may hold 16 KiB all told, one line at most 8 KiB, line ends included.
  const std::size_t fixed = host.size() + std::string("Connection: close\r\n").size();
  auto lines = [](std::size_t bytes, std::size_t perLine) {
    std::string text;
    for (int i = 0; bytes > 0; ++i) {
      const std::string name = "X-Filler-" + std::to_string(i) + ": ";
      const std::size_t line = std::min(bytes, perLine);
      text += name + std::string(line - name.size() - 2, 'v') + "\r\n";
      bytes -= line;
    }
    return text;
  };
  EXPECT_EQ(Get("/maps/geo?q=x", lines(limits.headerBytes - fixed, 4000)).status, 200);
  EXPECT_EQ(Get("/maps/geo?q=x", lines(limits.headerBytes - fixed + 1, 4000)).status, 431);
  EXPECT_EQ(Get("/maps/geo?q=x", lines(8192, 8192)).status, 200);
  EXPECT_EQ(Get("/maps/geo?q=x", lines(8193, 8193)).status, 431);
  EXPECT_EQ(Get("/maps/geo?q=x", lines(1 << 20, 100)).status, 431);
  // The service still answers afterwards.
  EXPECT_EQ(Get("/maps/geo?q=x&output=csv&key=").body, "602,0,0,0");
}

TEST_F(MapServiceTest, PipelinedRequestsOnOneConnectionAreAnsweredInOrder) {
  test::WriteCityDatabase(dbPath_, ItalyAndKorea());
  StartService();
  ASSERT_EQ(GeocodeOnceTaken("Rome,+07,+Italy", "200,4,41.9,12.4833"), "200,4,41.9,12.4833");
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string answer =
      Exchange(port_,
               "GET /maps/geo?q=Rome,+07,+Italy&output=csv&key= HTTP/1.1\r\n" + host + "\r\n" +
                   "GET /maps/geo?q=Milan,+09,+Italy&output=csv&key= HTTP/1.1\r\n" + host +
                   "Connection: close\r\n\r\n",
               false, true);
  const std::size_t rome = answer.find("200,4,41.9,12.4833");
  const std::size_t milan = answer.find("200,4,45.4643,9.1895");
  ASSERT_NE(rome, std::string::npos) << answer;
  ASSERT_NE(milan, std::string::npos) << answer;
  EXPECT_LT(rome, milan);
  EXPECT_NE(answer.find("HTTP/1.1 200", rome), std::string::npos);
}

TEST_F(MapServiceTest, OnlyCsvOutputIsServed) {
  StartService();
  EXPECT_EQ(Get("/maps/geo?q=x&output=json").status, 400);
  EXPECT_EQ(Get("/maps/geo?q=x").body, "602,0,0,0");
}

TEST_F(MapServiceTest, IdleAndSlowConnectionsDoNotHoldUpTheGeocoder) {
  test::WriteCityDatabase(dbPath_, ItalyAndKorea());
  StartService();
  // The first gazetteer build (seconds in a sanitizer build) is no part of what is measured.
  ASSERT_EQ(GeocodeOnceTaken("Rome,+07,+Italy", "200,4,41.9,12.4833"), "200,4,41.9,12.4833");
  // Browsers open connections ahead of need and keep them; a hostile local client sends its
  // request a byte at a time. Neither may keep the geocoder's query waiting.
  constexpr int kEach = 64;
  std::vector<int> idle;
  std::vector<int> slow;
  for (int i = 0; i < kEach; ++i) idle.push_back(Connect(port_));
  for (int i = 0; i < kEach; ++i) slow.push_back(Connect(port_));
  ASSERT_EQ(std::count(idle.begin(), idle.end(), -1) + std::count(slow.begin(), slow.end(), -1), 0);
  const std::string slowHead = "GET /maps/geo?q=Milan,+09,+Italy&output=csv&key= HTTP/1.1\r\n";
  for (const int fd : slow) SendAll(fd, slowHead.substr(0, 1));

  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread dripper([&] {
    std::unique_lock lock(mutex);
    for (std::size_t i = 1; i < slowHead.size(); ++i) {
      if (finished.wait_for(lock, std::chrono::milliseconds(500), [&] { return done; })) return;
      for (const int fd : slow) SendAll(fd, slowHead.substr(i, 1));
    }
  });
  const std::string answer =
      Exchange(port_,
               "GET /maps/geo?q=Rome,+07,+Italy&output=csv&key= HTTP/1.1\r\n" + host_ +
                   "Connection: close\r\n\r\n",
               false, false, 5);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_all();
  dripper.join();
  EXPECT_EQ(Parse(answer).body, "200,4,41.9,12.4833") << answer;
  for (const int fd : idle) ::close(fd);
  for (const int fd : slow) ::close(fd);
}

TEST_F(MapServiceTest, IdleConnectionsMakeRoomWhenConnectionsRunShort) {
  MapServiceOptions options;
  options.limits.connections = 4;
  StartService("", options);
  // Four connections kept alive after a request each: a fifth closes one of them once it has
  // been idle for a second, long before the service's own wait between requests (10 s) would.
  std::vector<int> kept;
  for (int i = 0; i < 4; ++i) {
    kept.push_back(Connect(port_, 2));
    SendAll(kept.back(), "GET /maps/geo?q=x&output=csv&key= HTTP/1.1\r\n" + host_ + "\r\n");
    std::string answer;
    char buffer[4096];
    while (!AnswerComplete(answer, false)) {
      const ssize_t n = ::recv(kept.back(), buffer, sizeof buffer, 0);
      ASSERT_GT(n, 0);
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  EXPECT_EQ(Geocode("x"), "602,0,0,0");
  std::vector<pollfd> watched;
  for (const int fd : kept) watched.push_back({fd, POLLIN, 0});
  EXPECT_GT(::poll(watched.data(), watched.size(), 5000), 0) << "no kept connection was closed";
  std::vector<int> open;
  for (const int fd : kept) {
    char byte;
    if (::recv(fd, &byte, 1, MSG_DONTWAIT) != 0) open.push_back(fd);
  }
  EXPECT_EQ(open.size(), 3u);
  // The others are still kept: each answers a further request.
  for (const int fd : open) {
    SendAll(fd,
            "GET /maps/geo?q=x&output=csv&key= HTTP/1.1\r\n" + host_ + "Connection: close\r\n\r\n");
    EXPECT_EQ(Parse(ReadUntilClosed(fd).bytes).body, "602,0,0,0");
  }
  for (const int fd : kept) ::close(fd);
}

// Connections a hostile local client holds open while the geocoder is asked: idle ones, ones
// that send their request a byte at a time, ones whose receive buffer is full of an answer they
// do not read.
class Flood {
 public:
  Flood(std::uint16_t port, const std::string& host) : port_(port), host_(host) {}
  ~Flood() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    finished_.notify_all();
    if (dripper_.joinable()) dripper_.join();
    for (const int fd : fds_) ::close(fd);
  }

  // Every connection is open (and each stalled one has its answer coming) on return.
  ::testing::AssertionResult Open(int idle, int slow, int stalled) {
    for (int i = 0; i < idle; ++i) fds_.push_back(Connect(port_));
    std::vector<int> slowFds;
    for (int i = 0; i < slow; ++i) slowFds.push_back(Connect(port_));
    fds_.insert(fds_.end(), slowFds.begin(), slowFds.end());
    const std::string big =
        "GET /mapfiles/places.js HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n";
    for (int i = 0; i < stalled; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      const int small = 4096;
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port_);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      fds_.push_back(fd);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return ::testing::AssertionFailure() << "a stalled client could not connect";
      SendAll(fd, big);
      char first;
      if (::recv(fd, &first, 1, 0) != 1)
        return ::testing::AssertionFailure() << "no answer began for a stalled client";
    }
    if (std::count(fds_.begin(), fds_.end(), -1) > 0)
      return ::testing::AssertionFailure() << "a connection was refused";
    if (!slowFds.empty()) {
      const std::string head = "GET /maps/geo?q=Milan,+09,+Italy&output=csv&key= HTTP/1.1\r\n";
      for (const int fd : slowFds) SendAll(fd, head.substr(0, 1));
      dripper_ = std::thread([this, head, slowFds] {
        std::unique_lock lock(mutex_);
        for (std::size_t i = 1; i < head.size(); ++i) {
          if (finished_.wait_for(lock, std::chrono::milliseconds(500), [&] { return done_; }))
            return;
          for (const int fd : slowFds) SendAll(fd, head.substr(i, 1));
        }
      });
    }
    return ::testing::AssertionSuccess();
  }

 private:
  const std::uint16_t port_;
  const std::string host_;
  std::vector<int> fds_;
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::thread dripper_;
};

TEST_F(MapServiceTest, FloodsNeitherHoldUpNorResetTheGeocoder) {
  test::WriteCityDatabase(dbPath_, ItalyAndKorea());
  StartService();
  ASSERT_EQ(GeocodeOnceTaken("Rome,+07,+Italy", "200,4,41.9,12.4833"), "200,4,41.9,12.4833");
  // A query that waits for a client's timeout takes seconds; one answered at once takes about a
  // millisecond. The bound tells the two apart with room for a loaded machine.
  constexpr auto kAtOnce = std::chrono::milliseconds(1000);
  struct Case {
    const char* name;
    int idle;
    int slow;
    int stalled;
  };
  const Case cases[] = {
      {"128 idle and 256 slow connections", 128, 256, 0},
      {"8 clients that do not read the biggest file", 0, 0, 8},
      {"all of them", 128, 256, 8},
  };
  const std::string query = "GET /maps/geo?q=Rome,+07,+Italy&output=csv&key= HTTP/1.1\r\n" + host_ +
                            "Connection: close\r\n\r\n";
  for (const Case& c : cases) {
    Flood flood(port_, service_->hostAndPort());
    ASSERT_TRUE(flood.Open(c.idle, c.slow, c.stalled)) << c.name;
    for (int i = 0; i < 20; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const std::string answer = Exchange(port_, query, false, false, 5);
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(Parse(answer).body, "200,4,41.9,12.4833") << c.name << ", query " << i;
      EXPECT_LT(took, kAtOnce) << c.name << ", query " << i;
    }
  }
}

// Beyond the connection limit a connection whose request line has come is never closed to make
// room: it waits for the rest of its head.
TEST_F(MapServiceTest, NoRequestUnderWayIsClosedToMakeRoom) {
  test::WriteCityDatabase(dbPath_, ItalyAndKorea());
  MapServiceOptions options;
  options.limits.connections = 4;
  StartService("", options);
  ASSERT_EQ(GeocodeOnceTaken("Rome,+07,+Italy", "200,4,41.9,12.4833"), "200,4,41.9,12.4833");
  const std::string request = "GET /maps/geo?q=Rome,+07,+Italy&output=csv&key= HTTP/1.1\r\n" +
                              host_ + "Connection: close\r\n\r\n";
  const std::size_t kBegun = request.find("\r\n") + 2;
  std::vector<int> underWay;
  for (int i = 0; i < 4; ++i) {
    underWay.push_back(Connect(port_, 5));
    SendAll(underWay.back(), request.substr(0, kBegun));
  }
  std::vector<int> newcomers;
  for (int i = 0; i < 2; ++i) {
    newcomers.push_back(Connect(port_, 5));
    SendAll(newcomers.back(), request);
  }
  for (std::size_t i = 0; i < underWay.size(); ++i) {
    SendAll(underWay[i], request.substr(kBegun));
    EXPECT_EQ(Parse(ReadUntilClosed(underWay[i]).bytes).body, "200,4,41.9,12.4833")
        << "request under way " << i;
  }
  for (std::size_t i = 0; i < newcomers.size(); ++i)
    EXPECT_EQ(Parse(ReadUntilClosed(newcomers[i]).bytes).body, "200,4,41.9,12.4833")
        << "newcomer " << i;
  for (const int fd : underWay) ::close(fd);
  for (const int fd : newcomers) ::close(fd);
}

TEST_F(MapServiceTest, NothingSentBehindARefusalOrABodyIsTakenForARequest) {
  test::WriteCityDatabase(dbPath_, ItalyAndKorea());
  StartService();
  // The first gazetteer build (seconds in a sanitizer build) comes before the reads' time limit.
  ASSERT_EQ(GeocodeOnceTaken("Rome,+07,+Italy", "200,4,41.9,12.4833"), "200,4,41.9,12.4833");
  const std::string foreign = "Host: attacker.example:" + std::to_string(port_) + "\r\n";
  // Answered on its own, this request would be "200,4,41.9,12.4833".
  const std::string second =
      "GET /maps/geo?q=Rome,+07,+Italy&output=csv&key= HTTP/1.1\r\n" + host_ + "\r\n";
  auto withBody = [](const std::string& head, const std::string& body) {
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  char chunkSize[16];
  std::snprintf(chunkSize, sizeof chunkSize, "%zx\r\n", second.size());
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"a POST, the request as its body",
       withBody("POST /maps/geo?q=x HTTP/1.1\r\n" + host_, second), 413},
      {"a POST to another host, the request as its body",
       withBody("POST /maps/geo?q=x HTTP/1.1\r\n" + foreign, second), 413},
      {"a GET to another host, the request as its body",
       withBody("GET /maps/geo?q=x HTTP/1.1\r\n" + foreign, second), 413},
      {"403, the request behind it", "GET /maps/geo?q=x HTTP/1.1\r\n" + foreign + "\r\n" + second,
       403},
      {"405, the request behind it", "DELETE /maps/geo?q=x HTTP/1.1\r\n" + host_ + "\r\n" + second,
       405},
      {"a chunked body",
       "POST /maps/geo?q=x HTTP/1.1\r\n" + host_ + "Transfer-Encoding: chunked\r\n\r\n" +
           chunkSize + second + "\r\n0\r\n\r\n",
       400},
      {"a body of more than 64 KiB",
       "POST /maps/geo?q=x HTTP/1.1\r\n" + host_ + "Content-Length: 65537\r\n\r\n" + second, 413},
      {"two different lengths",
       "POST /maps/geo?q=x HTTP/1.1\r\n" + host_ + "Content-Length: 0\r\nContent-Length: " +
           std::to_string(second.size()) + "\r\n\r\n" + second,
       400},
      {"a length some readers would not see",
       "POST /maps/geo?q=x HTTP/1.1\r\n" + host_ +
           "Content-Length : " + std::to_string(second.size()) + "\r\n\r\n" + second,
       400},
      {"a GET of ours, the request as its body",
       withBody("GET /maps/geo?q=Milan,+09,+Italy&output=csv&key= HTTP/1.1\r\n" + host_, second),
       413},
  };
  for (const Case& c : cases) {
    const int fd = Connect(port_, 5);
    ASSERT_GE(fd, 0);
    SendAll(fd, c.request);
    const Received received = ReadUntilClosed(fd);
    ::close(fd);
    EXPECT_TRUE(received.closed) << c.name << ": the connection stays open";
    const Reply reply = Parse(received.bytes);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_NE(reply.head.find("Connection: close"), std::string::npos) << c.name;
    EXPECT_EQ(received.bytes.find("HTTP/1.1", 1), std::string::npos) << c.name << "\n"
                                                                     << received.bytes;
    EXPECT_EQ(received.bytes.find("41.9,12.4833"), std::string::npos) << c.name;
  }
  EXPECT_EQ(Geocode("Rome,+07,+Italy"), "200,4,41.9,12.4833");
}

// A request head must be whole within the deadline from the moment its connection was ready for
// it: one that comes too slowly is refused (408) when it ends, and the connection closes.
TEST_F(MapServiceTest, ARequestHeadMustArriveWholeWithinTheDeadline) {
  test::WriteCityDatabase(dbPath_, ItalyAndKorea());
  MapServiceOptions options;
  options.limits.headDeadline = std::chrono::milliseconds(300);
  StartService("", options);
  ASSERT_EQ(GeocodeOnceTaken("Rome,+07,+Italy", "200,4,41.9,12.4833"), "200,4,41.9,12.4833");
  const std::string head =
      "GET /maps/geo?q=Rome,+07,+Italy&output=csv&key= HTTP/1.1\r\n" + host_ + "\r\n";
  const int fd = Connect(port_, 5);
  ASSERT_GE(fd, 0);
  const auto connected = std::chrono::steady_clock::now();
  SendAll(fd, head.substr(0, 30));
  // The rest comes once the deadline has passed.
  test::WaitUntil([&] {
    return std::chrono::steady_clock::now() - connected > std::chrono::milliseconds(400);
  });
  SendAll(fd, head.substr(30));
  const Received received = ReadUntilClosed(fd);
  ::close(fd);
  EXPECT_TRUE(received.closed);
  EXPECT_EQ(Parse(received.bytes).status, 408) << received.bytes;
  EXPECT_EQ(received.bytes.find("41.9,12.4833"), std::string::npos);
  // A head that comes at once is answered.
  EXPECT_EQ(Geocode("Rome,+07,+Italy"), "200,4,41.9,12.4833");
}

// No request here takes a body: one announced is refused as soon as the head is in, before a
// byte of it is read, and the connection closes. Clients that announce a body and send it a
// byte at a time hold no connection the geocoder needs.
TEST_F(MapServiceTest, BodiesAreRefusedAsSoonAsTheHeadIsIn) {
  test::WriteCityDatabase(dbPath_, ItalyAndKorea());
  MapServiceOptions options;
  options.limits.connections = 4;
  StartService("", options);
  ASSERT_EQ(GeocodeOnceTaken("Rome,+07,+Italy", "200,4,41.9,12.4833"), "200,4,41.9,12.4833");
  const std::string head = "GET /maps/geo?q=Rome,+07,+Italy&output=csv&key= HTTP/1.1\r\n" + host_;
  struct Case {
    const char* name;
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {"64 KiB announced", "Content-Length: 65536\r\n", 413},
      {"one byte announced", "Content-Length: 1\r\n", 413},
      {"a chunked body", "Transfer-Encoding: chunked\r\n", 400},
      {"any transfer encoding", "Transfer-Encoding: identity\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Twice as many as the service holds: each is refused at once, none waits for its body.
    std::vector<int> fds;
    for (int i = 0; i < 8; ++i) {
      fds.push_back(Connect(port_, 5));
      ASSERT_GE(fds.back(), 0);
      SendAll(fds.back(), head + c.headers + "\r\n");
    }
    for (const int fd : fds) {
      const Received received = ReadUntilClosed(fd);
      ::close(fd);
      EXPECT_TRUE(received.closed);
      EXPECT_EQ(Parse(received.bytes).status, c.status) << received.bytes;
      EXPECT_NE(Parse(received.bytes).head.find("Connection: close"), std::string::npos);
    }
  }
  EXPECT_EQ(Geocode("Rome,+07,+Italy"), "200,4,41.9,12.4833");
}

// A target holding a control byte, as sent or "%XX" decoded, is refused: "%00" would cut the
// path short for a reader that stops at it ("/x.js%00.png" read as "/x.js").
TEST_F(MapServiceTest, RefusesTargetsWithControlBytes) {
  StartService();
  const std::string targets[] = {
      "/mapfiles/basemap.js%00.png", "/mapfiles/leaflet.css%00",     "/maps%00?file=api&v=2",
      "/mapfiles/leaflet.css%0a",    "/mapfiles/leaflet.css%7F",     "/mapfiles/leaflet.css%1b",
      "/mapfiles/\x01leaflet.css",   "/mapfiles/leaflet.css\x1b[2J", "/maps/geo?q=\x01&output=csv",
  };
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    const int fd = Connect(port_, 5);
    ASSERT_GE(fd, 0);
    SendAll(fd, "GET " + target + " HTTP/1.1\r\n" + host_ + "\r\n");
    const Received received = ReadUntilClosed(fd);
    ::close(fd);
    EXPECT_EQ(Parse(received.bytes).status, 400) << received.bytes;
    EXPECT_TRUE(received.closed);
  }
  // The same files asked for plainly, and a query's escapes, are served.
  EXPECT_EQ(Get("/mapfiles/leaflet.css").status, 200);
  EXPECT_EQ(Get("/maps/geo?q=%01&output=csv").status, 200);
}

// A geocoder query that comes before the first gazetteer build has ended waits for it, holding
// no thread; stopping meanwhile lets it go unanswered.
TEST_F(MapServiceTest, StoppingLetsGoOfAQueryWaitingForTheFirstBuild) {
  test::WriteCityDatabase(dbPath_, ItalyAndKorea());
  StartService();
  const int fd = Connect(port_, 5);
  ASSERT_GE(fd, 0);
  SendAll(fd, "GET /maps/geo?q=Rome,+07,+Italy&output=csv&key= HTTP/1.1\r\n" + host_ + "\r\n");
  // Files go out while the query waits.
  EXPECT_EQ(Get("/mapfiles/leaflet.css").status, 200);
  service_->Stop();
  const Received received = ReadUntilClosed(fd);
  ::close(fd);
  EXPECT_TRUE(received.closed);
  // Unanswered, unless the build ended first.
  if (!received.bytes.empty()) {
    EXPECT_EQ(Parse(received.bytes).body, "200,4,41.9,12.4833");
  }
}

TEST_F(MapServiceTest, ListensOnTheLoopbackOnlyAndStopsCleanly) {
  StartService();
  EXPECT_EQ(service_->hostAndPort(), "127.0.0.1:" + std::to_string(port_));
  // Bound to 127.0.0.1 alone, the port stays free on every other address; a service on the
  // wildcard address would take it everywhere.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in other{};
  other.sin_family = AF_INET;
  other.sin_port = htons(port_);
  other.sin_addr.s_addr = htonl(0x7f000002);  // 127.0.0.2
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&other), sizeof other), 0);
  ::close(fd);

  service_->Stop();
  service_->Stop();
  EXPECT_EQ(Exchange(port_, "GET / HTTP/1.1\r\n\r\n"), "connect failed");
}

}  // namespace
}  // namespace velmara::mapservice
