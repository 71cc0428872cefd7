/*
 * Checks that three UTF-8 readers agree on the same texts: NextCodePoint over a whole string,
 * Utf8Decoder fed one byte at a time, and IsValidUtf8. A byte that begins no valid sequence comes
 * out alone as the code point of its own value, and decoding resumes at the next byte. This holds
 * for each byte of an overlong, surrogate, out-of-range or cut-short sequence. AppendUtf8 must
 * rebuild each valid text exactly.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmara {
namespace {

// Each text decoded whole: its code points, and whether it was valid UTF-8 throughout.
TEST(Utf8, DecodesValidSequencesAndReadsEveryOtherByteAsLatin1) {
  const struct {
    const char* name;
    std::string text;
    std::vector<char32_t> codePoints;
    bool valid;
  } cases[] = {
      {"ascii", "Rome", {'R', 'o', 'm', 'e'}, true},
      {"two bytes", "K\xC3\xB6ln", {'K', 0xF6, 'l', 'n'}, true},
      {"three bytes", "\xE2\x82\xAC", {0x20AC}, true},
      {"four bytes", "\xF0\x9F\x8C\x8D", {0x1F30D}, true},
      {"largest", "\xF4\x8F\xBF\xBF", {0x10FFFF}, true},
      {"Latin-1", "S\xE3o", {'S', 0xE3, 'o'}, false},
      {"overlong", "\xC0\xAF", {0xC0, 0xAF}, false},
      {"overlong three", "\xE0\x80\xAF", {0xE0, 0x80, 0xAF}, false},
      {"surrogate", "\xED\xA0\x80", {0xED, 0xA0, 0x80}, false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", {0xF4, 0x90, 0x80, 0x80}, false},
      {"cut short", "\xE2\x82", {0xE2, 0x82}, false},
      {"cut by ASCII", "\xC3x", {0xC3, 'x'}, false},
      {"cut after two", "\xF0\x9F\x8Cx\xC3\xA9", {0xF0, 0x9F, 0x8C, 'x', 0xE9}, false},
      {"stray continuation", "\x80", {0x80}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char32_t> decoded;
    // NextCodePoint advances `at` past what it read, so the loop needs no step of its own.
    for (std::size_t at = 0; at < c.text.size();) decoded.push_back(NextCodePoint(c.text, at));
    EXPECT_EQ(decoded, c.codePoints);
    // A byte at a time, as texts that come in pieces are read, the same code points.
    std::vector<char32_t> streamed;
    Utf8Decoder decoder;
    const auto sink = [&](char32_t cp) { streamed.push_back(cp); };
    for (const char byte : c.text) decoder.Put(static_cast<unsigned char>(byte), sink);
    // Finish passes on the bytes still held from an unfinished sequence, as in "cut short".
    decoder.Finish(sink);
    EXPECT_EQ(streamed, c.codePoints);
    EXPECT_EQ(IsValidUtf8(c.text), c.valid);
    std::string encoded;
    for (const char32_t cp : decoded) AppendUtf8(encoded, cp);
    // Only valid texts round-trip, because a lone byte read as Latin-1 re-encodes as two bytes.
    EXPECT_TRUE(!c.valid || encoded == c.text) << encoded;
  }
}

}  // namespace
}  // namespace velmara
