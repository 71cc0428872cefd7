#include "main/core/address_list_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "main/core/address_finder.h"

namespace velmara {

namespace {

constexpr std::size_t kPiece = std::size_t{1} << 20;
// As much of the start of a source as decides whether it is text.
constexpr std::size_t kTextCheck = 8192;
constexpr std::uint64_t kProgressEvery = std::uint64_t{16} << 20;
constexpr int kIdlePollMs = 100;

std::string SystemText(int error) {
  std::string text = std::strerror(error);
  return text + ".";
}

// Takes the bytes of one source as they come, decides from its first 8 KiB whether it is text
// (and in which encoding) and passes it on to the finder as UTF-8.
class SourceText {
 public:
  explicit SourceText(AddressFinder& finder) : finder_(finder) {}

  // False once the source has turned out not to be text.
  bool Feed(std::string_view bytes) {
    if (!decided_) {
      head_.append(bytes);
      if (head_.size() < kTextCheck) return true;
      return Decide();
    }
    Pass(bytes);
    return true;
  }
  // The source has ended, or reading it stops early: what came is judged on its own.
  bool Finish() {
    if (!decided_ && !Decide()) return false;
    finder_.Finish();
    return true;
  }

 private:
  enum class Encoding { kUtf8, kUtf16Le, kUtf16Be };

  bool Decide() {
    decided_ = true;
    const std::string head = std::move(head_);
    head_.clear();
    std::string_view rest = head;
    if (rest.size() >= 2 && static_cast<unsigned char>(rest[0]) == 0xFF &&
        static_cast<unsigned char>(rest[1]) == 0xFE) {
      encoding_ = Encoding::kUtf16Le;
      rest.remove_prefix(2);
    } else if (rest.size() >= 2 && static_cast<unsigned char>(rest[0]) == 0xFE &&
               static_cast<unsigned char>(rest[1]) == 0xFF) {
      encoding_ = Encoding::kUtf16Be;
      rest.remove_prefix(2);
    } else if (std::memchr(rest.data(), 0, std::min(rest.size(), kTextCheck)) != nullptr) {
      return false;
    }
    Pass(rest);
    return true;
  }

  void Pass(std::string_view bytes) {
    if (encoding_ == Encoding::kUtf8) {
      finder_.Feed(bytes);
      return;
    }
    // UTF-16 as Windows tools write it: each code unit as UTF-8 (a surrogate half reads as a
    // letter, which is all the finder needs to know of it).
    converted_.clear();
    for (const char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      if (oddByte_ < 0) {
        oddByte_ = byte;
        continue;
      }
      const unsigned unit =
          encoding_ == Encoding::kUtf16Le
              ? (static_cast<unsigned>(byte) << 8) | static_cast<unsigned>(oddByte_)
              : (static_cast<unsigned>(oddByte_) << 8) | byte;
      oddByte_ = -1;
      if (unit < 0x80) {
        converted_ += static_cast<char>(unit);
      } else if (unit < 0x800) {
        converted_ += static_cast<char>(0xC0 | (unit >> 6));
        converted_ += static_cast<char>(0x80 | (unit & 0x3F));
      } else {
        converted_ += static_cast<char>(0xE0 | (unit >> 12));
        converted_ += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        converted_ += static_cast<char>(0x80 | (unit & 0x3F));
      }
    }
    finder_.Feed(converted_);
  }

  AddressFinder& finder_;
  bool decided_ = false;
  std::string head_;
  Encoding encoding_ = Encoding::kUtf8;
  int oddByte_ = -1;
  std::string converted_;
};

// Closes a descriptor this reader opened.
struct Descriptor {
  int fd = -1;
  bool owned = false;
  ~Descriptor() {
    if (owned && fd >= 0) ::close(fd);
  }
};

enum class ReadOutcome { kData, kEnd, kStopped, kError };

// Reads what the descriptor has, waiting for a pipe or terminal without ever holding off a stop
// for longer than kIdlePollMs.
ReadOutcome ReadPiece(int fd, char* buffer, std::size_t size, const std::atomic<bool>& stop,
                      std::size_t& got, int& error) {
  for (;;) {
    if (stop.load()) return ReadOutcome::kStopped;
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, kIdlePollMs);
    if (ready < 0 && errno != EINTR) {
      error = errno;
      return ReadOutcome::kError;
    }
    if (ready <= 0) continue;
    const ssize_t count = ::read(fd, buffer, size);
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      error = errno;
      return ReadOutcome::kError;
    }
    if (count == 0) return ReadOutcome::kEnd;
    got = static_cast<std::size_t>(count);
    return ReadOutcome::kData;
  }
}

}  // namespace

std::string CannotOpenText(const std::string& name, const std::string& reason) {
  return "Cannot open file \"" + name + "\". " + reason;
}

std::string CannotReadText(const std::string& name, const std::string& reason) {
  return "Cannot read file \"" + name + "\". " + reason;
}

std::string NotTextText(const std::string& name) {
  return "\"" + name + "\" is not a text file; no addresses were taken from it.";
}

namespace {

// One reading of a list's sources, source after source, into one list of distinct addresses.
class ListReading {
 public:
  ListReading(const std::atomic<bool>& stop,
              const std::function<void(const ReadProgress&)>& progress, std::size_t limit)
      : stop_(stop),
        progress_(progress),
        distinct_(limit),
        finder_([this](const FoundAddress& found) {
          if (!distinct_.Add(found)) reading_.full = true;
        }) {}

  // Reads one source; false when no further source is to be read (the list is full, or a stop
  // was asked).
  bool Read(const ListSource& source) {
    if (reading_.full) return false;
    if (stop_.load()) {
      reading_.stopped = true;
      return false;
    }
    if (progress_) progress_({source.name, 0});
    if (source.kind == ListSource::Kind::kText) {
      ReadText(source.text);
    } else {
      ReadDescriptor(source);
    }
    return !reading_.stopped;
  }

  AddressListReading Take() {
    reading_.addresses = distinct_.Take();
    return std::move(reading_);
  }

 private:
  // A text at hand, in pieces, so that a stop or a full list ends it early.
  void ReadText(std::string_view rest) {
    while (!rest.empty() && !reading_.full && !stop_.load()) {
      const std::size_t take = std::min(rest.size(), kPiece);
      finder_.Feed(rest.substr(0, take));
      rest.remove_prefix(take);
    }
    finder_.Finish();
    if (!rest.empty() && !reading_.full) reading_.stopped = true;
  }

  // Standard input, or the file opened; a file that cannot be opened is a problem of its own.
  void ReadDescriptor(const ListSource& source) {
    Descriptor descriptor;
    if (source.kind == ListSource::Kind::kStandardInput) {
      descriptor.fd = STDIN_FILENO;
    } else {
      descriptor.fd = ::open(source.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
      descriptor.owned = true;
      if (descriptor.fd < 0) {
        reading_.problems.push_back({source.name, CannotOpenText(source.name, SystemText(errno))});
        return;
      }
    }
    if (!ReadPieces(source.name, descriptor.fd))
      reading_.problems.push_back({source.name, NotTextText(source.name)});
  }

  // Reads the descriptor to its end (or to a stop, a read error, a full list); false when the
  // source turned out not to be text.
  bool ReadPieces(const std::string& name, int fd) {
    if (!buffer_) buffer_ = std::make_unique<char[]>(kPiece);
    SourceText text(finder_);
    ReadProgress report{name, 0};
    std::uint64_t reportedAt = 0;
    for (;;) {
      std::size_t got = 0;
      int error = 0;
      switch (ReadPiece(fd, buffer_.get(), kPiece, stop_, got, error)) {
        case ReadOutcome::kStopped:
          reading_.stopped = true;
          return text.Finish();  // the addresses read so far are kept
        case ReadOutcome::kError:
          reading_.problems.push_back({name, CannotReadText(name, SystemText(error))});
          return text.Finish();
        case ReadOutcome::kEnd: return text.Finish();
        case ReadOutcome::kData: break;
      }
      if (!text.Feed(std::string_view(buffer_.get(), got))) return false;
      report.bytesRead += got;
      if (progress_ && report.bytesRead - reportedAt >= kProgressEvery) {
        reportedAt = report.bytesRead;
        progress_(report);
      }
      if (reading_.full) return true;
    }
  }

  const std::atomic<bool>& stop_;
  const std::function<void(const ReadProgress&)>& progress_;
  AddressListReading reading_;
  DistinctAddresses distinct_;
  AddressFinder finder_;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace

AddressListReading ReadAddressList(const std::vector<ListSource>& sources,
                                   const std::atomic<bool>& stop,
                                   const std::function<void(const ReadProgress&)>& progress,
                                   std::size_t limit) {
  ListReading reading(stop, progress, limit);
  for (const ListSource& source : sources) {
    if (!reading.Read(source)) break;
  }
  return reading.Take();
}

}  // namespace velmara
