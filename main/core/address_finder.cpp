#include "main/core/address_finder.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "main/core/locate.h"

namespace velmara {

namespace {

bool IsAsciiWordCharacter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsHexLetter(unsigned char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// What an IPv6 zone is made of besides hex digits: interface names and numbers ("eth0",
// "wlp2s0", "en0.100", "vlan-7").
bool IsZoneCharacter(unsigned char c) { return IsAsciiWordCharacter(c) || c == '-'; }

// Outside ASCII, spaces, punctuation, quotes, arrows and such separate like their ASCII kin
// (a no-break space from an HTML table, typographic quotes, an ellipsis); letters of any script
// glue.
bool IsSeparatorCodePoint(std::uint32_t c) {
  return (c >= 0x80 && c <= 0xBF) || c == 0xD7 || c == 0xF7 || (c >= 0x2000 && c <= 0x2BFF) ||
         (c >= 0x3000 && c <= 0x303F) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF0F) || c == 0xFEFF || c >= 0xFFF0;
}

// The value of a dotted quad of decimal parts.
std::uint32_t DottedValue(std::string_view text) {
  std::uint32_t value = 0;
  std::uint32_t part = 0;
  for (const char c : text) {
    if (c == '.') {
      value = (value << 8) | part;
      part = 0;
    } else {
      part = part * 10 + static_cast<std::uint32_t>(c - '0');
    }
  }
  return (value << 8) | part;
}

}  // namespace

AddressFinder::AddressFinder(Found found) : found_(std::move(found)) { waiting_.reserve(8); }

void AddressFinder::Feed(std::string_view bytes) {
  // A byte that is no part of a UTF-8 sequence is taken as Latin-1, as older logs are written.
  const auto character = [this](char32_t c) { Character(c); };
  for (const char c : bytes) decoder_.Put(static_cast<unsigned char>(c), character);
}

void AddressFinder::Finish() {
  decoder_.Finish([this](char32_t c) { Character(c); });
  if (dotted_.active) EndDotted(Kind::kSeparator);
  if (hex_.active) EndHex(Kind::kSeparator);
  dotted_.before = Kind::kSeparator;
  beforeHex_ = Kind::kSeparator;
}

void AddressFinder::Character(char32_t c) {
  if (c >= 0x80) {
    Other(IsSeparatorCodePoint(c) ? Kind::kSeparator : Kind::kWord);
    return;
  }
  const auto byte = static_cast<unsigned char>(c);

  // Digits, dots, hex letters and colons belong to both kinds of address; a zone's characters
  // go by the hex run.
  if (byte >= '0' && byte <= '9') {
    DottedDigit(byte);
    if (!hex_.inZone) HexCharacter(static_cast<char>(byte));
    return;
  }
  if (byte == '.') {
    DottedDot();
    if (!hex_.inZone) HexCharacter('.');
    return;
  }
  if (IsHexLetter(byte)) {
    DottedCharacter(Kind::kWord);
    if (!hex_.inZone) HexCharacter(static_cast<char>(byte));
    return;
  }
  if (byte == ':') {
    DottedCharacter(Kind::kSeparator);
    if (hex_.inZone) {
      EndHex(Kind::kSeparator);
      beforeHex_ = Kind::kWord;  // the zone's name
    }
    HexCharacter(':');
    return;
  }
  if (byte == '%' && hex_.active && !hex_.inZone && !hex_.broken) {
    DottedCharacter(Kind::kSeparator);
    hex_.inZone = true;
    return;
  }
  if (hex_.inZone && IsZoneCharacter(byte)) {
    DottedCharacter(IsAsciiWordCharacter(byte) ? Kind::kWord : Kind::kSeparator);
    return;
  }
  Other(IsAsciiWordCharacter(byte) ? Kind::kWord : Kind::kSeparator);
}

void AddressFinder::Other(Kind kind) {
  DottedCharacter(kind);
  if (hex_.active) EndHex(kind);
  beforeHex_ = kind;
}

// ---- IPv4: a run of digits and dots ----

void AddressFinder::DottedDigit(unsigned char digit) {
  DottedRun& run = dotted_;
  if (!run.active) {
    run = DottedRun{.active = true, .before = run.before};
  }
  if (run.pendingDots > 0 && run.parts > 0) {
    if (run.pendingDots > 1 || run.parts == 4) {
      run.broken = true;
    } else {
      ++run.parts;
      run.partDigits = 0;
      if (!run.broken) run.text[run.length++] = '.';
    }
  }
  run.pendingDots = 0;  // dots before the first digit are punctuation, not part of the address
  if (run.parts == 0) run.parts = 1;
  if (++run.partDigits > 3) run.broken = true;
  if (!run.broken) run.text[run.length++] = static_cast<char>(digit);
}

void AddressFinder::DottedDot() {
  if (!dotted_.active) dotted_ = DottedRun{.active = true, .before = dotted_.before};
  ++dotted_.pendingDots;
}

void AddressFinder::DottedCharacter(Kind kind) {
  if (dotted_.active) EndDotted(kind);
  dotted_.before = kind;
}

void AddressFinder::EndDotted(Kind after) {
  DottedRun& run = dotted_;
  run.active = false;
  // A run of dots alone is punctuation: the character before it still neighbours what follows.
  if (run.parts == 0) return;
  if (run.broken || run.parts != 4 || run.before == Kind::kWord || after == Kind::kWord) return;
  const std::string_view text(run.text, run.length);
  if (IsMalformedAddress(text)) return;
  const std::uint32_t value = DottedValue(text);
  if (hex_.active && !hex_.broken) {
    WaitingDotted waiting{{}, run.length, value, hex_.inZone};
    std::memcpy(waiting.text, run.text, run.length);
    waiting_.push_back(waiting);
    return;
  }
  found_({text, IpAddress::V4(value)});
}

// ---- IPv6: a run of hex digits, colons and dots, and its zone ----

void AddressFinder::HexCharacter(char c) {
  HexRun& run = hex_;
  if (!run.active) {
    run.active = true;
    run.broken = false;
    run.inZone = false;
    run.length = 0;
    run.pendingDots = 0;
    run.before = beforeHex_;
  }
  if (run.broken) return;
  if (c == '.') {
    // Dots before the run's first character are punctuation; dots after its last end a
    // sentence unless more of the run follows.
    if (run.length > 0) ++run.pendingDots;
    return;
  }
  const std::size_t needed = run.pendingDots > 0 ? 2 : 1;
  if (run.pendingDots > 1 || run.length + needed > HexRun::kMaxText) {
    run.broken = true;
    ReleaseWaiting(false);  // what waited for this run is no IPv6 address's tail
    return;
  }
  if (run.pendingDots == 1) run.text[run.length++] = '.';
  run.pendingDots = 0;
  run.text[run.length++] = c;
}

std::string_view AddressFinder::HexCandidate(Kind& before, Kind& after) const {
  std::string_view text(hex_.text, hex_.length);
  // A colon alone at either end is punctuation: "client:2001:db8::1", "2001:db8::1: refused".
  if (text.size() >= 2 && text[0] == ':' && text[1] != ':') {
    text.remove_prefix(1);
    before = Kind::kSeparator;
  }
  if (text.size() >= 2 && text.back() == ':' && text[text.size() - 2] != ':') {
    text.remove_suffix(1);
    after = Kind::kSeparator;
  }
  if (text.find(':') == std::string_view::npos || text == "::" || text.size() > 45) return {};
  // Letters alone are a word of code (dead::beef, Add::face), hardly ever an address.
  if (std::none_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return {};
  return text;
}

void AddressFinder::EndHex(Kind after) {
  hex_.active = false;
  hex_.inZone = false;
  if (hex_.broken) return;
  Kind before = hex_.before;
  const std::string_view candidate = HexCandidate(before, after);
  bool tailTaken = false;
  if (!candidate.empty() && before != Kind::kWord && after != Kind::kWord) {
    char text[48];
    std::memcpy(text, candidate.data(), candidate.size());
    text[candidate.size()] = '\0';
    Address6 bytes{};
    if (::inet_pton(AF_INET6, text, bytes.data()) == 1) {
      if (!IsIpv4Mapped(bytes)) {
        text6_ = Ipv6Text(bytes);
        found_({text6_, IpAddress::V6(bytes)});
        tailTaken = true;
      } else if (candidate.find('.') == std::string_view::npos) {
        // ::ffff:102:304 is 1.2.3.4 as well; with a dotted tail, that tail is waiting already.
        const IpAddress v4 =
            IpAddress::V4((std::uint32_t{bytes[12]} << 24) | (std::uint32_t{bytes[13]} << 16) |
                          (std::uint32_t{bytes[14]} << 8) | bytes[15]);
        const std::string dotted = v4.Text();
        if (!IsMalformedAddress(dotted)) found_({dotted, v4});
      }
    }
  }
  ReleaseWaiting(tailTaken);
}

// The IPv4 addresses that waited for the hex run, in order; the one that was the tail of the
// IPv6 address found is no address of its own.
void AddressFinder::ReleaseWaiting(bool tailTaken) {
  for (const WaitingDotted& waiting : waiting_) {
    if (tailTaken && !waiting.inZone) continue;
    found_({std::string_view(waiting.text, waiting.length), IpAddress::V4(waiting.value)});
  }
  waiting_.clear();
}

std::vector<std::string> FindAddresses(std::string_view text) {
  std::vector<std::string> found;
  AddressFinder finder([&](const FoundAddress& address) { found.emplace_back(address.text); });
  finder.Feed(text);
  finder.Finish();
  return found;
}

std::size_t DistinctAddresses::BytesHash::operator()(const Address6& bytes) const {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::memcpy(&high, bytes.data(), 8);
  std::memcpy(&low, bytes.data() + 8, 8);
  return std::hash<std::uint64_t>()(high * 0x9E3779B97F4A7C15ull ^ low);
}

bool DistinctAddresses::Add(const FoundAddress& found) {
  const bool v6 = found.address.IsV6();
  std::size_t* known = nullptr;
  if (v6) {
    const auto at = seen6_.find(found.address.bytes);
    if (at != seen6_.end()) known = &at->second;
  } else {
    const auto at = seen4_.find(found.address.V4HostOrder());
    if (at != seen4_.end()) known = &at->second;
  }
  if (known != nullptr) {
    ++addresses_[*known].hits;
    return true;
  }
  if (Full()) return false;
  if (v6)
    seen6_.emplace(found.address.bytes, addresses_.size());
  else
    seen4_.emplace(found.address.V4HostOrder(), addresses_.size());
  addresses_.push_back({std::string(found.text), found.address, 1});
  return true;
}

}  // namespace velmara
