/*
 * Validates, decodes and encodes UTF-8, reading any byte that starts no valid sequence as its
 * Latin-1 character. Utf8SequenceLength holds the validity rules; IsValidUtf8, NextCodePoint and
 * the byte-at-a-time Utf8Decoder all build on it, so the whole-text and streamed readings agree.
 */
#include "common/utf8.h"

namespace velmara {

std::size_t Utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Reached for 0x80 to 0xC1 (stray continuation bytes and overlong two-byte leads) and for 0xF5
    // to 0xFF (past U+10FFFF).
    return 0;
  }
  // A text that ends before `length` bytes gives 0, so a sequence cut short counts as invalid.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8SequenceLength(text.substr(at));
    if (length == 0) return false;
    at += length;
  }
  return true;
}

char32_t NextCodePoint(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = Utf8SequenceLength(text.substr(at));
  // Length 0 (invalid) or 1 (ASCII): the byte itself is returned, which for an invalid byte is its
  // Latin-1 code point.
  if (length <= 1) {
    ++at;
    return lead;
  }
  // Keeps only the lead's payload bits: for length 2 the mask is 0xFF >> 3 = 0x1F, so C3 A9 gives
  // (0x03 << 6) | 0x29 = 0xE9.
  char32_t codePoint = lead & (0xFFu >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3Fu);
  }
  at += length;
  return codePoint;
}

std::size_t Utf8Decoder::LeadLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool Utf8Decoder::Continues(unsigned char byte) const {
  if (count_ > 1) return byte >= 0x80 && byte <= 0xBF;
  // The second byte's range depends on the lead (no overlong forms, surrogates or code points
  // past U+10FFFF): the sequence must hold whatever continuation bytes follow.
  const char probe[4] = {static_cast<char>(bytes_[0]), static_cast<char>(byte), '\x80', '\x80'};
  // The probe pads the lead and the candidate byte with 0x80, so Utf8SequenceLength judges only
  // the second byte.
  return Utf8SequenceLength(std::string_view(probe, length_)) == length_;
}

char32_t Utf8Decoder::Decoded() const {
  const std::string_view sequence(reinterpret_cast<const char*>(bytes_), length_);
  std::size_t at = 0;
  return NextCodePoint(sequence, at);
}

// Example: U+00E9 is below 0x800, so it is written as the two bytes C3 A9.
void AppendUtf8(std::string& out, char32_t codePoint) {
  const auto put = [&out](char32_t bits) { out += static_cast<char>(bits); };
  if (codePoint < 0x80) {
    put(codePoint);
  } else if (codePoint < 0x800) {
    put(0xC0 | (codePoint >> 6));
    put(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    put(0xE0 | (codePoint >> 12));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  } else {
    put(0xF0 | (codePoint >> 18));
    put(0x80 | ((codePoint >> 12) & 0x3F));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  }
}

}  // namespace velmara
