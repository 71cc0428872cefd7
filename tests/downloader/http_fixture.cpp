/*
 * Serves canned HTTP answers on a loopback server. Each connection runs a loop that reads one
 * request, takes the next answer by a shared atomic counter, and writes its head and body as that
 * answer's flags say. The connection is then read again for another request, unless the answer was
 * silent, stalled, endless, cut or sent without a length.
 */
#include "tests/downloader/http_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmara::test {

HttpFixtureServer::HttpFixtureServer(std::vector<HttpAnswer> answers, std::uint16_t port)
    : answers_(std::move(answers)) {
  server_ = std::make_unique<LoopbackServer>(
      [this](Connection& connection) {
        for (;;) {
          const std::string request = connection.ReadHttpRequest();
          if (request.empty() || connection.stopping()) return;
          // next_++ is atomic, so concurrent connections take distinct answers; the clamp repeats
          // the last one, e.g. with two answers requests 0, 1, 2, 3 get answers 0, 1, 1, 1.
          const int index = std::min<int>(next_++, static_cast<int>(answers_.size()) - 1);
          const HttpAnswer& a = answers_[static_cast<std::size_t>(index)];
          if (a.silent) {
            connection.WaitForPeerClose(std::chrono::seconds(60));
            return;
          }
          std::ostringstream head;
          head << "HTTP/1.1 " << a.status << ' ' << a.reason << "\r\n";
          for (const auto& h : a.headers) head << h << "\r\n";
          // -2 leaves Content-Length out, so the body ends only with the close below; -1 announces
          // body.size(); any other value is sent as it is, even if it disagrees with the body.
          if (a.announcedLength != -2)
            head << "Content-Length: "
                 << (a.announcedLength >= 0 ? a.announcedLength
                                            : static_cast<long long>(a.body.size()))
                 << "\r\n";
          head << "\r\n";
          connection.Send(head.str());
          if (a.endless) {
            while (!connection.stopping() && connection.Send(a.body)) {
            }
            return;
          }
          if (a.stallAfterHead) {
            connection.WaitForPeerClose(std::chrono::seconds(30));
            return;
          }
          // cutAfter is clamped to the body, e.g. cutAfter 10 on a 4-byte body sends all 4 bytes.
          const std::size_t limit =
              a.cutAfter >= 0
                  ? std::min<std::size_t>(static_cast<std::size_t>(a.cutAfter), a.body.size())
                  : a.body.size();
          // Chunk 0 sends the whole limit as one piece, kept at least 1 so the step is never zero;
          // limit 10 with chunk 4 goes out as 4, 4 and 2 bytes.
          const std::size_t chunk = a.chunk == 0 ? std::max<std::size_t>(limit, 1) : a.chunk;
          for (std::size_t sent = 0; sent < limit && !connection.stopping(); sent += chunk) {
            // A client that has gone (given up on a trickle) ends the session.
            if (!connection.Send(
                    std::string_view(a.body).substr(sent, std::min(chunk, limit - sent))))
              return;
            // The pause, cut short by a client that gives up in it.
            if (a.pause.count() > 0 && connection.WaitForPeerClose(a.pause)) return;
          }
          if (a.reset) connection.Reset();
          // Returning ends the session, and that close is what tells the client where such a body
          // ends.
          if (a.cutAfter >= 0 || a.announcedLength == -2) return;  // closes the connection
        }
      },
      port);
}

std::string HttpFixtureServer::Url(const std::string& path) const {
  // server_->port() is the port actually bound, which is the only way to know it when port 0 asked
  // for a free one.
  return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
}

// The label is 70 characters, above the 63 a label may hold.
std::string UnresolvableHost() { return std::string(70, 'a') + ".invalid"; }

}  // namespace velmara::test
