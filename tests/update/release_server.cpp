/*
 * Fixtures for the updater tests. A LoopbackServer handler parses the request path and picks a
 * Served entry, by exact name or by the longest matching "prefix*" pattern. It answers with a head
 * that announces the full body length, then may send fewer bytes or stall. Gzip wraps a string in
 * one gzip member with zlib. The two release builders write tiny MMDB trees through MmdbWriter, so
 * a test can tell releases apart by a label or an organisation.
 */
#include "tests/update/release_server.h"

#include <zlib.h>

#include <stdexcept>

#include "tests/support/mmdb_writer.h"

namespace velmara::test {

ReleaseServer::ReleaseServer(std::map<std::string, Served> files) : files_(std::move(files)) {
  // The handler reads files_ through this. server_ is declared after files_, so it is destroyed
  // first and its handler never runs against a destroyed map.
  server_ = std::make_unique<LoopbackServer>([this](Connection& connection) {
    const std::string request = connection.ReadHttpRequest();
    // For "GET /dbip.gz HTTP/1.1", start is 4 and the path runs to the next space, giving
    // "/dbip.gz". name drops everything up to the first slash, giving "dbip.gz".
    const std::size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    const std::string name = path.substr(path.find('/') + 1);
    auto file = files_.find(name);
    // "prefix*" serves every name that starts with the prefix, the longest prefix first.
    for (auto entry = files_.rbegin(); file == files_.end() && entry != files_.rend(); ++entry) {
      const std::string& key = entry->first;
      if (!key.empty() && key.back() == '*' && name.starts_with(key.substr(0, key.size() - 1)))
        file = files_.find(key);
    }
    // An unknown name gets 404, and any status other than 200 replaces the body with a short text.
    Served served = file != files_.end() ? file->second : Served{.status = 404};
    if (served.status != 200) served.body = "no such file\n";
    // Only 200 and 404 get their standard reason phrases; every other status is labelled Error.
    const std::string reason = served.status == 200   ? "OK"
                               : served.status == 404 ? "Not Found"
                                                      : "Error";
    connection.Send("HTTP/1.1 " + std::to_string(served.status) + " " + reason +
                    "\r\nContent-Type: application/gzip\r\nContent-Length: " +
                    std::to_string(served.body.size()) + "\r\nConnection: close\r\n\r\n");
    // A negative cutAfter sends the whole body. Otherwise at most cutAfter bytes go out while
    // Content-Length still announces the full size, so the client sees the transfer end early.
    const std::size_t sent =
        served.cutAfter < 0
            ? served.body.size()
            : std::min(served.body.size(), static_cast<std::size_t>(served.cutAfter));
    connection.Send(std::string_view(served.body).substr(0, sent));
    // Holding the connection open keeps the client waiting for bytes that never come, until it
    // closes the connection or 30 seconds pass.
    if (served.stall) connection.WaitForPeerClose(std::chrono::seconds(30));
  });
}

std::string ReleaseServer::Base() const {
  return "http://127.0.0.1:" + std::to_string(server_->port()) + "/";
}

std::string Gzip(std::string_view data) {
  z_stream stream{};
  // 16 + MAX_WBITS asks zlib for a gzip wrapper and trailer in place of a zlib header.
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound sizes the buffer for the worst case, so a single Z_FINISH call can complete the
  // stream; the string is then shrunk to the bytes actually written.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  // deflateEnd has already run, so the stream is released even when deflate did not reach the end.
  if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

std::string ReleaseMmdb(const Release& release) {
  MmdbWriter writer(MmdbLayout::kGeoLite2, release.ipVersion, 28);
  writer.SetDatabaseType(release.databaseType);
  writer.SetBuildEpoch(release.buildEpoch);
  // A placeless release strips the country and the coordinates from every record and keeps the
  // region and the city.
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
  // The two /1 halves cover all of IPv4 with the label's record. The narrower /24 added next gives
  // London to its own part.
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

std::string AsnReleaseMmdb(const AsnRelease& release) {
  MmdbWriter writer(MmdbLayout::kDbIp, release.ipVersion, 28);
  writer.SetDatabaseType(release.databaseType);
  writer.SetBuildEpoch(release.buildEpoch);
  auto record = [&release](std::uint32_t number, const std::string& organization) {
    MmdbValue::Map fields;
    // wideNumbers takes precedence over numberless. 1 << 40 needs 41 bits, while numberless leaves
    // the field out of the record altogether.
    if (release.wideNumbers) {
      fields.emplace_back("autonomous_system_number", std::uint64_t{1} << 40);
    } else if (!release.numberless) {
      fields.emplace_back("autonomous_system_number", number);
    }
    fields.emplace_back("autonomous_system_organization", organization);
    return MmdbValue(std::move(fields));
  };
  writer.AddValue("0.0.0.0/1", record(64500, release.organization));
  writer.AddValue("128.0.0.0/1", record(64500, release.organization));
  writer.AddValue("8.8.8.0/24", record(15169, "Google LLC"));
  if (release.ipVersion == 6) {
    const auto [address, prefix] = ParseIpv6Network("2000::/3");
    writer.AddV6(address, prefix, record(64501, release.organization));
  }
  return writer.Bytes();
}

}  // namespace velmara::test
