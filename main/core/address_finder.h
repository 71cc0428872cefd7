// Finds the IPv4 and IPv6 addresses in any text a user has at hand: a log excerpt, a CSV export,
// an HTML table, a firewall report. An address stands as a word of its own: next to spaces,
// punctuation, a port ("1.2.3.4:443", "[2001:db8::1]:443") or brackets, but neither glued to a
// letter ("v1.2.3.4", "x2001:db8::1") nor part of a longer run ("1.2.3.4.5",
// "4.3.2.1.in-addr.arpa", a ninth IPv6 group); a full stop after it ends a sentence.
//
// IPv4: a dotted quad that the locate command accepts (no leading zeros, no part above 255).
// IPv6: the text forms of RFC 4291 section 2.2 (full, compressed with "::", with an IPv4 tail),
// in either case, with a zone ("fe80::1%eth0", the zone dropped). Not found: times (10:01:01),
// MAC addresses (00:1a:2b:3c:4d:5e), C++ scopes (std::vector), a lone "::", and texts of letters
// alone (dead::beef, as C++ code writes names), which a real address hardly ever is. An
// IPv4-mapped address (::ffff:1.2.3.4) is the IPv4 address it carries.
//
// The text is read as it streams past, in pieces of any size, keeping at most one address's
// worth of it: a line of any length costs no memory. No Qt: velmara-lookup uses it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/utf8.h"
#include "main/core/ip_address.h"

namespace velmara {

// One address found: its text (IPv4 as the text writes it, IPv6 as RFC 5952 writes it) and its
// value.
struct FoundAddress {
  std::string_view text;
  IpAddress address;
};

class AddressFinder {
 public:
  // Called with each address in the order the text holds them, repeats included.
  using Found = std::function<void(const FoundAddress& found)>;

  explicit AddressFinder(Found found);

  // The next piece of the text: UTF-8 (or Latin-1, or ASCII); a piece may end anywhere, also in
  // the middle of an address or of a character.
  void Feed(std::string_view bytes);
  // The text has ended: an address that ends it counts.
  void Finish();

 private:
  // What a character is to its neighbour: part of a word (a letter) or not.
  enum class Kind { kSeparator, kWord };

  // The run of digits and dots that may be an IPv4 address.
  struct DottedRun {
    bool active = false;
    bool broken = false;  // no address: a fifth part, a part of four digits, two dots in a row
    char text[16] = {};   // without leading dots, at most 15 characters
    std::size_t length = 0;
    int parts = 0;
    int partDigits = 0;
    int pendingDots = 0;  // dots after the last digit: a separator or a sentence's end
    Kind before = Kind::kSeparator;
  };
  // The run of hex digits, colons and dots that may be an IPv6 address, and its zone.
  struct HexRun {
    static constexpr std::size_t kMaxText = 47;  // 45 and a colon on either side
    bool active = false;
    bool broken = false;  // too long to be an address
    bool inZone = false;  // after a "%": the zone's characters go by
    char text[kMaxText] = {};
    std::size_t length = 0;
    int pendingDots = 0;
    Kind before = Kind::kSeparator;
  };
  // An IPv4 address found inside a hex run: it waits until the run is judged, since it may be
  // the tail of an IPv6 address.
  struct WaitingDotted {
    char text[16];
    std::size_t length;
    std::uint32_t value;
    bool inZone;
  };

  // One character of the text: ASCII, or a code point beyond it (a Latin-1 byte included).
  void Character(char32_t c);
  // A character that is neither a digit, a dot, a hex letter, a colon nor part of a zone.
  void Other(Kind kind);

  void DottedDigit(unsigned char digit);
  void DottedDot();
  void DottedCharacter(Kind kind);
  void EndDotted(Kind after);

  void HexCharacter(char c);
  void EndHex(Kind after);
  // What the hex run holds, its surrounding punctuation taken off; empty when it is no address.
  std::string_view HexCandidate(Kind& before, Kind& after) const;
  void ReleaseWaiting(bool tailTaken);

  Found found_;
  DottedRun dotted_;
  HexRun hex_;
  Kind beforeHex_ = Kind::kSeparator;  // the last character outside any hex run
  std::vector<WaitingDotted> waiting_;
  std::string text6_;  // the last IPv6 address's text, for the callback
  Utf8Decoder decoder_;
};

// The texts of every address in the text, repeats included, in the text's order.
std::vector<std::string> FindAddresses(std::string_view text);

// An address of a list and how many times it came in the list's texts.
struct ListAddress {
  std::string text;
  IpAddress address;
  std::uint64_t hits = 0;
  bool operator==(const ListAddress&) const = default;
};

// The addresses of one list: each address once, the first occurrence's text kept, at most
// `limit` of them, each with how often it came. Two texts of the same address (1.0.0.0 and
// 1.00.000.0) count as one.
class DistinctAddresses {
 public:
  explicit DistinctAddresses(std::size_t limit) : limit_(limit) {}
  // False when the address is a new one but the list is full: the list stays as it was.
  bool Add(const FoundAddress& found);
  bool Full() const { return addresses_.size() >= limit_; }
  const std::vector<ListAddress>& addresses() const { return addresses_; }
  std::vector<ListAddress> Take() { return std::move(addresses_); }

 private:
  struct BytesHash {
    std::size_t operator()(const Address6& bytes) const;
  };

  std::size_t limit_;
  std::vector<ListAddress> addresses_;
  std::unordered_map<std::uint32_t, std::size_t> seen4_;
  std::unordered_map<Address6, std::size_t, BytesHash> seen6_;
};

}  // namespace velmara
