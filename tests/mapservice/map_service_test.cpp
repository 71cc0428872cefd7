// The map service over real HTTP on 127.0.0.1: every endpoint, the geocoder's answers and
// fallbacks, a database that appears or is replaced while the service runs, and the guards
// (Host check, methods, oversize requests).
#include "mapservice/map_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/city_db_writer.h"

namespace velmara::mapservice {
namespace {

using test::CityEntry;

// The answer is whole once its head and Content-Length bytes of body have arrived.
bool Complete(const std::string& answer, bool headOnly) {
  const std::size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  if (headOnly) return true;
  const std::size_t length = answer.find("Content-Length: ");
  if (length == std::string::npos || length > end) return false;
  return answer.size() - end - 4 >= std::stoul(answer.substr(length + 16));
}

// One raw exchange: the request bytes as given, one whole answer (or what came until the
// service closed).
std::string Exchange(std::uint16_t port, const std::string& request, bool headOnly = false,
                     bool untilClose = false) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "connect failed";
  }
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the service may refuse and close before reading everything
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
    if (!untilClose && Complete(answer, headOnly)) break;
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
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("velmara_mapservice_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    dbPath_ = (dir_ / "GeoLiteCity.dat").string();
  }
  void TearDown() override {
    service_.reset();
    std::filesystem::remove_all(dir_);
  }

  void StartService(const std::string& tileUrl = "") {
    MapServiceOptions options;
    options.databasePath = dbPath_;
    options.tileUrl = tileUrl;
    service_ = std::make_unique<MapService>(options);
    port_ = service_->Start();
  }

  Reply Get(const std::string& target, const std::string& extraHeaders = "") {
    return Parse(Exchange(port_, "GET " + target +
                                     " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                     "\r\n" + extraHeaders + "Connection: close\r\n\r\n"));
  }
  std::string Geocode(const std::string& encodedPlace) {
    return Get("/maps/geo?q=" + encodedPlace + "&output=csv&key=").body;
  }
  // A new or replaced file is taken once it has been quiet for a second and its gazetteer is
  // built; until then the gazetteer before answers. The last answer (`reply` once it came).
  std::string GeocodeOnceTaken(const std::string& encodedPlace, const std::string& reply) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string answer = Geocode(encodedPlace);
    while (answer != reply && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      answer = Geocode(encodedPlace);
    }
    return answer;
  }

  // Written to a new file and renamed over the old one, as the downloader replaces it.
  void ReplaceDatabase(const std::vector<CityEntry>& entries) {
    const std::string temporary = dbPath_ + ".new";
    test::WriteCityDatabase(temporary, entries);
    std::filesystem::rename(temporary, dbPath_);
  }

  std::filesystem::path dir_;
  std::string dbPath_;
  std::unique_ptr<MapService> service_;
  std::uint16_t port_ = 0;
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
  for (const char* needle : {"tileUrl: \"http://127.0.0.1:1/{z}/{x}/{y}.png\"", "Leaflet 1.9.4",
                             "window.GMap2 = GMap2", "IP geolocation by DB-IP"}) {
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
      {"/mapfiles/world.js", 200, "text/javascript"},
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
  EXPECT_EQ(
      Get("/mapfiles/world.js").body.rfind("window.VelmaraWorldAtlas = {\"type\":\"Topology\"", 0),
      0u);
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

TEST_F(MapServiceTest, RefusesOtherMethodsAndOversizeRequests) {
  StartService();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    const Reply reply = Parse(Exchange(port_, std::string(method) + " /maps/geo?q=x HTTP/1.1\r\n" +
                                                  host + "Content-Length: 3\r\n\r\nabc"));
    EXPECT_EQ(reply.status, 405) << method;
    EXPECT_NE(reply.head.find("Allow: GET, HEAD"), std::string::npos) << method;
  }

  // The request line may hold 8 KiB, its line end included.
  const std::size_t overhead = std::string("GET /maps/geo?q= HTTP/1.1\r\n").size();
  EXPECT_EQ(Get("/maps/geo?q=" + std::string(kMaxRequestLineBytes - overhead, 'a')).status, 200);
  EXPECT_EQ(Get("/maps/geo?q=" + std::string(kMaxRequestLineBytes - overhead + 1, 'a')).status,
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
  EXPECT_EQ(Get("/maps/geo?q=x", lines(kMaxHeaderBytes - fixed, 4000)).status, 200);
  EXPECT_EQ(Get("/maps/geo?q=x", lines(kMaxHeaderBytes - fixed + 1, 4000)).status, 431);
  EXPECT_EQ(Get("/maps/geo?q=x", lines(8192, 8192)).status, 200);
  EXPECT_EQ(Get("/maps/geo?q=x", lines(8193, 8193)).status, 431);
  EXPECT_EQ(Get("/maps/geo?q=x", lines(1 << 20, 100)).status, 431);
  // The service still answers afterwards.
  EXPECT_EQ(Get("/maps/geo?q=x&output=csv&key=").body, "602,0,0,0");
}

TEST_F(MapServiceTest, PipelinedRequestsOnOneConnectionAreAnsweredInOrder) {
  test::WriteCityDatabase(dbPath_, ItalyAndKorea());
  StartService();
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
