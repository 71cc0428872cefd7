// The map service's HTTP server: cpp-httplib's server, but reading each request through a stream
// that refuses an oversize request line (414) or oversize headers (431) as soon as the limit is
// passed, so no request makes the service hold more than the limits allow.
#pragma once

#include <httplib.h>

#include <cstddef>

namespace velmara::mapservice {

struct RequestLimits {
  std::size_t requestLineBytes;  // the request line with its line end
  std::size_t headerBytes;       // all header lines with their line ends
  std::size_t headerLineBytes;   // one header line with its line end
};

class BoundedServer : public httplib::Server {
 public:
  explicit BoundedServer(RequestLimits limits) : limits_(limits) {}

 private:
  bool process_and_close_socket(socket_t sock) override;

  const RequestLimits limits_;
};

}  // namespace velmara::mapservice
