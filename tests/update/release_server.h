// The updater tests' fixtures: a loopback HTTP server that serves files by path (and stalls or
// cuts one short when asked), gzip as the release files come, and small monthly releases made
// by the tests' MMDB writer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "tests/support/loopback_server.h"

namespace velmara::test {

struct Served {
  std::string body{};
  int status = 200;  // anything but 200 is sent with a short text body
  // The connection closes after this many body bytes, the whole length announced (-1: all).
  long long cutAfter = -1;
  // After the head and the bytes `cutAfter` allows, nothing more is sent until the client
  // gives up.
  bool stall = false;
};

// Serves "/<path>" from the map; a path the map lacks gets the entry "<prefix>*" of the longest
// prefix it starts with ("*" for any) when there is one, else 404. Each connection is closed after
// its answer.
class ReleaseServer {
 public:
  explicit ReleaseServer(std::map<std::string, Served> files);
  // "http://127.0.0.1:<port>/"
  std::string Base() const;
  // The request lines received, "GET /path HTTP/1.1\n" each.
  std::string requestLines() const { return server_->requestLines(); }

 private:
  std::map<std::string, Served> files_;
  std::unique_ptr<LoopbackServer> server_;
};

// `data` as one gzip member.
std::string Gzip(std::string_view data);

// A small DB-IP City Lite release as DB-IP publishes it (GeoLite2 layout, IPv4 under ::/96 of an
// IPv6 tree): 81.2.69.0/24 in London, the rest of the IPv4 space in a place named `label` (so a
// test can tell which release is in place), 2000::/3 in Paris with 6to4 aliased onto IPv4.
struct Release {
  std::uint64_t buildEpoch = 0;
  std::string label = "Somewhere";
  std::string databaseType = "DBIP-City-Lite";
  int ipVersion = 6;
  // The records carry no country and no coordinates.
  bool placeless = false;
  // One network far from the sample's addresses (81.2.70.7/32) has a latitude of 1e9.
  bool offTheGlobe = false;
};
std::string ReleaseMmdb(const Release& release);

// A small DB-IP ASN Lite release as DB-IP publishes it (IPv4 under ::/96 of an IPv6 tree):
// 8.8.8.0/24 in AS15169 "Google LLC", the rest of the IPv4 space in AS64500 and 2000::/3 in
// AS64501, both of the organisation `organization` (so a test can tell which release is in place).
struct AsnRelease {
  std::uint64_t buildEpoch = 0;
  std::string organization = "Somewhere Networks";
  std::string databaseType = "DBIP-ASN-Lite (compat=GeoLite2-ASN)";
  int ipVersion = 6;
  bool numberless = false;   // the records carry no AS number
  bool wideNumbers = false;  // the records' AS numbers need 41 bits
};
std::string AsnReleaseMmdb(const AsnRelease& release);

}  // namespace velmara::test
