// Finds the IPv4 addresses in any text a user has at hand: a log excerpt, a CSV export, an HTML
// table, a firewall report. An address is a dotted quad standing as a word of its own: next to
// spaces, punctuation, a port ("1.2.3.4:443") or brackets ("[1.2.3.4]", "::ffff:1.2.3.4"), but
// neither glued to a letter ("v1.2.3.4") nor part of a longer dotted run ("1.2.3.4.5",
// "4.3.2.1.in-addr.arpa"); a full stop after it ends a sentence. Only what the locate command
// accepts is found (no leading zeros, no part above 255). The text is read as it streams past, in
// pieces of any size, keeping at most one address's worth of it: a line of any length costs no
// memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace velmara {

class AddressFinder {
 public:
  // Called with each address in the order the text holds them, repeats included.
  using Found = std::function<void(std::string_view address)>;

  explicit AddressFinder(Found found);

  // The next piece of the text: UTF-8 (or Latin-1, or ASCII); a piece may end anywhere, also in
  // the middle of an address or of a character.
  void Feed(std::string_view bytes);
  // The text has ended: an address that ends it counts.
  void Finish();

 private:
  // What a character is to its neighbour: part of a word (a letter) or not.
  enum class Kind { kSeparator, kWord };

  void Byte(unsigned char byte);
  void Character(Kind kind);
  void BeginRun();
  void EndRun(Kind after);
  void EndPendingSequence();

  Found found_;
  Kind before_ = Kind::kSeparator;  // the character before the run of digits and dots
  // The run of digits and dots under way, without leading dots and with at most 15 characters.
  bool inRun_ = false;
  bool runBroken_ = false;  // no address: a fifth part, a part of four digits, two dots in a row
  char run_[16] = {};
  std::size_t runLength_ = 0;
  int parts_ = 0;
  int partDigits_ = 0;
  int pendingDots_ = 0;  // dots after the last digit: a separator or a sentence's end
  // A UTF-8 sequence being read: its lead byte and the continuation bytes still to come.
  unsigned char lead_ = 0;
  std::uint32_t codePoint_ = 0;
  int continuationLeft_ = 0;
};

// Every address in the text, repeats included, in the text's order.
std::vector<std::string> FindAddresses(std::string_view text);

// The addresses of one list: each address once, the first occurrence kept, at most `limit` of
// them. Two texts of the same address (1.0.0.0 and 1.00.000.0) count as one.
class DistinctAddresses {
 public:
  explicit DistinctAddresses(std::size_t limit) : limit_(limit) {}
  // False when the address is a new one but the list is full: the list stays as it was.
  bool Add(std::string_view address);
  bool Full() const { return addresses_.size() >= limit_; }
  const std::vector<std::string>& addresses() const { return addresses_; }
  std::vector<std::string> Take() { return std::move(addresses_); }

 private:
  std::size_t limit_;
  std::vector<std::string> addresses_;
  std::unordered_set<std::uint32_t> seen_;
};

}  // namespace velmara
