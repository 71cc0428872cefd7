/*
 * Builds a MaxMind DB file in memory. Networks go into a binary tree whose child slots hold a node
 * number, an empty mark, or a flagged index into a list of encoded records that keeps each
 * distinct encoding once. Insert and Alias both end in InsertChild, which splits leaves along the
 * path so that shorter networks keep covering what a longer one leaves. Bytes lays out the data
 * first to learn each record's offset, picks the record size, then writes the tree, the separator,
 * the data and the metadata map.
 */
#include "tools/mmdb/mmdb_writer.h"

#include <bit>
#include <stdexcept>

#include "common/atomic_file.h"

namespace velmara::mmdb {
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

// The 16 bytes between the search tree and the data section.
constexpr std::uint64_t kSeparatorSize = 16;

// Sizes below 29 sit in the low five bits; 29, 30 or 31 announce one, two or three following bytes
// holding the size less 29, 285 or 65821, so 40 gives 29 and the byte 11, and 300 gives 30 and the
// bytes 0 and 15. Types above 7 put zero in the top three bits and type minus 7 in a second byte,
// which comes before the size bytes.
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

// Big-endian without leading zero bytes: zero takes no bytes at all and 256 takes two, 1 and 0;
// the control byte carries that length.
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

// Map entries keep their given order, so equal pairs in another order encode to other bytes and
// DataIndex stores them as another record.
void Encode(std::string& out, const Value& value) {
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
    void operator()(Value::Float number) {
      PutControl(out, kFloat, 4);
      PutBigEndian(out, std::bit_cast<std::uint32_t>(number.value), 4);
    }
    void operator()(Value::Uint16 number) { PutUnsigned(out, kUint16, number.value); }
    void operator()(std::uint32_t number) { PutUnsigned(out, kUint32, number); }
    void operator()(std::uint64_t number) { PutUnsigned(out, kUint64, number); }
    void operator()(std::int32_t number) {
      PutControl(out, kInt32, 4);
      PutBigEndian(out, static_cast<std::uint32_t>(number), 4);
    }
    void operator()(bool flag) { PutControl(out, kBoolean, flag ? 1 : 0); }
    void operator()(const std::shared_ptr<Value::Map>& map) {
      PutControl(out, kMap, map->size());
      for (const auto& [key, item] : *map) {
        (*this)(key);
        Encode(out, item);
      }
    }
    void operator()(const std::shared_ptr<Value::Array>& array) {
      PutControl(out, kArray, array->size());
      for (const auto& item : *array) Encode(out, item);
    }
  };
  std::visit(Visitor{out}, value.value);
}

// A map entry whose value is a uint16, as the metadata fields are.
void PutUint16Entry(std::string& out, const std::string& key, std::uint32_t number) {
  Encode(out, Value(key));
  PutUnsigned(out, kUint16, number);
}

// Bit 0 is the top bit of the first byte: for a first byte 0xC0, bits 0 and 1 are 1 and bit 2 is
// 0.
int BitAt(std::span<const std::uint8_t> address, int bit) {
  return (address[static_cast<std::size_t>(bit / 8)] >> (7 - bit % 8)) & 1;
}

}  // namespace

// The root exists from the start, so an empty tree is one node with both children empty.
Writer::Writer(int ipVersion, int recordSize)
    : ipVersion_(ipVersion), recordSize_(recordSize), nodes_(1) {
  if (ipVersion != 4 && ipVersion != 6) throw std::invalid_argument("ip_version is 4 or 6");
  if (recordSize != 0 && recordSize != 24 && recordSize != 28 && recordSize != 32) {
    throw std::invalid_argument("record_size is 24, 28 or 32");
  }
}

void Writer::CheckNetwork(std::span<const std::uint8_t> address, int prefix) const {
  const std::size_t size = ipVersion_ == 4 ? 4 : 16;
  if (address.size() != size) {
    throw std::invalid_argument("an IPv" + std::to_string(ipVersion_) +
                                " tree takes addresses of " + std::to_string(size) + " bytes");
  }
  if (prefix < 0 || prefix > static_cast<int>(size * 8)) {
    throw std::invalid_argument("prefix length " + std::to_string(prefix) + " is out of range");
  }
}

void Writer::Insert(std::span<const std::uint8_t> address, int prefix, const Value& record) {
  CheckNetwork(address, prefix);
  InsertChild(address, prefix, kDataFlag | DataIndex(record));
}

void Writer::Alias(std::span<const std::uint8_t> address, int prefix,
                   std::span<const std::uint8_t> target, int targetPrefix) {
  CheckNetwork(address, prefix);
  CheckNetwork(target, targetPrefix);
  // Follows the target's bits through interior nodes only; a leaf or an empty child on the way
  // means there is no subtree to share.
  std::uint32_t node = 0;
  for (int bit = 0; bit < targetPrefix; ++bit) {
    node = nodes_[node].child[BitAt(target, bit)];
    if (node == kEmpty || (node & kDataFlag) != 0) {
      throw std::invalid_argument("no networks below the network to alias");
    }
  }
  // The alias gets the target's node number, not a copy, so both networks reach the same nodes and
  // later inserts below either one change both.
  InsertChild(address, prefix, node);
}

// Equal encodings share an index; a new encoding gets the next index in data_, so indices follow
// first use.
std::uint32_t Writer::DataIndex(const Value& record) {
  std::string bytes;
  Encode(bytes, record);
  if (const auto found = dataIndex_.find(bytes); found != dataIndex_.end()) return found->second;
  const auto index = static_cast<std::uint32_t>(data_.size());
  dataIndex_.emplace(bytes, index);
  data_.push_back(std::move(bytes));
  return index;
}

void Writer::InsertChild(std::span<const std::uint8_t> address, int prefix, std::uint32_t leaf) {
  // A zero prefix covers every address: both root children become the leaf.
  if (prefix == 0) {
    nodes_[0].child[0] = nodes_[0].child[1] = leaf;
    return;
  }
  std::uint32_t node = 0;
  for (int bit = 0; bit + 1 < prefix; ++bit) {
    const int side = BitAt(address, bit);
    std::uint32_t next = nodes_[node].child[side];
    if (next == kEmpty || (next & kDataFlag) != 0) {
      // A shorter network (or nothing) covered this branch: split it one level down.
      Node split;
      // The new node passes the old leaf, or emptiness, to both sides, so the half off the path
      // keeps it. Inserting a /24 inside an earlier /16 splits nodes at bits 16 to 22, and each
      // branch leaving the path still answers with the /16's record.
      split.child[0] = split.child[1] = next;
      nodes_.push_back(split);
      next = static_cast<std::uint32_t>(nodes_.size() - 1);
      nodes_[node].child[side] = next;
    }
    node = next;
  }
  // The last bit picks the child that takes the leaf, replacing whatever it held, so the later
  // network wins where they overlap.
  nodes_[node].child[BitAt(address, prefix - 1)] = leaf;
}

// A fixed size is returned as set; otherwise the smallest of 24, 28 and 32 whose range exceeds
// `largest`.
int Writer::RecordSizeFor(std::uint64_t largest) const {
  if (recordSize_ != 0) return recordSize_;
  for (const int size : {24, 28, 32}) {
    if (largest < (std::uint64_t{1} << size)) return size;
  }
  return 32;
}

std::string Writer::Bytes() const {
  const auto nodeCount = static_cast<std::uint32_t>(nodes_.size());
  std::string data;
  std::vector<std::uint32_t> offsets;
  offsets.reserve(data_.size());
  // The data is joined first because tree records need each record's byte offset in it.
  for (const auto& record : data_) {
    offsets.push_back(static_cast<std::uint32_t>(data.size()));
    data += record;
  }
  // The largest record value: a pointer past the tree into the data section's last record.
  const std::uint64_t largest =
      std::uint64_t{nodeCount} + kSeparatorSize + (offsets.empty() ? 0 : offsets.back());
  // For example 20,000 nodes and a last record at offset 5,000,000 give 5,020,016, below 2^24, so
  // 24-bit records.
  const int recordSize = RecordSizeFor(largest);
  if (largest >= (std::uint64_t{1} << recordSize)) {
    throw std::length_error("the search tree and the data do not fit records of " +
                            std::to_string(recordSize) + " bits");
  }
  // Empty children point at the node count, which readers take as no data; data children point
  // past the tree and the separator to their record's offset; interior children are node numbers.
  auto recordValue = [&](std::uint32_t child) -> std::uint64_t {
    if (child == kEmpty) return nodeCount;
    if (child & kDataFlag)
      return std::uint64_t{nodeCount} + kSeparatorSize + offsets[child & ~kDataFlag];
    return child;
  };
  std::string out;
  out.reserve(std::size_t{nodeCount} * static_cast<std::size_t>(recordSize) / 4 + data.size() +
              512);
  for (const auto& node : nodes_) {
    const std::uint64_t left = recordValue(node.child[0]);
    const std::uint64_t right = recordValue(node.child[1]);
    if (recordSize == 24) {
      PutBigEndian(out, left, 3);
      PutBigEndian(out, right, 3);
    } else if (recordSize == 28) {
      // 28-bit nodes take 7 bytes: the left record's low 24 bits, one byte with the top 4 bits of
      // the left in its high half and of the right in its low half, then the right's low 24 bits.
      PutBigEndian(out, left & 0xFFFFFF, 3);
      out.push_back(static_cast<char>(((left >> 24) << 4) | (right >> 24)));
      PutBigEndian(out, right & 0xFFFFFF, 3);
    } else {
      PutBigEndian(out, left, 4);
      PutBigEndian(out, right, 4);
    }
  }
  out.append(kSeparatorSize, '\0');
  out += data;

  // The marker readers look for to find where the metadata map begins.
  out += std::string("\xAB\xCD\xEFMaxMind.com");
  // The count of nine must match the entries written below.
  PutControl(out, kMap, 9);
  PutUint16Entry(out, "binary_format_major_version", 2);
  PutUint16Entry(out, "binary_format_minor_version", 0);
  Encode(out, Value("build_epoch"));
  PutUnsigned(out, kUint64, buildEpoch_);
  Encode(out, Value("database_type"));
  Encode(out, Value(databaseType_));
  Encode(out, Value("description"));
  Encode(out, Value(Value::Map{{"en", description_}}));
  PutUint16Entry(out, "ip_version", static_cast<std::uint32_t>(ipVersion_));
  Encode(out, Value("languages"));
  Encode(out, Value(Value::Array{"en"}));
  Encode(out, Value("node_count"));
  PutUnsigned(out, kUint32, nodeCount);
  PutUint16Entry(out, "record_size", static_cast<std::uint32_t>(recordSize));
  return out;
}

void Writer::Write(const std::string& path) const {
  // Bytes runs before the AtomicFile exists, so a length_error leaves `path` as it was.
  const std::string bytes = Bytes();
  AtomicFile file(path);
  file.Write(bytes);
  file.Commit();
}

}  // namespace velmara::mmdb
