// The map service's files over real HTTP on 127.0.0.1: every asset comes back as the bytes built
// in, whatever encodings the browser offers, with an entity tag and caching rules; a request that
// holds the current copy gets 304; stopping the service with replies under way returns, and every
// reply that was under way is either whole and right or cut off, never wrong.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mapservice/assets.h"
#include "mapservice/map_service.h"

namespace velmara::mapservice {
namespace {

constexpr char kChromiumAcceptEncoding[] = "gzip, deflate, br";

class MapAssetsTest : public ::testing::Test {
 protected:
  void SetUp() override { StartService(""); }

  void StartService(const std::string& tileUrl) {
    service_.reset();
    MapServiceOptions options;
    options.databasePath = "/nonexistent/GeoLiteCity.dat";
    options.tileUrl = tileUrl;
    service_ = std::make_unique<MapService>(options);
    service_->Start();
  }

  httplib::Result Get(const std::string& target, httplib::Headers headers = {}) {
    httplib::Client client("127.0.0.1", service_->port());
    client.set_decompress(false);  // the bytes as they travel
    headers.emplace("Host", service_->hostAndPort());
    return client.Get(target, headers);
  }

  std::unique_ptr<MapService> service_;
};

std::string Unquoted(std::string_view tag) { return std::string(tag.substr(1, tag.size() - 2)); }

TEST_F(MapAssetsTest, EveryAssetIsServedAsStoredWhateverEncodingIsOffered) {
  ASSERT_NE(FindEmbeddedAsset("basemap.js"), nullptr);
  for (const Asset& asset : EmbeddedAssets()) {
    if (ServedOnlyInMapScript(asset.name)) continue;
    for (const char* encodings : {kChromiumAcceptEncoding, "br", "gzip", "identity"}) {
      const std::string target = "/mapfiles/" + std::string(asset.name);
      const auto reply = Get(target, {{"Accept-Encoding", encodings}});
      ASSERT_TRUE(reply) << target;
      EXPECT_EQ(reply->status, 200) << target;
      // Nothing is compressed on the way, so the reply needs no Vary either.
      EXPECT_FALSE(reply->has_header("Content-Encoding"))
          << target << " " << encodings << ": " << reply->get_header_value("Content-Encoding");
      EXPECT_TRUE(reply->body == asset.bytes) << target << " " << encodings;
      EXPECT_EQ(reply->get_header_value("Content-Length"), std::to_string(asset.bytes.size()));
      EXPECT_EQ(reply->get_header_value("Content-Type"), ContentTypeFor(asset.name));
      EXPECT_EQ(reply->get_header_value("ETag"), asset.etag) << target;
      EXPECT_EQ(reply->get_header_value("Cache-Control"), "no-cache") << target;
    }
  }
}

TEST_F(MapAssetsTest, CachingRulesAndConditionalRequests) {
  const Asset* basemap = FindEmbeddedAsset("basemap.js");
  ASSERT_NE(basemap, nullptr);
  const std::string tag(basemap->etag);
  const std::string version = Unquoted(tag);
  struct Case {
    const char* name;
    std::string target;
    httplib::Headers headers;
    int status;
    const char* cacheControl;
  };
  const std::string plain = "/mapfiles/basemap.js";
  const Case cases[] = {
      {"the current version is kept for good",
       plain + "?v=" + version,
       {},
       200,
       "public, max-age=31536000, immutable"},
      {"another version is checked each time", plain + "?v=0123", {}, 200, "no-cache"},
      {"no version", plain, {}, 200, "no-cache"},
      {"the client's copy is current", plain, {{"If-None-Match", tag}}, 304, "no-cache"},
      {"a weak tag of it", plain, {{"If-None-Match", "W/" + tag}}, 304, "no-cache"},
      {"among other tags", plain, {{"If-None-Match", "\"old\", " + tag}}, 304, "no-cache"},
      {"among other tags, a tab and blanks around it",
       plain,
       {{"If-None-Match", "\"old\",\t" + tag + "\t ,\"new\""}},
       304,
       "no-cache"},
      {"any copy", plain, {{"If-None-Match", "*"}}, 304, "no-cache"},
      {"an old copy", plain, {{"If-None-Match", "\"old\""}}, 200, "no-cache"},
      {"the tag without quotes is another tag",
       plain,
       {{"If-None-Match", version}},
       200,
       "no-cache"},
  };
  for (const Case& c : cases) {
    const auto reply = Get(c.target, c.headers);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
    EXPECT_EQ(reply->get_header_value("ETag"), tag) << c.name;
    EXPECT_EQ(reply->get_header_value("Cache-Control"), c.cacheControl) << c.name;
    if (c.status == 304) {
      EXPECT_EQ(reply->body, "") << c.name;
    } else {
      EXPECT_TRUE(reply->body == basemap->bytes) << c.name;
    }
  }
}

TEST_F(MapAssetsTest, MapScriptNamesTheVersionsItLoadsAndIsTaggedByItsSettings) {
  const auto first = Get("/maps?file=api&v=2", {{"Accept-Encoding", kChromiumAcceptEncoding}});
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->has_header("Content-Encoding"));
  EXPECT_EQ(first->get_header_value("Cache-Control"), "no-cache");
  const std::string tag = first->get_header_value("ETag");
  ASSERT_FALSE(tag.empty());
  for (const char* name : {"basemap.js", "leaflet.css", "map_api.css"}) {
    const std::string entry =
        "\"" + std::string(name) + "\": \"" + Unquoted(FindEmbeddedAsset(name)->etag) + "\"";
    EXPECT_NE(first->body.find(entry), std::string::npos) << entry;
  }
  const auto again = Get("/maps?file=api&v=2", {{"If-None-Match", tag}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);

  // Another tile server makes another script: a copy of the old one is not current.
  StartService("http://127.0.0.1:1/{z}/{x}/{y}.png");
  const auto other = Get("/maps?file=api&v=2", {{"If-None-Match", tag}});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);
  EXPECT_NE(other->get_header_value("ETag"), tag);
}

TEST_F(MapAssetsTest, HeadGivesTheLengthWithoutTheBytes) {
  const Asset* basemap = FindEmbeddedAsset("basemap.js");
  httplib::Client client("127.0.0.1", service_->port());
  const auto reply = client.Head("/mapfiles/basemap.js", {{"Host", service_->hostAndPort()}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Content-Length"), std::to_string(basemap->bytes.size()));
  EXPECT_EQ(reply->body, "");
}

// Browsers ask for the biggest file on several connections while the program quits, one of
// them no longer reading: stopping returns, and each reply under way is either whole and right,
// or ends early.
TEST_F(MapAssetsTest, StoppingWithRepliesUnderWay) {
  const Asset* places = FindEmbeddedAsset("places.js");
  ASSERT_GT(places->bytes.size(), 1000000u);
  // The client that stopped reading: its small receive buffer fills long before the reply ends.
  const int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;
  ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(service_->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request =
      "GET /mapfiles/places.js HTTP/1.1\r\nHost: " + service_->hostAndPort() +
      "\r\nAccept-Encoding: " + kChromiumAcceptEncoding + "\r\n\r\n";
  ASSERT_EQ(::send(stalled, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::atomic<int> started{0};
  std::atomic<int> wrong{0};
  std::atomic<bool> stopped{false};
  std::vector<std::thread> clients;
  const std::uint16_t port = service_->port();
  const std::string host = service_->hostAndPort();
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&] {
      httplib::Client client("127.0.0.1", port);
      client.set_decompress(false);
      client.set_read_timeout(30);
      while (!stopped) {
        std::string body;
        bool counted = false;
        const auto reply = client.Get(
            "/mapfiles/places.js", {{"Host", host}, {"Accept-Encoding", kChromiumAcceptEncoding}},
            [&](const char* data, std::size_t length) {
              body.append(data, length);
              if (!counted) {
                counted = true;
                ++started;
              }
              return true;
            });
        if (reply && reply->status == 200 && body != places->bytes) ++wrong;
        if (!reply) break;
      }
    });
  }
  // Stop once every client has a reply coming in, the stalled one too.
  char first;
  ASSERT_EQ(::recv(stalled, &first, 1, 0), 1);
  while (started < 4) std::this_thread::yield();
  service_->Stop();
  stopped = true;
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(wrong, 0);
  ::close(stalled);
  // The service is gone: nothing answers any more.
  httplib::Client late("127.0.0.1", port);
  EXPECT_FALSE(late.Get("/mapfiles/places.js", {{"Host", host}}));
}

}  // namespace
}  // namespace velmara::mapservice
