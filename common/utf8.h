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

}  // namespace velmara
