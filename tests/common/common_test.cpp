/*
 * Table-driven checks of small shared helpers: the title taken from an executable path, the full
 * stop an error box adds, socket error numbers and texts with their mapping from errno and
 * getaddrinfo codes, and trimming and hex digits.
 */
#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>

#include "common/app_title.h"
#include "common/socket_error.h"
#include "common/text_bytes.h"

namespace velmara {
namespace {

TEST(ApplicationTitle, FollowsTheFileNameRule) {
  // The title is the file name up to its first dot, with dots in folders ignored; an all-capital
  // name keeps only its first letter capital, while other names stay as written.
  const struct {
    const char* path;
    const char* title;
  } cases[] = {
      {"/usr/local/bin/orvane", "orvane"},
      {"/opt/velmara/ORVANE", "Orvane"},
      {"/opt/My.Tool.exe", "My"},
      {"relative/Tolvek.bin", "Tolvek"},
      {"orvane", "orvane"},
      {"/dir.with.dots/Prog", "Prog"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ApplicationTitleFor(c.path), c.title) << c.path;
}

TEST(ErrorBoxText, AppendsAFullStopOnlyAfterCodesAboveIt) {
  // The full stop follows only when the last byte's code is above '.', so a letter or '/' gets
  // one, while '.', ',' or a line end ('\n' is below '.') gets none; empty stays empty.
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"", ""},
      {"Invalid key", "Invalid key."},
      {"Done.", "Done."},
      {"ends with comma,", "ends with comma,"},   // ',' is below '.'
      {"ends with slash/", "ends with slash/."},  // '/' is above '.'
      {"Socket Error # 11001\r\nHost not found.", "Socket Error # 11001\r\nHost not found."},
      {"line\r\n", "line\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorBoxText(c.message), c.shown) << c.message;
}

TEST(SocketError, MessagesCarryTheWindowsSocketsNumberAndText) {
  EXPECT_EQ(SocketError(11001).message(), "Socket Error # 11001\r\nHost not found.");
  EXPECT_EQ(SocketError(10061).message(), "Socket Error # 10061\r\nConnection refused.");
  EXPECT_EQ(SocketError(10060).message(), "Socket Error # 10060\r\nConnection timed out.");
  EXPECT_EQ(SocketError(10054).message(), "Socket Error # 10054\r\nConnection reset by peer.");
  EXPECT_EQ(SocketError(10060).code(), 10060);
}

// These are the numbers that the messages above print.
TEST(SocketError, MapsPosixCodes) {
  EXPECT_EQ(WsaFromErrno(ECONNREFUSED), 10061);
  EXPECT_EQ(WsaFromErrno(ETIMEDOUT), 10060);
  EXPECT_EQ(WsaFromErrno(EHOSTUNREACH), 10065);
  EXPECT_EQ(WsaFromErrno(ENETUNREACH), 10051);
  EXPECT_EQ(WsaFromErrno(ECONNRESET), 10054);
  EXPECT_EQ(WsaFromGaiError(EAI_NONAME), 11001);
  EXPECT_EQ(WsaFromGaiError(EAI_AGAIN), 11002);
}

// Trim drops blanks and control bytes such as \x01 at both ends; TrimSpacesAndTabs drops only
// spaces and tabs.
TEST(TextBytes, TrimsAndReadsHexDigits) {
  EXPECT_EQ(Trim("  \t41.9\r\n "), "41.9");
  EXPECT_EQ(Trim(" \x01 "), "");
  EXPECT_EQ(Trim("4 1"), "4 1");              // inner blanks stay
  EXPECT_EQ(Trim(" Malm\xF6 "), "Malm\xF6");  // a Latin-1 letter is no blank
  EXPECT_EQ(TrimSpacesAndTabs(" \t\"a\", W/\"b\"\t "), "\"a\", W/\"b\"");
  EXPECT_EQ(TrimSpacesAndTabs(" \r\"a\"\n"),
            "\r\"a\"\n");  // a line end is no white space in a list
  EXPECT_EQ(TrimSpacesAndTabs(" \t "), "");
  EXPECT_EQ(HexDigitValue('7'), 7);
  EXPECT_EQ(HexDigitValue('b'), 11);
  EXPECT_EQ(HexDigitValue('F'), 15);
  EXPECT_EQ(HexDigitValue('g'), -1);
}

}  // namespace
}  // namespace velmara
