#include "tools/mkdb/city_db_converter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <maxminddb.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/atomic_file.h"
#include "common/exception.h"
#include "common/file_names.h"
#include "geoip/country_table.h"
#include "geoip/format.h"

namespace velmara::mkdb {
namespace {

constexpr std::uint8_t kUnitedStates = 225;
// Addresses covered, counted exactly over the 128 bits of IPv6.
__extension__ typedef unsigned __int128 Count;
// An output child not built yet (IPv6 trees may share subtrees).
constexpr std::uint32_t kUnbuilt = 0xFFFFFFFEu;
// Child values while the tree is built: a node number, a record, or nothing.
constexpr std::uint32_t kNothing = 0xFFFFFFFFu;
constexpr std::uint32_t kRecordFlag = 0x80000000u;

ConvertError Error(const std::string& message) { return ConvertError(message); }

std::string SystemText(int error) { return std::strerror(error); }

// Country code -> index into the country table.
std::unordered_map<std::string, std::uint8_t> CountryIndexes() {
  std::unordered_map<std::string, std::uint8_t> indexes;
  for (std::size_t k = 0; k < kCountryCount; ++k) {
    indexes.emplace(std::string(kCountryCodes[k]), static_cast<std::uint8_t>(k));
  }
  return indexes;
}

// Cuts `text` to at most `size` bytes without splitting a UTF-8 sequence.
void CutUtf8(std::string& text, std::size_t size) {
  if (text.size() <= size) return;
  std::size_t end = size;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

// Drops a trailing qualifier in parentheses ("Madrid (Fuencarral - El Pardo)" -> "Madrid").
void DropQualifier(std::string& text) {
  if (text.empty() || text.back() != ')') return;
  std::size_t open = text.rfind(" (");
  if (open != std::string::npos && open > 0) text.resize(open);
}

// Shortens the texts of a record until they fit `budget` bytes. Postal codes are shown nowhere,
// so they go first; then the qualifiers in parentheses the city and the region may carry; then
// the longer of region and city gives way, so that a short one stays whole.
void FitTexts(std::string& region, std::string& city, std::string& postal, std::size_t budget) {
  auto total = [&] { return region.size() + city.size() + postal.size(); };
  CutUtf8(postal, budget - std::min(budget, region.size() + city.size()));
  if (total() > budget) DropQualifier(city);
  if (total() > budget) DropQualifier(region);
  if (total() <= budget) return;
  const std::size_t room = budget - postal.size(), half = room / 2;
  if (region.size() <= half) {
    CutUtf8(city, room - region.size());
  } else if (city.size() <= half) {
    CutUtf8(region, room - city.size());
  } else {
    CutUtf8(region, half);
    CutUtf8(city, room - region.size());
  }
}

// A coordinate as the record stores it: ten-thousandths of a degree, 180 degrees added. One
// that is missing counts as 0; one that is no place on the globe has no stored value.
std::optional<std::uint32_t> CoordinateValue(std::optional<double> degrees, double bound) {
  const double value = degrees.value_or(0);
  if (!std::isfinite(value) || std::fabs(value) > bound) return std::nullopt;
  return static_cast<std::uint32_t>(std::llround(value * 10000) + 1800000);
}

// "1.2.3.0/24" or "2001:db8::/32": the network the first `depth` bits of `path` name, the
// address counted in `bits` bits.
std::string NetworkText(Count path, int bits, int depth) {
  char text[INET6_ADDRSTRLEN] = "";
  if (bits == 32) {
    in_addr address{htonl(static_cast<std::uint32_t>(path))};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
  } else {
    in6_addr address{};
    for (int i = 0; i < 16; ++i)
      address.s6_addr[i] = static_cast<std::uint8_t>(path >> (8 * (15 - i)));
    ::inet_ntop(AF_INET6, &address, text, sizeof text);
  }
  return std::string(text) + "/" + std::to_string(depth);
}

void PutValue3(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>((value >> 16) & 0xFF));
}

// The fields of one source record that the city database keeps.
struct SourceFields {
  std::string country, region, city, postal;
  std::optional<double> latitude, longitude;
  std::optional<std::uint64_t> metro;
};

class Converter {
 public:
  Converter(const Options& options, StagedFiles* staged)
      : options_(options), staged_(staged), countries_(CountryIndexes()) {}
  ~Converter() {
    if (open_) MMDB_close(&mmdb_);
  }

  Summary Run();

 private:
  // What the messages call the source: its name for the user, else its path.
  const std::string& Source() const {
    return options_.sourceName.empty() ? options_.mmdbPath : options_.sourceName;
  }
  // The stored value of a record's coordinate; raises naming the network when it is no place on
  // the globe (a latitude beyond ±90, a longitude beyond ±180, or no number at all).
  std::uint32_t StoredCoordinate(std::optional<double> degrees, double bound, const char* which);

  // One distinct record: the bytes the city database stores, split around the coordinates.
  struct Record {
    std::string place;  // country index, region, city and postal code with their zero bytes
    std::string tail;   // metro and area value (US only)
    std::uint32_t latitude = 0, longitude = 0;
    Count addresses = 0;
    std::uint32_t placeId = 0;
  };
  struct Cached {
    std::uint32_t record;
    int unknownCountry;  // index into unknownCodes_, or -1
  };

  void Open();
  std::uint32_t PathEnd(bool mapped, MMDB_entry_s* entry, int* type);
  std::uint32_t StartNode(MMDB_entry_s* wholeSpace, int* startType);
  std::uint32_t BuildSubtree(std::uint32_t node, int depth, bool count);
  std::uint32_t Resolve(std::uint64_t record, int type, MMDB_entry_s entry, int depth, bool count);
  std::uint32_t BuildTree(bool count);
  Cached RecordOf(MMDB_entry_s entry);
  SourceFields Decode(MMDB_entry_s entry);
  std::uint32_t MakeRecord(const SourceFields& fields, int* unknownCountry);
  std::uint32_t Layout();
  std::string FileBytes() const;
  static std::size_t RecordSize(const Record& record) {
    return record.place.size() + 6 + record.tail.size();
  }
  void WriteOutputs(const std::string& bytes, Summary& summary);
  // The records do not fit the pointers: one coordinate per place, the tree built again; the
  // last record's offset then.
  std::uint32_t KeepOneCoordinatePerPlace();
  // Summary::coordinatesPerPlace, from the records as the source gave them.
  void CountCoordinatesPerPlace(Summary& summary) const;
  std::string ArchiveBytes(const std::string& bytes);
  Count Covered(int depth) const;
  // Reports `part` (0 to 1) of the stretch [from, to] of the whole work.
  void Progress(int from, int to, double part);
  std::uint64_t Reported(Count count) const;

  const Options& options_;
  StagedFiles* staged_;
  std::unordered_map<std::string, std::uint8_t> countries_;
  MMDB_s mmdb_{};
  bool open_ = false;

  std::unordered_map<std::uint64_t, Cached> byOffset_;  // data section offset -> record
  std::unordered_map<std::string, std::uint32_t> recordIds_;
  std::vector<Record> records_;
  std::unordered_map<std::string, std::uint32_t> placeIds_;
  std::vector<std::string> unknownCodes_;
  std::vector<Count> unknownAddresses_;
  std::uint32_t shortened_ = 0;
  Count addresses_ = 0;
  int bits_ = 32;   // address bits of the tree being built
  Count path_ = 0;  // the address bits of the branch being walked (the rest are 0)
  int depth_ = 0;   // and how many of them there are, at a record
  // IPv6: source node -> the child value built for it (kUnbuilt until then). The aliases of an
  // IPv6 database (6to4 and Teredo onto the IPv4 networks) point several branches at one
  // subtree; it is built once and shared in the output too.
  std::vector<std::uint32_t> built_;
  int lastPercent_ = -1;
  int walkFrom_ = 0, walkTo_ = 0;  // the progress stretch of the current walk

  // Record -> the record written for it: its place's chosen coordinate, once remapActive_.
  std::vector<std::uint32_t> remap_;
  bool remapActive_ = false;
  bool mapped_ = false;
  std::uint64_t visits_ = 0;            // search nodes read in this walk
  std::vector<std::uint32_t> offsets_;  // record -> offset behind the tree; 0: not written
  std::uint64_t areaSize_ = 0;
  // Tree nodes in post-order (root last); children are node numbers in the same order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> nodes_;
};

void Converter::Open() {
  // Only a regular file is read: a named pipe would block the open (O_NONBLOCK prevents that
  // here) and a device would be read for ever.
  const std::string& path = options_.mmdbPath;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    throw Error("Cannot read the MMDB database \"" + Source() + "\": " + SystemText(errno));
  }
  struct stat info {};
  const bool statted = ::fstat(fd, &info) == 0;
  const int statError = errno;
  ::close(fd);
  if (!statted) {
    throw Error("Cannot read the MMDB database \"" + Source() + "\": " + SystemText(statError));
  }
  if (!S_ISREG(info.st_mode)) {
    throw Error("Cannot read the MMDB database \"" + Source() + "\": not a regular file");
  }
  int status = MMDB_open(options_.mmdbPath.c_str(), MMDB_MODE_MMAP, &mmdb_);
  if (status != MMDB_SUCCESS) {
    std::string reason = MMDB_strerror(status);
    if (status == MMDB_IO_ERROR) reason += ": " + SystemText(errno);
    throw Error("Cannot read the MMDB database \"" + Source() + "\": " + reason);
  }
  open_ = true;
  if (mmdb_.metadata.ip_version != 4 && mmdb_.metadata.ip_version != 6) {
    throw Error("\"" + Source() + "\" is neither an IPv4 nor an IPv6 database");
  }
  if (options_.ipv6 && mmdb_.metadata.ip_version != 6) {
    throw Error("\"" + Source() + "\" is an IPv4 database: it holds no IPv6 networks");
  }
  bits_ = options_.ipv6 ? 128 : 32;
}

// The node at the end of ::/96 (or, `mapped`, of the IPv4-mapped ::ffff:0:0/96) in an IPv6
// database. When the path ends early in data or nothing, *type says which and *entry holds the
// data; else *type is a search node.
std::uint32_t Converter::PathEnd(bool mapped, MMDB_entry_s* entry, int* type) {
  *type = MMDB_RECORD_TYPE_SEARCH_NODE;
  std::uint32_t node = 0;
  for (int bit = 0; bit < 96; ++bit) {
    MMDB_search_node_s search{};
    if (MMDB_read_node(&mmdb_, node, &search) != MMDB_SUCCESS) {
      throw Error("The search tree of \"" + Source() + "\" is damaged");
    }
    const bool one = mapped && bit >= 80;
    const auto childType = one ? search.right_record_type : search.left_record_type;
    if (childType != MMDB_RECORD_TYPE_SEARCH_NODE) {
      *type = childType;
      *entry = one ? search.right_record_entry : search.left_record_entry;
      return 0;
    }
    node = static_cast<std::uint32_t>(one ? search.right_record : search.left_record);
  }
  return node;
}

// The node where IPv4 addresses begin: the root of an IPv4 database; in an IPv6 one the end of
// ::/96, where libmaxminddb looks IPv4 addresses up, or of the IPv4-mapped ::ffff:0:0/96, where
// some databases keep them instead. When the path ends early in data or nothing, that covers
// every IPv4 address.
std::uint32_t Converter::StartNode(MMDB_entry_s* wholeSpace, int* startType) {
  *startType = MMDB_RECORD_TYPE_SEARCH_NODE;
  if (mmdb_.metadata.ip_version == 4 || options_.ipv6) return 0;
  return PathEnd(mapped_, wholeSpace, startType);
}

// Reads a value at `path` from the entry; nullopt when the record has nothing there.
template <typename... Path>
std::optional<MMDB_entry_data_s> ValueAt(MMDB_entry_s& entry, const std::string& file,
                                         Path... path) {
  MMDB_entry_data_s data{};
  int status = MMDB_get_value(&entry, &data, path..., static_cast<const char*>(nullptr));
  if (status == MMDB_LOOKUP_PATH_DOES_NOT_MATCH_DATA_ERROR ||
      status == MMDB_INVALID_LOOKUP_PATH_ERROR) {
    return std::nullopt;
  }
  if (status != MMDB_SUCCESS) {
    throw Error("A record of \"" + file + "\" is damaged: " + MMDB_strerror(status));
  }
  if (!data.has_data) return std::nullopt;
  return data;
}

std::string TextOf(const std::optional<MMDB_entry_data_s>& data) {
  if (!data || data->type != MMDB_DATA_TYPE_UTF8_STRING) return {};
  return std::string(data->utf8_string, data->data_size);
}

std::optional<double> NumberOf(const std::optional<MMDB_entry_data_s>& data) {
  if (!data) return std::nullopt;
  switch (data->type) {
    case MMDB_DATA_TYPE_DOUBLE: return data->double_value;
    case MMDB_DATA_TYPE_FLOAT: return data->float_value;
    case MMDB_DATA_TYPE_UINT16: return data->uint16;
    case MMDB_DATA_TYPE_UINT32: return data->uint32;
    case MMDB_DATA_TYPE_INT32: return data->int32;
    case MMDB_DATA_TYPE_UINT64: return static_cast<double>(data->uint64);
    default: return std::nullopt;
  }
}

std::optional<std::uint64_t> UnsignedOf(const std::optional<MMDB_entry_data_s>& data) {
  if (!data) return std::nullopt;
  switch (data->type) {
    case MMDB_DATA_TYPE_UINT16: return data->uint16;
    case MMDB_DATA_TYPE_UINT32: return data->uint32;
    case MMDB_DATA_TYPE_UINT64: return data->uint64;
    case MMDB_DATA_TYPE_INT32:
      if (data->int32 >= 0) return static_cast<std::uint64_t>(data->int32);
      return std::nullopt;
    default: return std::nullopt;
  }
}

SourceFields Converter::Decode(MMDB_entry_s entry) {
  const std::string& file = Source();
  SourceFields fields;
  auto country = ValueAt(entry, file, "country_code");
  auto flatCity = ValueAt(entry, file, "city");
  bool dbIp = country.has_value() || ValueAt(entry, file, "latitude").has_value() ||
              (flatCity && flatCity->type == MMDB_DATA_TYPE_UTF8_STRING);
  if (dbIp) {
    fields.country = TextOf(country);
    fields.region = TextOf(ValueAt(entry, file, "state1"));
    fields.city = TextOf(flatCity);
    fields.postal = TextOf(ValueAt(entry, file, "postcode"));
    fields.latitude = NumberOf(ValueAt(entry, file, "latitude"));
    fields.longitude = NumberOf(ValueAt(entry, file, "longitude"));
  } else {
    fields.country = TextOf(ValueAt(entry, file, "country", "iso_code"));
    fields.region = TextOf(ValueAt(entry, file, "subdivisions", "0", "names", "en"));
    fields.city = TextOf(ValueAt(entry, file, "city", "names", "en"));
    fields.postal = TextOf(ValueAt(entry, file, "postal", "code"));
    fields.latitude = NumberOf(ValueAt(entry, file, "location", "latitude"));
    fields.longitude = NumberOf(ValueAt(entry, file, "location", "longitude"));
    fields.metro = UnsignedOf(ValueAt(entry, file, "location", "metro_code"));
  }
  return fields;
}

std::uint32_t Converter::MakeRecord(const SourceFields& fields, int* unknownCountry) {
  *unknownCountry = -1;
  std::string code = fields.country;
  for (char& c : code) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::uint8_t country = 0;
  if (auto found = countries_.find(code); found != countries_.end()) {
    country = found->second;
  } else if (!code.empty()) {
    auto known = std::find(unknownCodes_.begin(), unknownCodes_.end(), code);
    if (known == unknownCodes_.end()) {
      unknownCodes_.push_back(code);
      unknownAddresses_.push_back(0);
      known = unknownCodes_.end() - 1;
    }
    *unknownCountry = static_cast<int>(known - unknownCodes_.begin());
  }

  // A zero byte ends a text in the record, so none may stand inside one; other control
  // characters (a tab or a line end would break a line of velmara-lookup's output) become
  // spaces.
  auto clean = [](std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    for (char& c : text) {
      if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
    }
    return text;
  };
  std::string region = clean(fields.region), city = clean(fields.city),
              postal = clean(fields.postal);
  const bool us = country == kUnitedStates;
  // Country byte, three zero bytes, six coordinate bytes, and the US metro and area value.
  const std::size_t budget = kRecordWindow - 10 - (us ? 3 : 0);
  if (region.size() + city.size() + postal.size() > budget) {
    ++shortened_;
    FitTexts(region, city, postal, budget);
  }

  Record record;
  record.place.push_back(static_cast<char>(country));
  record.place += region + '\0' + city + '\0' + postal + '\0';
  record.latitude = StoredCoordinate(fields.latitude, 90, "latitude");
  record.longitude = StoredCoordinate(fields.longitude, 180, "longitude");
  if (us) {
    std::uint64_t metro = fields.metro.value_or(0);
    PutValue3(record.tail,
              metro <= kMaxPointer / 1000 ? static_cast<std::uint32_t>(metro * 1000) : 0);
  }

  std::string key = record.place;
  PutValue3(key, record.latitude);
  PutValue3(key, record.longitude);
  key += record.tail;
  auto [it, added] = recordIds_.emplace(key, static_cast<std::uint32_t>(records_.size()));
  if (added) {
    auto [place, newPlace] =
        placeIds_.emplace(record.place + record.tail, static_cast<std::uint32_t>(placeIds_.size()));
    (void)newPlace;
    record.placeId = place->second;
    records_.push_back(std::move(record));
  }
  return it->second;
}

std::uint32_t Converter::StoredCoordinate(std::optional<double> degrees, double bound,
                                          const char* which) {
  if (const auto stored = CoordinateValue(degrees, bound)) return *stored;
  char value[32];
  std::snprintf(value, sizeof value, "%g", *degrees);
  throw Error("The record of " + NetworkText(path_, bits_, depth_) + " in \"" + Source() +
              "\" has the " + which + " " + value + ", which is no place on the globe");
}

Converter::Cached Converter::RecordOf(MMDB_entry_s entry) {
  auto found = byOffset_.find(entry.offset);
  if (found != byOffset_.end()) return found->second;
  int unknown = -1;
  std::uint32_t id = MakeRecord(Decode(entry), &unknown);
  Cached cached{id, unknown};
  byOffset_.emplace(entry.offset, cached);
  return cached;
}

std::uint32_t Converter::Resolve(std::uint64_t record, int type, MMDB_entry_s entry, int depth,
                                 bool count) {
  switch (type) {
    case MMDB_RECORD_TYPE_SEARCH_NODE:
      if (depth >= bits_) {
        throw Error("The " + std::string(options_.ipv6 ? "IPv6" : "IPv4") + " search tree of \"" +
                    Source() + "\" is deeper than " + std::to_string(bits_) + " bits");
      }
      return BuildSubtree(static_cast<std::uint32_t>(record), depth, count);
    case MMDB_RECORD_TYPE_EMPTY: return kNothing;
    case MMDB_RECORD_TYPE_DATA: {
      depth_ = depth;
      Cached cached = RecordOf(entry);
      if (count) {
        const Count covered = Covered(depth);
        records_[cached.record].addresses += covered;
        addresses_ += covered;
        if (cached.unknownCountry >= 0)
          unknownAddresses_[static_cast<std::size_t>(cached.unknownCountry)] += covered;
      }
      return kRecordFlag | (remapActive_ ? remap_[cached.record] : cached.record);
    }
    default: throw Error("The search tree of \"" + Source() + "\" is damaged");
  }
}

Count Converter::Covered(int depth) const {
  if (bits_ - depth >= 128) return ~Count{0};  // the whole IPv6 space, one short
  return Count{1} << (bits_ - depth);
}

void Converter::Progress(int from, int to, double part) {
  if (!options_.progress) return;
  const int percent = from + static_cast<int>((to - from) * std::clamp(part, 0.0, 1.0));
  if (percent <= lastPercent_) return;
  lastPercent_ = percent;
  options_.progress(percent);
}

std::uint64_t Converter::Reported(Count count) const {
  if (options_.ipv6) count >>= 64;
  return count > Count{UINT64_MAX} ? UINT64_MAX : static_cast<std::uint64_t>(count);
}

std::uint32_t Converter::BuildSubtree(std::uint32_t node, int depth, bool count) {
  if (options_.ipv6) {
    if (node >= built_.size()) {
      throw Error("The search tree of \"" + Source() + "\" is damaged");
    }
    if (built_[node] != kUnbuilt) return built_[node];
  }
  // A tree visits each node once; nodes shared between branches could make the walk take
  // exponentially long, so more visits than nodes means a damaged file. (An IPv6 tree builds
  // a shared node once, above.)
  if (++visits_ > mmdb_.metadata.node_count) {
    throw Error("The search tree of \"" + Source() + "\" is damaged");
  }
  if ((visits_ & 0xFFFF) == 0) {
    Progress(walkFrom_, walkTo_,
             static_cast<double>(visits_) / static_cast<double>(mmdb_.metadata.node_count));
  }
  MMDB_search_node_s search{};
  if (MMDB_read_node(&mmdb_, node, &search) != MMDB_SUCCESS) {
    throw Error("The search tree of \"" + Source() + "\" is damaged");
  }
  std::uint32_t left = Resolve(search.left_record, search.left_record_type,
                               search.left_record_entry, depth + 1, count);
  const Count rightBit = Count{1} << (bits_ - 1 - depth);
  path_ |= rightBit;
  std::uint32_t right = Resolve(search.right_record, search.right_record_type,
                                search.right_record_entry, depth + 1, count);
  path_ &= ~rightBit;
  // Neighbours with the same record (or both without one) become one leaf.
  std::uint32_t result = left;
  if (left != right || (left != kNothing && !(left & kRecordFlag))) {
    nodes_.emplace_back(left, right);
    result = static_cast<std::uint32_t>(nodes_.size() - 1);
  }
  if (options_.ipv6) built_[node] = result;
  return result;
}

// Builds the tree under the current remapping; returns the root's child value.
std::uint32_t Converter::BuildTree(bool count) {
  nodes_.clear();
  visits_ = 0;
  if (options_.ipv6) {
    built_.assign(mmdb_.metadata.node_count, kUnbuilt);
    if (options_.leaveOutIpv4) {
      // The IPv4 subtree counts as built, with nothing in it: every branch that leads there,
      // an alias as much as ::/96 itself, finds no record.
      for (bool mapped : {false, true}) {
        MMDB_entry_s entry{};
        int type = 0;
        const std::uint32_t node = PathEnd(mapped, &entry, &type);
        if (type == MMDB_RECORD_TYPE_SEARCH_NODE && node < built_.size()) built_[node] = kNothing;
      }
    }
  }
  MMDB_entry_s whole{};
  int startType = 0;
  std::uint32_t start = StartNode(&whole, &startType);
  std::uint32_t root = startType == MMDB_RECORD_TYPE_SEARCH_NODE
                           ? BuildSubtree(start, 0, count)
                           : Resolve(0, startType, whole, 0, count);
  if (root == kNothing || (root & kRecordFlag)) {
    // One answer for every address still needs a node to start the walk.
    nodes_.emplace_back(root, root);
  }
  return root;
}

// Places the records the tree uses, in order of first use, behind one leading byte (offset 0
// would read as "no record"); returns the last record's offset.
std::uint32_t Converter::Layout() {
  std::vector<char> used(records_.size(), 0);
  for (const auto& [left, right] : nodes_) {
    if (left != kNothing && (left & kRecordFlag)) used[left & ~kRecordFlag] = 1;
    if (right != kNothing && (right & kRecordFlag)) used[right & ~kRecordFlag] = 1;
  }
  offsets_.assign(records_.size(), 0);
  std::uint64_t offset = 1, last = 0;
  for (std::size_t id = 0; id < records_.size(); ++id) {
    if (!used[id]) continue;
    last = offset;
    offsets_[id] = static_cast<std::uint32_t>(std::min<std::uint64_t>(offset, 0xFFFFFFFFu));
    offset += RecordSize(records_[id]);
  }
  areaSize_ = offset;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(last, 0xFFFFFFFFu));
}

// The whole city database file for the current tree and layout.
std::string Converter::FileBytes() const {
  const auto segments = static_cast<std::uint32_t>(nodes_.size());
  std::string bytes;
  bytes.reserve(std::size_t{segments} * 6 + areaSize_ + kRecordWindow + kStructureBlockLength);
  auto pointer = [&](std::uint32_t child) -> std::uint32_t {
    if (child == kNothing) return segments;
    if (child & kRecordFlag) return segments + offsets_[child & ~kRecordFlag];
    return segments - 1 - child;  // post-order numbers reversed: the root becomes node 0
  };
  for (std::size_t n = nodes_.size(); n-- > 0;) {
    PutValue3(bytes, pointer(nodes_[n].first));
    PutValue3(bytes, pointer(nodes_[n].second));
  }
  const std::size_t areaStart = bytes.size();
  bytes.push_back('\0');
  std::size_t lastStart = areaStart;
  for (std::size_t id = 0; id < records_.size(); ++id) {
    if (offsets_[id] == 0) continue;
    lastStart = bytes.size();
    const Record& record = records_[id];
    bytes += record.place;
    PutValue3(bytes, record.latitude);
    PutValue3(bytes, record.longitude);
    bytes += record.tail;
  }
  // The reader takes a full window from every record: the last one's window stays in the file.
  if (bytes.size() + kStructureBlockLength < lastStart + kRecordWindow) {
    bytes.resize(lastStart + kRecordWindow - kStructureBlockLength, '\0');
  }
  bytes.append(kStructureMarkerLength, static_cast<char>(kStructureMarker));
  bytes.push_back(static_cast<char>(options_.ipv6 ? kCityEditionV6 : kCityEdition));
  PutValue3(bytes, segments);
  return bytes;
}

// The archive with the one member, made in memory: nothing of it reaches the folder before the
// database file is complete too.
std::string Converter::ArchiveBytes(const std::string& bytes) {
  const std::string& path = options_.zipPath;
  zip_error_t error;
  zip_error_init(&error);
  auto fail = [&](zip_error_t* details) -> Exception {
    std::string text = zip_error_strerror(details);
    zip_error_fini(&error);
    return Error("Cannot write \"" + path + "\": " + text);
  };
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) throw fail(&error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_source_free(buffer);
    throw fail(&error);
  }
  // The buffer outlives the archive: its bytes are read after the close.
  zip_source_keep(buffer);
  auto failArchive = [&]() -> Exception {
    Exception failure = fail(zip_get_error(archive));
    zip_discard(archive);
    zip_source_free(buffer);
    return failure;
  };
  zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
  if (source == nullptr) throw failArchive();
  const char* member = options_.ipv6 ? kDatabaseV6FileName : kDatabaseFileName;
  zip_int64_t index = zip_file_add(archive, member, source, ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    throw failArchive();
  }
  if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0) {
    throw failArchive();
  }
  if (options_.progress) {
    zip_register_progress_callback_with_state(
        archive, 0.01,
        [](zip_t*, double part, void* converter) {
          static_cast<Converter*>(converter)->Progress(80, 99, part);
        },
        nullptr, this);
  }
  if (zip_close(archive) != 0) throw failArchive();

  std::string zipped;
  zip_int64_t size = -1;
  if (zip_source_open(buffer) == 0) {
    if (zip_source_seek(buffer, 0, SEEK_END) == 0) size = zip_source_tell(buffer);
    if (size >= 0 && zip_source_seek(buffer, 0, SEEK_SET) == 0) {
      zipped.resize(static_cast<std::size_t>(size));
      if (zip_source_read(buffer, zipped.data(), zipped.size()) != size) size = -1;
    } else {
      size = -1;
    }
    zip_source_close(buffer);
  }
  if (size < 0) {
    Exception failure = fail(zip_source_error(buffer));
    zip_source_free(buffer);
    throw failure;
  }
  zip_source_free(buffer);
  zip_error_fini(&error);
  return zipped;
}

// A reader of the old files sees them whole until both new ones are complete and on the disk.
// The temporaries have no name until their commit, so a kill leaves nothing behind; the
// archive is renamed first, so that a kill between the two renames leaves the new archive with
// the old database, which the next run replaces, never an old archive that tolvek would unpack
// over a newer database.
void Converter::WriteOutputs(const std::string& bytes, Summary& summary) {
  std::string zipped;
  if (!options_.zipPath.empty()) zipped = ArchiveBytes(bytes);
  Progress(0, 100, 0.99);
  StagedFiles written;
  written.database = std::make_unique<AtomicFile>(options_.outPath);
  written.database->Write(bytes);
  if (!options_.zipPath.empty()) {
    written.archive = std::make_unique<AtomicFile>(options_.zipPath);
    written.archive->Write(zipped);
    written.archive->Flush();
  }
  written.database->Flush();
  if (staged_ != nullptr) {
    *staged_ = std::move(written);
  } else {
    written.Commit();
  }
  summary.bytes = bytes.size();
  summary.zipBytes = zipped.size();
}

Summary Converter::Run() {
  const auto started = std::chrono::steady_clock::now();
  Progress(0, 100, 0);
  Open();
  Summary summary;
  summary.buildEpoch = mmdb_.metadata.build_epoch;

  walkFrom_ = 0;
  walkTo_ = 60;
  BuildTree(true);
  if (addresses_ == 0 && mmdb_.metadata.ip_version == 6 && !options_.ipv6) {
    mapped_ = true;
    BuildTree(true);
  }
  if (addresses_ == 0) {
    throw Error("\"" + Source() + "\" holds no data for " + (options_.ipv6 ? "IPv6" : "IPv4") +
                " addresses");
  }
  Progress(0, 100, 0.6);
  summary.sourceRecords = static_cast<std::uint32_t>(records_.size());
  std::uint32_t lastOffset = Layout();
  if (std::uint64_t{nodes_.size()} + lastOffset > options_.pointerLimit) {
    summary.onePerPlace = true;
    lastOffset = KeepOneCoordinatePerPlace();
  }

  Progress(0, 100, 0.75);
  built_ = {};
  WriteOutputs(FileBytes(), summary);

  summary.nodes = static_cast<std::uint32_t>(nodes_.size());
  summary.highestPointer = static_cast<std::uint32_t>(nodes_.size() + lastOffset);
  summary.records = static_cast<std::uint32_t>(
      std::count_if(offsets_.begin(), offsets_.end(), [](std::uint32_t o) { return o != 0; }));
  summary.places = static_cast<std::uint32_t>(placeIds_.size());
  summary.addresses = Reported(addresses_);
  summary.shortenedRecords = shortened_;
  for (std::size_t i = 0; i < unknownCodes_.size(); ++i) {
    summary.unknownCountries[unknownCodes_[i]] = Reported(unknownAddresses_[i]);
  }
  if (options_.collectPlaces) CountCoordinatesPerPlace(summary);
  summary.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  Progress(0, 100, 1);
  return summary;
}

std::uint32_t Converter::KeepOneCoordinatePerPlace() {
  // Too many records for the pointers: each place keeps the coordinate that covers the most
  // addresses (the first in address order on a tie), and the tree is built again, merging the
  // neighbours that now share a record.
  std::vector<std::uint32_t> best(placeIds_.size(), kNothing);
  for (std::uint32_t id = 0; id < records_.size(); ++id) {
    std::uint32_t& chosen = best[records_[id].placeId];
    if (chosen == kNothing || records_[id].addresses > records_[chosen].addresses) chosen = id;
  }
  remap_.resize(records_.size());
  for (std::uint32_t id = 0; id < records_.size(); ++id) remap_[id] = best[records_[id].placeId];
  remapActive_ = true;
  walkFrom_ = 60;
  walkTo_ = 75;
  BuildTree(false);
  const std::uint32_t lastOffset = Layout();
  if (std::uint64_t{nodes_.size()} + lastOffset > options_.pointerLimit) {
    throw Error(
        "The city data does not fit the 3-byte pointers of the city database even "
        "with one coordinate per place: " +
        std::to_string(nodes_.size()) + " tree nodes and " + std::to_string(lastOffset) +
        " record bytes go beyond " + std::to_string(options_.pointerLimit));
  }
  return lastOffset;
}

void Converter::CountCoordinatesPerPlace(Summary& summary) const {
  std::unordered_map<std::string, std::vector<std::pair<std::uint32_t, std::uint32_t>>> seen;
  for (const Record& record : records_) {
    // place: country byte, then region, city and postal code, each ending in a zero byte.
    const std::string& place = record.place;
    std::size_t region = 1, city = place.find('\0', region) + 1,
                postal = place.find('\0', city) + 1;
    std::string key =
        PlaceKey(std::string(kCountryCodes[static_cast<std::uint8_t>(place[0])]),
                 place.substr(region, city - 1 - region), place.substr(city, postal - 1 - city),
                 place.substr(postal, place.size() - 1 - postal));
    auto& coordinates = seen[key];
    std::pair<std::uint32_t, std::uint32_t> coordinate(record.latitude, record.longitude);
    if (std::find(coordinates.begin(), coordinates.end(), coordinate) == coordinates.end()) {
      coordinates.push_back(coordinate);
    }
  }
  for (const auto& [key, coordinates] : seen) {
    summary.coordinatesPerPlace[key] = static_cast<std::uint32_t>(coordinates.size());
  }
}

}  // namespace

namespace {

// A file as the file system knows it: an existing one (links followed) by its device and inode;
// a name not there yet by its folder's device and inode and the name itself.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return FileIdentity{info.st_dev, info.st_ino, {}};
  if (::stat(FolderOf(path).c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino, std::filesystem::path(path).filename().string()};
}

}  // namespace

void CheckPaths(const Options& options) {
  struct Named {
    const char* option;
    std::string path;
  };
  std::vector<Named> outputs{{"--out", options.outPath}};
  if (!options.zipPath.empty()) outputs.push_back({"--zip", options.zipPath});
  if (!options.stampPath.empty()) outputs.push_back({"--stamp", options.stampPath});
  std::vector<Named> all{{"--mmdb", options.mmdbPath}};
  all.insert(all.end(), outputs.begin(), outputs.end());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::optional<FileIdentity> first = IdentityOf(all[i].path);
    for (std::size_t j = i + 1; first && j < all.size(); ++j) {
      if (IdentityOf(all[j].path) == first) {
        throw Error(std::string(all[i].option) + " and " + all[j].option +
                    " name the same file: \"" + all[i].path + "\" and \"" + all[j].path + "\"");
      }
    }
  }
  for (const Named& output : outputs) {
    // stat follows links: a link to a regular file is replaced itself, never written through.
    struct stat info {};
    if (::stat(output.path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      throw Error("The output \"" + output.path + "\" (" + output.option +
                  ") exists and is not a regular file");
    }
    const std::string folder = FolderOf(output.path);
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      throw Error("The folder \"" + folder + "\" of the output \"" + output.path +
                  "\" does not exist");
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
      throw Error("The folder \"" + folder + "\" of the output \"" + output.path +
                  "\" cannot be written: " + SystemText(errno));
    }
  }
}

Summary Convert(const Options& options, StagedFiles* staged) {
  CheckPaths(options);
  Converter converter(options, staged);
  return converter.Run();
}

void StagedFiles::Commit() { AtomicFile::CommitTogether({archive.get(), database.get()}); }

std::string PlaceKey(const std::string& countryCode, const std::string& region,
                     const std::string& city, const std::string& postalCode) {
  return countryCode + '\t' + region + '\t' + city + '\t' + postalCode;
}

}  // namespace velmara::mkdb

namespace velmara::mkdb {

std::string SummaryText(const Options& options, const Summary& summary) {
  auto line = [](const char* label, const std::string& value) {
    char head[32];
    std::snprintf(head, sizeof head, "%-10s", label);
    return std::string(head) + value + "\n";
  };
  std::string text = "Wrote " + options.outPath;
  if (!options.zipPath.empty()) text += " and " + options.zipPath;
  text += "\n";
  text += line("nodes", std::to_string(summary.nodes));
  std::string records = std::to_string(summary.records);
  if (summary.onePerPlace) {
    records += " (one coordinate per place: the " + std::to_string(summary.sourceRecords) +
               " distinct records did not fit the 3-byte pointers)";
  }
  text += line("records", records);
  text += line("places", std::to_string(summary.places));
  std::string bytes = std::to_string(summary.bytes);
  if (!options.zipPath.empty()) bytes += " (archive " + std::to_string(summary.zipBytes) + ")";
  text += line("bytes", bytes);
  text += line("pointers", std::to_string(summary.highestPointer) + " of " +
                               std::to_string(options.pointerLimit) + " used");
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", summary.seconds);
  text += line("time", seconds);
  text += options.ipv6 ? line("networks", std::to_string(summary.addresses) + " /64 networks")
                       : line("addresses", std::to_string(summary.addresses));
  if (summary.shortenedRecords != 0) {
    text +=
        line("shortened", std::to_string(summary.shortenedRecords) +
                              " records with texts shortened to fit the reader's 50-byte window");
  }
  if (!summary.unknownCountries.empty()) {
    text += "country codes the country table lacks (stored as \"--\"):\n";
    for (const auto& [code, addresses] : summary.unknownCountries) {
      text += "  " + code + " " + std::to_string(addresses) +
              (options.ipv6 ? " /64 networks\n" : " addresses\n");
    }
  }
  return text;
}

}  // namespace velmara::mkdb
