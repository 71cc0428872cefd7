/*
 * Maps POSIX errno and getaddrinfo codes onto Windows Sockets error numbers and turns a number
 * into the report "Socket Error # N\r\n" followed by that number's description. WsaFromGaiError
 * falls back on WsaFromErrno for a system error, and both end in a catch-all number, so every code
 * they map yields a number that SocketErrorText describes.
 */
#include "common/socket_error.h"

#include <netdb.h>

#include <cerrno>
#include <cstdio>

namespace velmara {

std::string SocketErrorText(int wsaCode) {
  switch (wsaCode) {
    case wsa::kInterrupted: return "Interrupted system call.";
    case wsa::kNetworkDown: return "Network is down.";
    case wsa::kNetworkUnreachable: return "Network is unreachable.";
    case wsa::kConnectionAborted: return "Software caused connection abort.";
    case wsa::kConnectionReset: return "Connection reset by peer.";
    case wsa::kNotConnected: return "Socket is not connected.";
    case wsa::kTimedOut: return "Connection timed out.";
    case wsa::kConnectionRefused: return "Connection refused.";
    case wsa::kHostDown: return "Host is down.";
    case wsa::kHostUnreachable: return "No route to host.";
    case wsa::kHostNotFound: return "Host not found.";
    case wsa::kTryAgain: return "Non-authoritative response (try again or check DNS setup).";
    case wsa::kNoRecovery: return "Non-recoverable errors: FORMERR, REFUSED, NOTIMP.";
    case wsa::kNoData: return "Valid name, no data record (check DNS setup).";
    // An unknown number gives an empty text, leaving the report with its heading line alone.
    default: return {};
  }
}

std::string SocketErrorMessage(int wsaCode) {
  char head[64];
  std::snprintf(head, sizeof head, "Socket Error # %d\r\n", wsaCode);
  return head + SocketErrorText(wsaCode);
}

int WsaFromErrno(int errnoValue) {
  switch (errnoValue) {
    case EINTR: return wsa::kInterrupted;
    case ENETDOWN: return wsa::kNetworkDown;
    case ENETUNREACH: return wsa::kNetworkUnreachable;
    case ECONNABORTED: return wsa::kConnectionAborted;
    // A write to a closed connection (EPIPE) is reported as a reset.
    case ECONNRESET:
    case EPIPE: return wsa::kConnectionReset;
    case ENOTCONN: return wsa::kNotConnected;
    case ETIMEDOUT: return wsa::kTimedOut;
    case ECONNREFUSED: return wsa::kConnectionRefused;
    case EHOSTDOWN: return wsa::kHostDown;
    case EHOSTUNREACH: return wsa::kHostUnreachable;
    default: return wsa::kNetworkDown;
  }
}

int WsaFromGaiError(int gaiCode) {
  switch (gaiCode) {
    case EAI_AGAIN: return wsa::kTryAgain;
    case EAI_FAIL: return wsa::kNoRecovery;
#ifdef EAI_NODATA
    case EAI_NODATA: return wsa::kNoData;
#endif
    // EAI_SYSTEM puts the real cause in errno, which must still be unchanged when this runs.
    case EAI_SYSTEM: return WsaFromErrno(errno);
    default: return wsa::kHostNotFound;
  }
}

}  // namespace velmara
