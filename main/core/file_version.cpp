#include "main/core/file_version.h"

#include <array>
#include <fstream>

namespace velmara {

namespace {

// The program's file version, embedded where ReadFileVersion finds it in the program file. Any
// program that reads its version links this file, so the version is in that program.
[[gnu::used]] const char kEmbeddedFileVersion[] = "\x01VelmaraFileVersion\x02" VELMARA_VERSION;

// "a.b.c.d" with each part 0..65535 into the four parts; false when the text is not that.
bool ParseFileVersion(const std::string& text, std::array<unsigned, 4>& parts) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    const std::size_t start = at;
    unsigned value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 5) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    if (at == start || value > 0xFFFF) return false;
    parts[i] = value;
  }
  return at == text.size();
}

}  // namespace

std::string FileVersionMarker() {
  // Stored shifted by one so that the marker's bytes appear only in the embedded version. The
  // shift is read at run time: an optimising compiler would otherwise store the shifted-back
  // bytes as a second copy of the marker.
  static volatile char shift = 1;
  std::string marker =
      "\x02Wfmnbsb"
      "GjmfWfstjpo\x03";
  for (char& c : marker) c = static_cast<char>(c - shift);
  return marker;
}

void ReadFileVersion(const std::string& fileName, std::string& version, std::string& build) {
  std::ifstream file(fileName, std::ios::binary);
  if (!file) return;
  const std::string marker = FileVersionMarker();
  constexpr std::size_t kChunk = 1 << 20;
  constexpr std::size_t kVersionMax = 24;  // "65535.65535.65535.65535" and its NUL
  std::string window;
  std::string chunk(kChunk, '\0');
  std::size_t found = std::string::npos;
  while (found == std::string::npos && file) {
    file.read(chunk.data(), static_cast<std::streamsize>(kChunk));
    window.append(chunk.data(), static_cast<std::size_t>(file.gcount()));
    found = window.find(marker);
    if (found == std::string::npos && window.size() > marker.size())
      window.erase(0, window.size() - marker.size());
  }
  if (found == std::string::npos) return;
  window.erase(0, found + marker.size());
  while (window.size() < kVersionMax && file) {
    file.read(chunk.data(), static_cast<std::streamsize>(kVersionMax));
    window.append(chunk.data(), static_cast<std::size_t>(file.gcount()));
  }
  const std::size_t end = window.find('\0');
  if (end == std::string::npos || end > kVersionMax) return;
  std::array<unsigned, 4> parts{};
  if (!ParseFileVersion(window.substr(0, end), parts)) return;
  version = std::to_string(parts[0]) + "." + std::to_string(parts[1]);
  build = std::to_string(parts[2]) + "." + std::to_string(parts[3]);
}

}  // namespace velmara
