// The IPv6 city edition as the converter's tests read it, without the database reader: the
// structure block in the file's last seven bytes, the tree of 6-byte nodes walked over the 128
// address bits from the top one, and the record that ends the walk. It is a second reading of
// the format, so that a converter and a reader that agree on a mistake do not hide it.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "geoip/city_database.h"
#include "geoip/format.h"

namespace velmara::test {

class Ipv6CityFile {
 public:
  explicit Ipv6CityFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(file), {});
    if (bytes_.size() < kStructureBlockLength) {
      ADD_FAILURE() << path << " is too short";
      return;
    }
    const auto* block = Data() + bytes_.size() - kStructureBlockLength;
    EXPECT_TRUE(block[0] == kStructureMarker && block[1] == kStructureMarker &&
                block[2] == kStructureMarker)
        << path;
    edition_ = block[3];
    segments_ = ReadLittleEndian(block + 4, kSegmentCountWidth);
  }

  std::uint8_t edition() const { return edition_; }
  std::uint32_t segments() const { return segments_; }

  // The record for an address given as 16 bytes; nothing when the tree has none.
  std::optional<CityRecord> Find(const unsigned char* address) const {
    std::uint32_t node = 0;
    for (int bit = 0; bit < 128; ++bit) {
      if (node >= segments_ || std::size_t{node + 1} * 6 > bytes_.size()) {
        ADD_FAILURE() << "the walk left the tree at node " << node;
        return std::nullopt;
      }
      const int one = (address[bit / 8] >> (7 - bit % 8)) & 1;
      const std::uint32_t pointer = ReadLittleEndian(Data() + std::size_t{node} * 6 + 3 * one, 3);
      if (pointer == segments_) return std::nullopt;
      if (pointer > segments_) {
        const std::size_t offset = std::size_t{pointer} + std::size_t{5} * segments_;
        if (offset >= bytes_.size()) {
          ADD_FAILURE() << "a record offset beyond the file: " << offset;
          return std::nullopt;
        }
        const std::size_t window = std::min(kRecordWindow, bytes_.size() - offset);
        CityRecord city;
        if (!DecodeCityRecord(Data() + offset, window, edition_, city)) {
          ADD_FAILURE() << "a record that does not decode at " << offset;
          return std::nullopt;
        }
        return city;
      }
      node = pointer;
    }
    ADD_FAILURE() << "the walk used all 128 bits";
    return std::nullopt;
  }

  std::optional<CityRecord> Find(const std::string& text) const {
    unsigned char address[16];
    if (::inet_pton(AF_INET6, text.c_str(), address) != 1) {
      ADD_FAILURE() << "not an IPv6 address: " << text;
      return std::nullopt;
    }
    return Find(address);
  }

 private:
  const unsigned char* Data() const {
    return reinterpret_cast<const unsigned char*>(bytes_.data());
  }

  std::string bytes_;
  std::uint8_t edition_ = 0;
  std::uint32_t segments_ = 0;
};

}  // namespace velmara::test
