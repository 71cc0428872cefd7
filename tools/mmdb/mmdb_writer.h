// Writes MaxMind DB (MMDB) files: a search tree of networks over IPv4 or IPv6 addresses, a data
// section holding each distinct record once, and the metadata libmaxminddb reads. The build
// makes the network data file (asn.mmdb) with it, and the tests their fixture databases.
//
//   velmara::mmdb::Writer writer(6);
//   writer.SetDatabaseType("Velmara-ASN");
//   writer.Insert(address, 24 + 96, Value(Value::Map{{"autonomous_system_number", 15169u}}));
//   writer.Write(path);
//
// Later networks overwrite earlier ones where they overlap. It never writes a file in part: the
// file is written whole through the atomic writer, or not at all.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace velmara::mmdb {

// One value of the data section.
struct Value {
  struct Float {
    float value;
  };
  struct Uint16 {
    std::uint16_t value;
  };
  using Map = std::vector<std::pair<std::string, Value>>;  // keeps the order given
  using Array = std::vector<Value>;
  std::variant<std::string, double, Float, Uint16, std::uint32_t, std::uint64_t, std::int32_t, bool,
               std::shared_ptr<Map>, std::shared_ptr<Array>>
      value;

  Value() : value(std::string()) {}
  Value(std::string text) : value(std::move(text)) {}  // NOLINT: values read as literals
  Value(const char* text) : value(std::string(text)) {}
  Value(double number) : value(number) {}
  Value(Float number) : value(number) {}
  Value(Uint16 number) : value(number) {}
  Value(std::uint32_t number) : value(number) {}
  Value(std::uint64_t number) : value(number) {}
  Value(std::int32_t number) : value(number) {}
  Value(bool flag) : value(flag) {}
  Value(Map map) : value(std::make_shared<Map>(std::move(map))) {}
  Value(Array array) : value(std::make_shared<Array>(std::move(array))) {}
};

class Writer {
 public:
  // ip_version 4 writes a 32-bit tree, 6 a 128-bit one. record_size is 24, 28 or 32 bits, or 0
  // for the smallest that holds the tree and the data. Raises std::invalid_argument otherwise.
  explicit Writer(int ipVersion, int recordSize = 0);

  // The network of the first `prefix` bits of `address` (4 bytes in an IPv4 tree, 16 in an IPv6
  // one, network order) holds `record`. Raises std::invalid_argument on a wrong size or prefix.
  void Insert(std::span<const std::uint8_t> address, int prefix, const Value& record);
  // The network (`address`, `prefix`) shares the subtree of the network (`target`,
  // `targetPrefix`), which must already hold networks below it: ::ffff:0:0/96 pointed at ::/96
  // answers IPv4-mapped addresses as IPv4 ones. Raises std::invalid_argument when it does not.
  void Alias(std::span<const std::uint8_t> address, int prefix,
             std::span<const std::uint8_t> target, int targetPrefix);

  // The metadata: "database_type", "description" (in English) and "build_epoch" (seconds since
  // 1970).
  void SetDatabaseType(std::string type) { databaseType_ = std::move(type); }
  void SetDescription(std::string text) { description_ = std::move(text); }
  void SetBuildEpoch(std::uint64_t epoch) { buildEpoch_ = epoch; }

  // The whole file as bytes. Raises std::length_error when the tree and the data do not fit the
  // record size.
  std::string Bytes() const;
  // The file written to `path`, whole or not at all (velmara::FileError naming the path).
  void Write(const std::string& path) const;

  // Search tree nodes and distinct records the file will hold.
  std::uint32_t nodeCount() const { return static_cast<std::uint32_t>(nodes_.size()); }
  std::size_t recordCount() const { return data_.size(); }
  int ipVersion() const { return ipVersion_; }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  static constexpr std::uint32_t kDataFlag = 0x80000000u;
  struct Node {
    std::uint32_t child[2] = {kEmpty, kEmpty};  // node number, kEmpty, or kDataFlag | data index
  };
  void CheckNetwork(std::span<const std::uint8_t> address, int prefix) const;
  void InsertChild(std::span<const std::uint8_t> address, int prefix, std::uint32_t child);
  std::uint32_t DataIndex(const Value& record);
  int RecordSizeFor(std::uint64_t largest) const;

  int ipVersion_;
  int recordSize_;
  std::string databaseType_ = "Velmara";
  std::string description_ = "Velmara";
  std::uint64_t buildEpoch_ = 0;
  std::vector<Node> nodes_;
  std::vector<std::string> data_;  // encoded records, in first-use order
  std::map<std::string, std::uint32_t, std::less<>> dataIndex_;
};

}  // namespace velmara::mmdb
