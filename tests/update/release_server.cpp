#include "tests/update/release_server.h"

#include <zlib.h>

#include <stdexcept>

#include "tests/support/mmdb_writer.h"

namespace velmara::test {

ReleaseServer::ReleaseServer(std::map<std::string, Served> files) : files_(std::move(files)) {
  server_ = std::make_unique<LoopbackServer>([this](Connection& connection) {
    const std::string request = connection.ReadHttpRequest();
    const std::size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    auto file = files_.find(path.substr(path.find('/') + 1));
    if (file == files_.end()) file = files_.find("*");
    Served served = file != files_.end() ? file->second : Served{.status = 404};
    if (served.status != 200) served.body = "no such file\n";
    const std::string reason = served.status == 200   ? "OK"
                               : served.status == 404 ? "Not Found"
                                                      : "Error";
    connection.Send("HTTP/1.1 " + std::to_string(served.status) + " " + reason +
                    "\r\nContent-Type: application/gzip\r\nContent-Length: " +
                    std::to_string(served.body.size()) + "\r\nConnection: close\r\n\r\n");
    const std::size_t sent =
        served.cutAfter < 0
            ? served.body.size()
            : std::min(served.body.size(), static_cast<std::size_t>(served.cutAfter));
    connection.Send(std::string_view(served.body).substr(0, sent));
    if (served.stall) connection.WaitForPeerClose(std::chrono::seconds(30));
  });
}

std::string ReleaseServer::Base() const {
  return "http://127.0.0.1:" + std::to_string(server_->port()) + "/";
}

std::string Gzip(std::string_view data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

std::string ReleaseMmdb(const Release& release) {
  MmdbWriter writer(MmdbLayout::kGeoLite2, release.ipVersion, 28);
  writer.SetDatabaseType(release.databaseType);
  writer.SetBuildEpoch(release.buildEpoch);
  auto place = [&release](MmdbCity city) {
    if (release.placeless) {
      city.country.clear();
      city.latitude.reset();
      city.longitude.reset();
    }
    return city;
  };
  const MmdbCity elsewhere = place({.country = "AU",
                                    .region = "Tasmania",
                                    .city = release.label,
                                    .latitude = -42.88,
                                    .longitude = 147.33});
  writer.Add("0.0.0.0/1", elsewhere);
  writer.Add("128.0.0.0/1", elsewhere);
  writer.Add("81.2.69.0/24", place({.country = "GB",
                                    .region = "England",
                                    .city = "London",
                                    .latitude = 51.5142,
                                    .longitude = -0.0931}));
  if (release.offTheGlobe) {
    writer.Add("81.2.70.7/32", place({.country = "GB",
                                      .region = "England",
                                      .city = "Nowhere",
                                      .latitude = 1e9,
                                      .longitude = -0.0931}));
  }
  if (release.ipVersion == 6) {
    writer.AddV6("2000::/3", place({.country = "FR",
                                    .region = "Ile-de-France",
                                    .city = "Paris",
                                    .latitude = 48.8566,
                                    .longitude = 2.3522}));
    writer.AliasV6("2002::/16");
  }
  return writer.Bytes();
}

}  // namespace velmara::test
