#include "tools/mkasn/asn_converter.h"

#include <arpa/inet.h>
#include <csv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "common/exception.h"
#include "common/utf8.h"
#include "tools/mmdb/mmdb_writer.h"

namespace velmara::mkasn {
namespace {

// Addresses as 128-bit numbers: an IPv4 address a.b.c.d is ::a.b.c.d, in the ::/96 subtree where
// libmaxminddb looks IPv4 addresses up.
__extension__ using Number = unsigned __int128;
constexpr int kIpv4SubtreeBits = 96;

struct Range {
  Number first = 0, last = 0;
  bool ipv4 = false;
  std::uint32_t asNumber = 0;
  std::string organization;
};

std::optional<std::pair<Number, bool>> ParseAddressText(const std::string& text) {
  std::array<std::uint8_t, 16> bytes{};
  if (::inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) {
    const Number v4 = (Number{bytes[0]} << 24) | (Number{bytes[1]} << 16) |
                      (Number{bytes[2]} << 8) | Number{bytes[3]};
    return std::pair{v4, true};
  }
  if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return std::nullopt;
  Number value = 0;
  for (const std::uint8_t byte : bytes) value = (value << 8) | byte;
  return std::pair{value, false};
}

// Reads the ranges of one CSV file row by row with libcsv (RFC 4180 quoting: organisations hold
// commas and quotes).
class CsvRanges {
 public:
  CsvRanges(std::string path, std::vector<Range>& ranges)
      : path_(std::move(path)), ranges_(ranges) {}

  // How many ranges started inside the range before them.
  std::uint64_t overlaps() const { return overlaps_; }

  void Read() {
    std::ifstream file(path_, std::ios::binary);
    if (!file) throw FileError(errno, path_, "Cannot read \"" + path_ + "\"");
    csv_parser parser{};
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL) != 0)
      throw ConvertError("Cannot start the CSV parser");
    const std::unique_ptr<csv_parser, void (*)(csv_parser*)> freed(&parser, &csv_free);
    std::vector<char> block(1 << 20);
    while (file) {
      file.read(block.data(), static_cast<std::streamsize>(block.size()));
      const auto got = static_cast<std::size_t>(file.gcount());
      if (got == 0) break;
      if (csv_parse(&parser, block.data(), got, &CsvRanges::Field, &CsvRanges::Row, this) != got)
        FailSyntax(parser);
    }
    if (file.bad()) throw FileError(errno, path_, "Cannot read \"" + path_ + "\"");
    if (csv_fini(&parser, &CsvRanges::Field, &CsvRanges::Row, this) != 0) FailSyntax(parser);
    if (line_ == 0) throw ConvertError(path_ + ": holds no ranges");
  }

 private:
  static void Field(void* text, std::size_t size, void* self) {
    auto& reader = *static_cast<CsvRanges*>(self);
    reader.fields_.emplace_back(static_cast<const char*>(text), size);
  }
  static void Row(int, void* self) {
    auto& reader = *static_cast<CsvRanges*>(self);
    ++reader.line_;
    reader.TakeRow();
    reader.fields_.clear();
  }

  // An error in the row just read (`line_` counts the rows read whole) ...
  [[noreturn]] void Fail(const std::string& why) const { FailAt(line_, why); }
  // ... or in the syntax of the row under way.
  [[noreturn]] void FailSyntax(csv_parser& parser) const {
    FailAt(line_ + 1, std::string("not CSV: ") + csv_strerror(csv_error(&parser)));
  }
  [[noreturn]] void FailAt(std::uint64_t line, const std::string& why) const {
    throw ConvertError(path_ + ": line " + std::to_string(line) + ": " + why);
  }

  void TakeRow() {
    if (fields_.size() != 4)
      Fail("expected 4 fields (first address, last address, AS number, organisation), found " +
           std::to_string(fields_.size()));
    const auto first = ParseAddressText(fields_[0]);
    const auto last = ParseAddressText(fields_[1]);
    if (!first) Fail("\"" + fields_[0] + "\" is no IPv4 or IPv6 address");
    if (!last) Fail("\"" + fields_[1] + "\" is no IPv4 or IPv6 address");
    if (first->second != last->second) Fail("the range mixes IPv4 and IPv6");
    if (first->first > last->first) Fail("the range ends before it starts");
    std::uint32_t number = 0;
    const std::string& numberText = fields_[2];
    const auto parsed =
        std::from_chars(numberText.data(), numberText.data() + numberText.size(), number);
    if (numberText.empty() || parsed.ec != std::errc() ||
        parsed.ptr != numberText.data() + numberText.size())
      Fail("\"" + numberText + "\" is no AS number (0 to 4294967295)");
    if (!IsValidUtf8(fields_[3])) Fail("the organisation is not UTF-8");
    // Ranges come in the order of their first address, each family by itself; one that starts
    // inside the one before overlaps it (where the more specific network answers).
    const Range* previous = nullptr;
    for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it) {
      if (it->ipv4 == first->second) {
        previous = &*it;
        break;
      }
    }
    if (previous != nullptr && first->first <= previous->first)
      Fail("the range starts before the range before it");
    if (previous != nullptr && first->first <= previous->last) ++overlaps_;
    ranges_.push_back({first->first, last->first, first->second, number, fields_[3]});
  }

  std::string path_;
  std::vector<Range>& ranges_;
  std::vector<std::string> fields_;
  std::uint64_t line_ = 0;
  std::uint64_t overlaps_ = 0;
};

std::array<std::uint8_t, 16> Bytes(Number value) {
  std::array<std::uint8_t, 16> bytes{};
  for (int i = 15; i >= 0; --i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xFF);
    value >>= 8;
  }
  return bytes;
}

// One aligned network (CIDR block) of the tree: its first address and prefix length in the tree,
// and its record.
struct Block {
  Number first = 0;
  int prefix = 0;
  std::uint32_t record = 0;
};

// [first, last] as the fewest aligned networks that cover it exactly.
void SplitRange(const Range& range, std::uint32_t record, std::vector<Block>& blocks) {
  const int width = range.ipv4 ? 32 : 128;
  const int offset = range.ipv4 ? kIpv4SubtreeBits : 0;
  Number first = range.first;
  for (;;) {
    // The largest block that starts at `first` (aligned) and ends at or before `last`.
    int bits = 0;
    while (bits < width) {
      if (bits + 1 == 128) {  // the whole address space
        if (first == 0 && range.last == ~Number{0}) ++bits;
        break;
      }
      const Number size = Number{1} << (bits + 1);
      if ((first & (size - 1)) != 0) break;
      if (range.last - first < size - 1) break;
      ++bits;
    }
    blocks.push_back({first, offset + (width - bits), record});
    const Number end = bits == 128 ? ~Number{0} : first + ((Number{1} << bits) - 1);
    if (end >= range.last) break;
    first = end + 1;
  }
}

}  // namespace

Summary Convert(const Options& options) {
  std::vector<Range> ranges;
  Summary summary;
  for (const std::string& path : options.csvPaths) {
    CsvRanges reader(path, ranges);
    reader.Read();
    summary.overlaps += reader.overlaps();
  }
  summary.ranges = ranges.size();

  // Each distinct AS number and organisation is one record; neighbouring ranges of the same
  // record become one range, so that they share larger networks.
  std::vector<mmdb::Value> records;
  std::map<std::pair<std::uint32_t, std::string>, std::uint32_t> recordIndex;
  std::vector<Block> blocks;
  for (std::size_t i = 0; i < ranges.size();) {
    Range merged = ranges[i];
    std::size_t next = i + 1;
    while (next < ranges.size() && ranges[next].ipv4 == merged.ipv4 &&
           ranges[next].first == merged.last + 1 && ranges[next].asNumber == merged.asNumber &&
           ranges[next].organization == merged.organization) {
      merged.last = ranges[next].last;
      ++next;
    }
    const auto [found, added] = recordIndex.try_emplace({merged.asNumber, merged.organization},
                                                        static_cast<std::uint32_t>(records.size()));
    if (added) {
      mmdb::Value::Map record{{"autonomous_system_number", merged.asNumber}};
      if (!merged.organization.empty())
        record.emplace_back("autonomous_system_organization", merged.organization);
      records.emplace_back(std::move(record));
    }
    SplitRange(merged, found->second, blocks);
    i = next;
  }
  // Wider networks first: where ranges overlap, the more specific network (the longer prefix)
  // answers, as in routing, whatever the order of the lines.
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const Block& a, const Block& b) { return a.prefix < b.prefix; });
  mmdb::Writer writer(6);
  writer.SetDatabaseType(kBuiltDatabaseType);
  writer.SetDescription(options.description);
  writer.SetBuildEpoch(options.buildEpoch);
  for (const Block& block : blocks)
    writer.Insert(Bytes(block.first), block.prefix, records[block.record]);
  summary.networks = blocks.size();
  // IPv4-mapped addresses (::ffff:a.b.c.d) answer as their IPv4 address.
  std::array<std::uint8_t, 16> mapped{};
  mapped[10] = mapped[11] = 0xFF;
  const std::array<std::uint8_t, 16> ipv4Subtree{};
  try {
    writer.Alias(mapped, kIpv4SubtreeBits, ipv4Subtree, kIpv4SubtreeBits);
  } catch (const std::invalid_argument&) {
    // No IPv4 ranges at all: nothing to alias.
  }
  summary.records = writer.recordCount();
  writer.Write(options.outPath);
  std::error_code error;
  summary.bytes = std::filesystem::file_size(options.outPath, error);
  return summary;
}

}  // namespace velmara::mkasn
