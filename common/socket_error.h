// Network failures in the form the programs report them: "Socket Error # %d\r\n%s" with the
// Windows Sockets error number and its text, mapped from POSIX errno and getaddrinfo codes.
#pragma once

#include <string>

#include "common/exception.h"

namespace velmara {

namespace wsa {
inline constexpr int kInterrupted = 10004;         // WSAEINTR
inline constexpr int kNetworkDown = 10050;         // WSAENETDOWN
inline constexpr int kNetworkUnreachable = 10051;  // WSAENETUNREACH
inline constexpr int kConnectionAborted = 10053;   // WSAECONNABORTED
inline constexpr int kConnectionReset = 10054;     // WSAECONNRESET
inline constexpr int kNotConnected = 10057;        // WSAENOTCONN
inline constexpr int kTimedOut = 10060;            // WSAETIMEDOUT
inline constexpr int kConnectionRefused = 10061;   // WSAECONNREFUSED
inline constexpr int kHostDown = 10064;            // WSAEHOSTDOWN
inline constexpr int kHostUnreachable = 10065;     // WSAEHOSTUNREACH
inline constexpr int kHostNotFound = 11001;        // WSAHOST_NOT_FOUND
inline constexpr int kTryAgain = 11002;            // WSATRY_AGAIN
inline constexpr int kNoRecovery = 11003;          // WSANO_RECOVERY
inline constexpr int kNoData = 11004;              // WSANO_DATA
}  // namespace wsa

// The Windows Sockets text for a number ("Host not found."), empty for an unknown number.
std::string SocketErrorText(int wsaCode);

// "Socket Error # 11001\r\nHost not found."
std::string SocketErrorMessage(int wsaCode);

// The Windows Sockets number for a POSIX errno (ECONNREFUSED -> 10061, ...); 10050 for anything
// without a closer match.
int WsaFromErrno(int errnoValue);

// The Windows Sockets number for a getaddrinfo/getnameinfo result (EAI_NONAME -> 11001, ...).
int WsaFromGaiError(int gaiCode);

// The networking components' error: message "Socket Error # %d\r\n%s", the number kept.
class SocketError : public Exception {
 public:
  explicit SocketError(int wsaCode) : Exception(SocketErrorMessage(wsaCode)), code_(wsaCode) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

}  // namespace velmara
