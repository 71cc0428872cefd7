// UTF-8 as the programs meet it in stored and pasted texts: the one decoder they share. A text is
// bytes; a byte that starts no valid sequence (a stray continuation byte, an overlong form, a
// surrogate, a code point above U+10FFFF, a sequence cut short) is read as Latin-1, the encoding
// of the legacy city files and of older logs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmara {

// The length of the valid UTF-8 sequence at the start of `text` (1 for ASCII), or 0 when the
// text is empty or starts with no valid sequence.
std::size_t Utf8SequenceLength(std::string_view text);

// Whether every byte of `text` belongs to a valid UTF-8 sequence.
bool IsValidUtf8(std::string_view text);

// The code point at `at`, which moves past it: a valid sequence whole, any other byte alone as
// its Latin-1 character. `at` must lie inside `text`.
char32_t NextCodePoint(std::string_view text, std::size_t& at);

// Appends `codePoint` (at most U+10FFFF) in UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);

// The same reading a byte at a time, for texts that come in pieces which may end inside a
// character: each byte put in passes on the code points it completes, as NextCodePoint would give
// them for the whole text.
class Utf8Decoder {
 public:
  template <class Sink>
  void Put(unsigned char byte, Sink&& sink) {
    if (count_ == 0) {
      length_ = byte < 0x80 ? 1 : LeadLength(byte);
      if (length_ <= 1) {
        sink(char32_t{byte});
        return;
      }
    } else if (!Continues(byte)) {
      Replay(byte, sink);
      return;
    }
    bytes_[count_++] = byte;
    if (count_ == length_) {
      count_ = 0;
      sink(Decoded());
    }
  }
  // The text has ended: a character cut short gives its bytes as Latin-1.
  template <class Sink>
  void Finish(Sink&& sink) {
    const std::size_t count = count_;
    count_ = 0;
    for (std::size_t i = 0; i < count; ++i) sink(char32_t{bytes_[i]});
  }

 private:
  static std::size_t LeadLength(unsigned char lead);
  bool Continues(unsigned char byte) const;
  char32_t Decoded() const;
  // The sequence read so far is none: its lead byte counts alone, and the bytes after it, this
  // one included, are read afresh.
  template <class Sink>
  void Replay(unsigned char byte, Sink& sink) {
    unsigned char rest[4];
    const std::size_t count = count_;
    for (std::size_t i = 1; i < count; ++i) rest[i - 1] = bytes_[i];
    rest[count - 1] = byte;
    count_ = 0;
    sink(char32_t{bytes_[0]});
    for (std::size_t i = 0; i < count; ++i) Put(rest[i], sink);
  }

  unsigned char bytes_[4] = {};
  std::size_t count_ = 0;
  std::size_t length_ = 0;
};

}  // namespace velmara
