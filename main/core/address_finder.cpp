#include "main/core/address_finder.h"

#include <utility>

#include "main/core/locate.h"

namespace velmara {

namespace {

bool IsAsciiWordCharacter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Outside ASCII, spaces, punctuation, quotes, arrows and such separate like their ASCII kin
// (a no-break space from an HTML table, typographic quotes, an ellipsis); letters of any script
// glue.
bool IsSeparatorCodePoint(std::uint32_t c) {
  return (c >= 0x80 && c <= 0xBF) || c == 0xD7 || c == 0xF7 || (c >= 0x2000 && c <= 0x2BFF) ||
         (c >= 0x3000 && c <= 0x303F) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF0F) || c == 0xFEFF || c >= 0xFFF0;
}

// A byte that is no part of a UTF-8 sequence is taken as Latin-1, as older logs are written.
bool IsSeparatorLatin1(unsigned char byte) { return IsSeparatorCodePoint(byte); }

}  // namespace

AddressFinder::AddressFinder(Found found) : found_(std::move(found)) {}

void AddressFinder::Feed(std::string_view bytes) {
  for (const char c : bytes) Byte(static_cast<unsigned char>(c));
}

void AddressFinder::Finish() {
  EndPendingSequence();
  if (inRun_) EndRun(Kind::kSeparator);
  before_ = Kind::kSeparator;
}

void AddressFinder::EndPendingSequence() {
  if (continuationLeft_ == 0) return;
  continuationLeft_ = 0;
  Character(IsSeparatorLatin1(lead_) ? Kind::kSeparator : Kind::kWord);
}

// A digit or a dot starts a run that may hold an address.
void AddressFinder::BeginRun() {
  inRun_ = true;
  runBroken_ = false;
  runLength_ = 0;
  parts_ = 0;
  partDigits_ = 0;
  pendingDots_ = 0;
}

void AddressFinder::Byte(unsigned char byte) {
  if (continuationLeft_ > 0) {
    if ((byte & 0xC0) == 0x80) {
      codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
      if (--continuationLeft_ == 0)
        Character(IsSeparatorCodePoint(codePoint_) ? Kind::kSeparator : Kind::kWord);
      return;
    }
    EndPendingSequence();  // the lead byte alone, then this byte afresh
  }

  if (byte >= '0' && byte <= '9') {
    if (!inRun_) BeginRun();
    if (pendingDots_ > 0 && parts_ > 0) {
      if (pendingDots_ > 1 || parts_ == 4) {
        runBroken_ = true;
      } else {
        ++parts_;
        partDigits_ = 0;
        if (!runBroken_) run_[runLength_++] = '.';
      }
    }
    pendingDots_ = 0;  // dots before the first digit are punctuation, not part of the address
    if (parts_ == 0) parts_ = 1;
    if (++partDigits_ > 3) runBroken_ = true;
    if (!runBroken_) run_[runLength_++] = static_cast<char>(byte);
    return;
  }
  if (byte == '.') {
    if (!inRun_) BeginRun();
    ++pendingDots_;
    return;
  }
  if (byte < 0x80) {
    Character(IsAsciiWordCharacter(byte) ? Kind::kWord : Kind::kSeparator);
    return;
  }
  if (byte >= 0xC2 && byte <= 0xF4) {
    lead_ = byte;
    continuationLeft_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
    codePoint_ = byte & (0x3F >> continuationLeft_);
    return;
  }
  Character(IsSeparatorLatin1(byte) ? Kind::kSeparator : Kind::kWord);
}

void AddressFinder::Character(Kind kind) {
  if (inRun_) EndRun(kind);
  before_ = kind;
}

void AddressFinder::EndRun(Kind after) {
  inRun_ = false;
  // A run of dots alone is punctuation: the character before it still neighbours what follows.
  if (parts_ == 0) return;
  if (runBroken_ || parts_ != 4 || before_ == Kind::kWord || after == Kind::kWord) return;
  const std::string_view text(run_, runLength_);
  if (!IsMalformedAddress(text)) found_(text);
}

std::vector<std::string> FindAddresses(std::string_view text) {
  std::vector<std::string> found;
  AddressFinder finder([&](std::string_view address) { found.emplace_back(address); });
  finder.Feed(text);
  finder.Finish();
  return found;
}

bool DistinctAddresses::Add(std::string_view address) {
  // The address's value: four parts of digits.
  std::uint32_t value = 0;
  std::uint32_t part = 0;
  for (const char c : address) {
    if (c == '.') {
      value = (value << 8) | part;
      part = 0;
    } else {
      part = part * 10 + static_cast<std::uint32_t>(c - '0');
    }
  }
  value = (value << 8) | part;
  if (seen_.count(value) != 0) return true;
  if (Full()) return false;
  seen_.insert(value);
  addresses_.emplace_back(address);
  return true;
}

}  // namespace velmara
