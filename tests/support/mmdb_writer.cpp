#include "tests/support/mmdb_writer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace velmara::test {
namespace {

// Data section type numbers.
enum Type : int {
  kUtf8 = 2,
  kDouble = 3,
  kUint16 = 5,
  kUint32 = 6,
  kMap = 7,
  kInt32 = 8,
  kUint64 = 9,
  kArray = 11,
  kBoolean = 14,
  kFloat = 15,
};

void PutControl(std::string& out, int type, std::size_t size) {
  int sizeBits;
  std::string extra;
  if (size < 29) {
    sizeBits = static_cast<int>(size);
  } else if (size < 29 + 256) {
    sizeBits = 29;
    extra.push_back(static_cast<char>(size - 29));
  } else if (size < 285 + 65536) {
    sizeBits = 30;
    std::size_t rest = size - 285;
    extra.push_back(static_cast<char>(rest >> 8));
    extra.push_back(static_cast<char>(rest));
  } else {
    sizeBits = 31;
    std::size_t rest = size - 65821;
    extra.push_back(static_cast<char>(rest >> 16));
    extra.push_back(static_cast<char>(rest >> 8));
    extra.push_back(static_cast<char>(rest));
  }
  if (type <= 7) {
    out.push_back(static_cast<char>((type << 5) | sizeBits));
  } else {
    out.push_back(static_cast<char>(sizeBits));
    out.push_back(static_cast<char>(type - 7));
  }
  out += extra;
}

void PutUnsigned(std::string& out, int type, std::uint64_t value) {
  std::string bytes;
  while (value != 0) {
    bytes.insert(bytes.begin(), static_cast<char>(value & 0xFF));
    value >>= 8;
  }
  PutControl(out, type, bytes.size());
  out += bytes;
}

void PutBigEndian(std::string& out, std::uint64_t bits, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(bits >> (8 * i)));
}

void Encode(std::string& out, const MmdbValue& value) {
  struct Visitor {
    std::string& out;
    void operator()(const std::string& text) {
      PutControl(out, kUtf8, text.size());
      out += text;
    }
    void operator()(double number) {
      PutControl(out, kDouble, 8);
      PutBigEndian(out, std::bit_cast<std::uint64_t>(number), 8);
    }
    void operator()(MmdbValue::Float number) {
      PutControl(out, kFloat, 4);
      PutBigEndian(out, std::bit_cast<std::uint32_t>(number.value), 4);
    }
    void operator()(MmdbValue::Uint16 number) { PutUnsigned(out, kUint16, number.value); }
    void operator()(std::uint32_t number) { PutUnsigned(out, kUint32, number); }
    void operator()(std::uint64_t number) { PutUnsigned(out, kUint64, number); }
    void operator()(std::int32_t number) {
      PutControl(out, kInt32, 4);
      PutBigEndian(out, static_cast<std::uint32_t>(number), 4);
    }
    void operator()(bool flag) { PutControl(out, kBoolean, flag ? 1 : 0); }
    void operator()(const std::shared_ptr<MmdbValue::Map>& map) {
      PutControl(out, kMap, map->size());
      for (const auto& [key, item] : *map) {
        (*this)(key);
        Encode(out, item);
      }
    }
    void operator()(const std::shared_ptr<MmdbValue::Array>& array) {
      PutControl(out, kArray, array->size());
      for (const auto& item : *array) Encode(out, item);
    }
  };
  std::visit(Visitor{out}, value.value);
}

// A map entry whose value is a uint16, as the metadata fields are.
void PutUint16Entry(std::string& out, const std::string& key, std::uint32_t number) {
  Encode(out, MmdbValue(key));
  PutUnsigned(out, kUint16, number);
}

}  // namespace

std::pair<std::uint32_t, int> ParseIpv4Network(const std::string& network) {
  unsigned a, b, c, d, len;
  char tail;
  if (std::sscanf(network.c_str(), "%u.%u.%u.%u/%u%c", &a, &b, &c, &d, &len, &tail) != 5 ||
      a > 255 || b > 255 || c > 255 || d > 255 || len > 32) {
    throw std::invalid_argument("not an IPv4 network: " + network);
  }
  return {(a << 24) | (b << 16) | (c << 8) | d, static_cast<int>(len)};
}

MmdbValue CityRecord(MmdbLayout layout, const MmdbCity& city) {
  MmdbValue::Map record;
  if (layout == MmdbLayout::kDbIp) {
    if (!city.country.empty()) record.emplace_back("country_code", city.country);
    record.emplace_back("state1", city.region);
    record.emplace_back("state2", "");
    record.emplace_back("city", city.city);
    record.emplace_back("postcode", city.postal);
    if (city.latitude) {
      record.emplace_back("latitude", MmdbValue::Float{static_cast<float>(*city.latitude)});
    }
    if (city.longitude) {
      record.emplace_back("longitude", MmdbValue::Float{static_cast<float>(*city.longitude)});
    }
    record.emplace_back("timezone", city.timezone);
    return MmdbValue(std::move(record));
  }
  auto names = [](const std::string& name) {
    return MmdbValue(MmdbValue::Map{{"de", name + "-de"}, {"en", name}});
  };
  if (!city.city.empty()) record.emplace_back("city", MmdbValue::Map{{"names", names(city.city)}});
  record.emplace_back("continent", MmdbValue::Map{{"code", "XX"}});
  if (!city.country.empty()) {
    record.emplace_back("country", MmdbValue::Map{{"iso_code", city.country},
                                                  {"names", names("Country " + city.country)}});
  }
  MmdbValue::Map location;
  location.emplace_back("accuracy_radius", std::uint32_t{100});
  if (city.latitude) location.emplace_back("latitude", *city.latitude);
  if (city.longitude) location.emplace_back("longitude", *city.longitude);
  if (city.metro) location.emplace_back("metro_code", MmdbValue::Uint16{*city.metro});
  location.emplace_back("time_zone", city.timezone);
  record.emplace_back("location", std::move(location));
  if (!city.postal.empty()) record.emplace_back("postal", MmdbValue::Map{{"code", city.postal}});
  if (!city.region.empty()) {
    record.emplace_back(
        "subdivisions",
        MmdbValue::Array{MmdbValue::Map{{"iso_code", "R1"}, {"names", names(city.region)}},
                         MmdbValue::Map{{"iso_code", "R2"}, {"names", names("Second")}}});
  }
  return MmdbValue(std::move(record));
}

MmdbWriter::MmdbWriter(MmdbLayout layout, int ip_version, int record_size, bool mapped)
    : layout_(layout),
      ipVersion_(ip_version),
      recordSize_(record_size),
      mapped_(mapped),
      databaseType_(layout == MmdbLayout::kDbIp ? "dbip-city-lite" : "GeoLite2-City"),
      nodes_(1) {
  if (ip_version != 4 && ip_version != 6) throw std::invalid_argument("ip_version is 4 or 6");
  if (record_size != 24 && record_size != 28 && record_size != 32) {
    throw std::invalid_argument("record_size is 24, 28 or 32");
  }
}

void MmdbWriter::Add(const std::string& network, const MmdbCity& city) {
  AddValue(network, CityRecord(layout_, city));
}

void MmdbWriter::AddValue(const std::string& network, const MmdbValue& record) {
  auto [address, prefix] = ParseIpv4Network(network);
  std::vector<int> bits;
  if (ipVersion_ == 6) {
    bits.assign(96, 0);
    if (mapped_) std::fill(bits.begin() + 80, bits.end(), 1);
  }
  for (int i = 0; i < prefix; ++i) bits.push_back((address >> (31 - i)) & 1);
  Insert(bits, record);
}

void MmdbWriter::AddV6(const std::array<std::uint8_t, 16>& address, int prefix,
                       const MmdbValue& record) {
  if (ipVersion_ != 6) throw std::invalid_argument("IPv6 networks need an IPv6 database");
  std::vector<int> bits;
  for (int i = 0; i < prefix; ++i)
    bits.push_back((address[static_cast<std::size_t>(i / 8)] >> (7 - i % 8)) & 1);
  Insert(bits, record);
}

void MmdbWriter::AddV6(const std::string& network, const MmdbCity& city) {
  if (ipVersion_ != 6) throw std::invalid_argument("IPv6 networks need an IPv6 database");
  Insert(ParseIpv6Network(network), CityRecord(layout_, city));
}

void MmdbWriter::AliasV6(const std::string& network) {
  if (ipVersion_ != 6) throw std::invalid_argument("IPv6 networks need an IPv6 database");
  std::uint32_t node = 0;
  for (int bit = 0; bit < 96; ++bit) {
    node = nodes_[node].child[0];
    if (node == kEmpty || (node & kDataFlag) != 0) {
      throw std::invalid_argument("no IPv4 networks under ::/96 to alias");
    }
  }
  InsertChild(ParseIpv6Network(network), node);
}

std::vector<int> ParseIpv6Network(const std::string& network) {
  const std::size_t slash = network.find('/');
  std::uint8_t address[16];
  if (slash == std::string::npos ||
      ::inet_pton(AF_INET6, network.substr(0, slash).c_str(), address) != 1) {
    throw std::invalid_argument("not an IPv6 network: " + network);
  }
  const int prefix = std::stoi(network.substr(slash + 1));
  if (prefix < 0 || prefix > 128) throw std::invalid_argument("bad prefix: " + network);
  std::vector<int> bits;
  for (int i = 0; i < prefix; ++i) bits.push_back((address[i / 8] >> (7 - i % 8)) & 1);
  return bits;
}

std::uint32_t MmdbWriter::DataIndex(const MmdbValue& record) {
  std::string bytes;
  Encode(bytes, record);
  auto [it, added] = dataIndex_.emplace(bytes, static_cast<std::uint32_t>(data_.size()));
  if (added) data_.push_back(bytes);
  return it->second;
}

void MmdbWriter::Insert(const std::vector<int>& bits, const MmdbValue& record) {
  InsertChild(bits, kDataFlag | DataIndex(record));
}

void MmdbWriter::InsertChild(const std::vector<int>& bits, std::uint32_t leaf) {
  if (bits.empty()) {
    nodes_[0].child[0] = nodes_[0].child[1] = leaf;
    return;
  }
  std::uint32_t node = 0;
  for (std::size_t i = 0; i + 1 < bits.size(); ++i) {
    std::uint32_t next = nodes_[node].child[bits[i]];
    if (next == kEmpty || (next & kDataFlag) != 0) {
      // A shorter network (or nothing) covered this branch: split it one level down.
      Node split;
      split.child[0] = split.child[1] = next;
      nodes_.push_back(split);
      next = static_cast<std::uint32_t>(nodes_.size() - 1);
      nodes_[node].child[bits[i]] = next;
    }
    node = next;
  }
  nodes_[node].child[bits.back()] = leaf;
}

std::string MmdbWriter::Bytes() const {
  const auto nodeCount = static_cast<std::uint32_t>(nodes_.size());
  std::string data;
  std::vector<std::uint32_t> offsets;
  for (const auto& record : data_) {
    offsets.push_back(static_cast<std::uint32_t>(data.size()));
    data += record;
  }
  auto recordValue = [&](std::uint32_t child) -> std::uint64_t {
    if (child == kEmpty) return nodeCount;
    if (child & kDataFlag) return std::uint64_t{nodeCount} + 16 + offsets[child & ~kDataFlag];
    return child;
  };
  const std::uint64_t limit = std::uint64_t{1} << recordSize_;
  std::string out;
  for (const auto& node : nodes_) {
    std::uint64_t left = recordValue(node.child[0]);
    std::uint64_t right = recordValue(node.child[1]);
    if (left >= limit || right >= limit) throw std::runtime_error("record size too small");
    if (recordSize_ == 24) {
      PutBigEndian(out, left, 3);
      PutBigEndian(out, right, 3);
    } else if (recordSize_ == 28) {
      PutBigEndian(out, left & 0xFFFFFF, 3);
      out.push_back(static_cast<char>(((left >> 24) << 4) | (right >> 24)));
      PutBigEndian(out, right & 0xFFFFFF, 3);
    } else {
      PutBigEndian(out, left, 4);
      PutBigEndian(out, right, 4);
    }
  }
  out.append(16, '\0');
  out += data;

  out += std::string("\xAB\xCD\xEFMaxMind.com");
  PutControl(out, kMap, 9);
  PutUint16Entry(out, "binary_format_major_version", 2);
  PutUint16Entry(out, "binary_format_minor_version", 0);
  Encode(out, MmdbValue("build_epoch"));
  PutUnsigned(out, kUint64, buildEpoch_);
  Encode(out, MmdbValue("database_type"));
  Encode(out, MmdbValue(databaseType_));
  Encode(out, MmdbValue("description"));
  Encode(out, MmdbValue(MmdbValue::Map{{"en", "Velmara test database"}}));
  PutUint16Entry(out, "ip_version", static_cast<std::uint32_t>(ipVersion_));
  Encode(out, MmdbValue("languages"));
  Encode(out, MmdbValue(MmdbValue::Array{"en"}));
  Encode(out, MmdbValue("node_count"));
  PutUnsigned(out, kUint32, nodeCount);
  PutUint16Entry(out, "record_size", static_cast<std::uint32_t>(recordSize_));
  return out;
}

void MmdbWriter::Write(const std::string& path) const {
  std::string bytes = Bytes();
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace velmara::test
