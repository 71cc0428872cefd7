/*
 * Converts a SourceStamp to and from its key=value text and moves it between that text and a file.
 * ReadStamp reads at most one byte past the 4 KiB limit and hands the text to ParseStamp;
 * StampOfDatabase accepts that stamp only while the database's current size matches it. StageStamp
 * writes and flushes through an AtomicFile for the caller to commit, and WriteStamp commits it at
 * once.
 */
#include "tools/stamp/source_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "common/atomic_file.h"

namespace velmara::stamp {
namespace {

constexpr std::size_t kMaxStampBytes = 4096;

std::optional<std::uint64_t> DecimalOf(std::string_view text) {
  // Twenty characters is the length of the largest 64-bit value; from_chars still refuses larger
  // ones, such as twenty nines.
  if (text.empty() || text.size() > 20) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string StampText(const SourceStamp& stamp) {
  std::string text = "build-epoch=" + std::to_string(stamp.buildEpoch) + "\n" +
                     "database-size=" + std::to_string(stamp.databaseSize) + "\n";
  if (!stamp.source.empty()) {
    std::string source = stamp.source;
    for (char& c : source) {
      // Control characters, newline among them, become spaces so that the source cannot end its
      // line early or add a key.
      if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
    }
    text += "source=" + source + "\n";
  }
  return text;
}

std::optional<SourceStamp> ParseStamp(std::string_view text) {
  SourceStamp stamp;
  bool epoch = false, size = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is still read.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    // A line with no '=' or an empty key voids the whole stamp; an empty value passes only for
    // source, since DecimalOf refuses it.
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    const std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
    // A key given twice keeps its last value.
    if (key == "build-epoch" || key == "database-size") {
      const auto number = DecimalOf(value);
      if (!number) return std::nullopt;
      (key == "build-epoch" ? stamp.buildEpoch : stamp.databaseSize) = *number;
      (key == "build-epoch" ? epoch : size) = true;
    } else if (key == "source") {
      stamp.source = std::string(value);
    }
  }
  if (!epoch || !size) return std::nullopt;
  return stamp;
}

std::optional<SourceStamp> ReadStamp(const std::string& path) {
  // O_NONBLOCK: a named pipe put in the stamp's place must not hang the reader.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::string text;
  // Anything not a regular file, such as a folder or a pipe, leaves the text empty, and so does an
  // empty file: no stamp.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    // One byte more than a stamp may hold tells a file too large to be one.
    char buffer[kMaxStampBytes + 1];
    std::size_t size = 0;
    bool failed = false;
    // Reads until the buffer is full or the file ends, retrying on EINTR; filling all 4097 bytes
    // means the file exceeds the limit and is dropped.
    while (size < sizeof buffer) {
      const ssize_t n = ::read(fd, buffer + size, sizeof buffer - size);
      if (n < 0 && errno == EINTR) continue;
      failed = n < 0;
      if (n <= 0) break;
      size += static_cast<std::size_t>(n);
    }
    if (!failed && size <= kMaxStampBytes) text.assign(buffer, size);
  }
  ::close(fd);
  if (text.empty()) return std::nullopt;
  return ParseStamp(text);
}

std::optional<SourceStamp> StampOfDatabase(const std::string& stampPath,
                                           const std::string& databasePath) {
  struct stat info {};
  // stat follows links, so the size compared is that of the file the database path leads to.
  if (::stat(databasePath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  auto stamp = ReadStamp(stampPath);
  if (!stamp || stamp->databaseSize != static_cast<std::uint64_t>(info.st_size)) {
    return std::nullopt;
  }
  return stamp;
}

std::unique_ptr<AtomicFile> StageStamp(const std::string& path, const SourceStamp& stamp) {
  auto file = std::make_unique<AtomicFile>(path);
  file->Write(StampText(stamp));
  // Flushed here so that the stamp is on the disk before the caller commits it, last.
  file->Flush();
  return file;
}

void WriteStamp(const std::string& path, const SourceStamp& stamp) {
  StageStamp(path, stamp)->Commit();
}

}  // namespace velmara::stamp
