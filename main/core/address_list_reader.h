// Reads the texts of a list of addresses (command-line arguments, files, standard input, pasted or
// dropped text) and finds each address once, in the order the texts hold them, with how often it
// came. Made to run on a
// thread of its own, so that a slow pipe or a file of a gigabyte never holds up the window: it
// reads in pieces of 1 MiB, keeps nothing of a text but the addresses found, gives up on a source
// that is not text, stops when asked to, and stops reading at kMaxListAddresses addresses.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "main/core/address_finder.h"

namespace velmara {

// The most addresses one list holds; more are not read. A list this long keeps the window busy
// for hours, and its rows and names fit in a few tens of megabytes.
inline constexpr std::size_t kMaxListAddresses = 100000;

struct ListSource {
  enum class Kind { kText, kFile, kStandardInput };
  Kind kind = Kind::kText;
  std::string name;  // the file's path; for text, what it is ("the clipboard")
  std::string text;  // kText only: the text itself

  static ListSource Text(std::string name, std::string text) {
    return {Kind::kText, std::move(name), std::move(text)};
  }
  static ListSource File(std::string path) { return {Kind::kFile, std::move(path), {}}; }
  static ListSource StandardInput() { return {Kind::kStandardInput, "standard input", {}}; }
  bool operator==(const ListSource&) const = default;
};

// A source that gave no addresses, or only some: its name and why, for a message to the user.
struct SourceProblem {
  std::string name;
  std::string message;
  bool operator==(const SourceProblem&) const = default;
};

struct AddressListReading {
  std::vector<ListAddress> addresses;  // each once, first occurrence kept, in order, with hits
  std::vector<SourceProblem> problems;
  bool full = false;     // kMaxListAddresses (or the limit given) reached: the rest was not read
  bool stopped = false;  // stopped when asked: what was found so far is kept
};

struct ReadProgress {
  std::string name;  // the source being read
  std::uint64_t bytesRead = 0;
};

// Reads every source in turn. `stop` is looked at between two pieces (and while a pipe is idle,
// at least every 100 ms). `progress`, when given, is called on the reading thread as each source
// starts and after every 16 MiB.
AddressListReading ReadAddressList(const std::vector<ListSource>& sources,
                                   const std::atomic<bool>& stop,
                                   const std::function<void(const ReadProgress&)>& progress = {},
                                   std::size_t limit = kMaxListAddresses);

// Texts of the problems: a file that cannot be opened or read, and one that is not text (it holds
// a zero byte in its first 8 KiB and starts with no UTF-16 byte-order mark).
std::string CannotOpenText(const std::string& name, const std::string& reason);
std::string CannotReadText(const std::string& name, const std::string& reason);
std::string NotTextText(const std::string& name);

}  // namespace velmara
