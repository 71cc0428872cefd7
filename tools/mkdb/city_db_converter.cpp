#include "tools/mkdb/city_db_converter.h"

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
#include <system_error>
#include <vector>

#include "common/atomic_file.h"
#include "common/exception.h"
#include "common/file_names.h"
#include "geoip/country_table.h"
#include "geoip/format.h"

namespace velmara::mkdb {
namespace {

constexpr std::uint8_t kUnitedStates = 225;
// Child values while the tree is built: a node number, a record, or nothing.
constexpr std::uint32_t kNothing = 0xFFFFFFFFu;
constexpr std::uint32_t kRecordFlag = 0x80000000u;

Exception Error(const std::string& message) { return Exception(message, "EConvertError"); }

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

std::uint32_t CoordinateValue(std::optional<double> degrees, double bound) {
  double value = degrees.value_or(0);
  if (!std::isfinite(value)) value = 0;
  value = std::clamp(value, -bound, bound);
  return static_cast<std::uint32_t>(std::llround(value * 10000) + 1800000);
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
  explicit Converter(const Options& options) : options_(options), countries_(CountryIndexes()) {}
  ~Converter() {
    if (open_) MMDB_close(&mmdb_);
  }

  Summary Run();

 private:
  // One distinct record: the bytes the city database stores, split around the coordinates.
  struct Record {
    std::string place;  // country index, region, city and postal code with their zero bytes
    std::string tail;   // metro and area value (US only)
    std::uint32_t latitude = 0, longitude = 0;
    std::uint64_t addresses = 0;
    std::uint32_t placeId = 0;
  };
  struct Cached {
    std::uint32_t record;
    int unknownCountry;  // index into unknownCodes_, or -1
  };

  void Open();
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
  void WriteDatabase(const std::string& bytes);
  void WriteArchive(const std::string& bytes);

  const Options& options_;
  std::unordered_map<std::string, std::uint8_t> countries_;
  MMDB_s mmdb_{};
  bool open_ = false;

  std::unordered_map<std::uint64_t, Cached> byOffset_;  // data section offset -> record
  std::unordered_map<std::string, std::uint32_t> recordIds_;
  std::vector<Record> records_;
  std::unordered_map<std::string, std::uint32_t> placeIds_;
  std::vector<std::string> unknownCodes_;
  std::vector<std::uint64_t> unknownAddresses_;
  std::uint32_t shortened_ = 0;
  std::uint64_t addresses_ = 0;

  // Record -> the record written for it: its place's chosen coordinate, once remapActive_.
  std::vector<std::uint32_t> remap_;
  bool remapActive_ = false;
  bool mapped_ = false;
  std::uint64_t visits_ = 0;  // search nodes read in this walk                 // IPv4 addresses
                              // under ::ffff:0:0/96 rather than ::/96
  std::vector<std::uint32_t> offsets_;  // record -> offset behind the tree; 0: not written
  std::uint64_t areaSize_ = 0;
  // Tree nodes in post-order (root last); children are node numbers in the same order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> nodes_;
};

void Converter::Open() {
  int status = MMDB_open(options_.mmdbPath.c_str(), MMDB_MODE_MMAP, &mmdb_);
  if (status != MMDB_SUCCESS) {
    std::string reason = MMDB_strerror(status);
    if (status == MMDB_IO_ERROR) reason += ": " + SystemText(errno);
    throw Error("Cannot read the MMDB database \"" + options_.mmdbPath + "\": " + reason);
  }
  open_ = true;
  if (mmdb_.metadata.ip_version != 4 && mmdb_.metadata.ip_version != 6) {
    throw Error("\"" + options_.mmdbPath + "\" is neither an IPv4 nor an IPv6 database");
  }
}

// The node where IPv4 addresses begin: the root of an IPv4 database; in an IPv6 one the end of
// ::/96, where libmaxminddb looks IPv4 addresses up, or of the IPv4-mapped ::ffff:0:0/96, where
// some databases keep them instead. When the path ends early in data or nothing, that covers
// every IPv4 address.
std::uint32_t Converter::StartNode(MMDB_entry_s* wholeSpace, int* startType) {
  *startType = MMDB_RECORD_TYPE_SEARCH_NODE;
  if (mmdb_.metadata.ip_version == 4) return 0;
  std::uint32_t node = 0;
  for (int bit = 0; bit < 96; ++bit) {
    MMDB_search_node_s search{};
    if (MMDB_read_node(&mmdb_, node, &search) != MMDB_SUCCESS) {
      throw Error("The search tree of \"" + options_.mmdbPath + "\" is damaged");
    }
    const bool one = mapped_ && bit >= 80;
    const auto type = one ? search.right_record_type : search.left_record_type;
    if (type != MMDB_RECORD_TYPE_SEARCH_NODE) {
      *startType = type;
      *wholeSpace = one ? search.right_record_entry : search.left_record_entry;
      return 0;
    }
    node = static_cast<std::uint32_t>(one ? search.right_record : search.left_record);
  }
  return node;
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
    case MMDB_DATA_TYPE_DOUBLE:
      return data->double_value;
    case MMDB_DATA_TYPE_FLOAT:
      return data->float_value;
    case MMDB_DATA_TYPE_UINT16:
      return data->uint16;
    case MMDB_DATA_TYPE_UINT32:
      return data->uint32;
    case MMDB_DATA_TYPE_INT32:
      return data->int32;
    case MMDB_DATA_TYPE_UINT64:
      return static_cast<double>(data->uint64);
    default:
      return std::nullopt;
  }
}

std::optional<std::uint64_t> UnsignedOf(const std::optional<MMDB_entry_data_s>& data) {
  if (!data) return std::nullopt;
  switch (data->type) {
    case MMDB_DATA_TYPE_UINT16:
      return data->uint16;
    case MMDB_DATA_TYPE_UINT32:
      return data->uint32;
    case MMDB_DATA_TYPE_UINT64:
      return data->uint64;
    case MMDB_DATA_TYPE_INT32:
      if (data->int32 >= 0) return static_cast<std::uint64_t>(data->int32);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

SourceFields Converter::Decode(MMDB_entry_s entry) {
  const std::string& file = options_.mmdbPath;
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

  // A zero byte ends a text in the record, so none may stand inside one.
  auto clean = [](std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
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
  record.latitude = CoordinateValue(fields.latitude, 90);
  record.longitude = CoordinateValue(fields.longitude, 180);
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
      if (depth >= 32) {
        throw Error("The IPv4 search tree of \"" + options_.mmdbPath + "\" is deeper than 32 bits");
      }
      return BuildSubtree(static_cast<std::uint32_t>(record), depth, count);
    case MMDB_RECORD_TYPE_EMPTY:
      return kNothing;
    case MMDB_RECORD_TYPE_DATA: {
      Cached cached = RecordOf(entry);
      if (count) {
        const std::uint64_t covered = std::uint64_t{1} << (32 - depth);
        records_[cached.record].addresses += covered;
        addresses_ += covered;
        if (cached.unknownCountry >= 0)
          unknownAddresses_[static_cast<std::size_t>(cached.unknownCountry)] += covered;
      }
      return kRecordFlag | (remapActive_ ? remap_[cached.record] : cached.record);
    }
    default:
      throw Error("The search tree of \"" + options_.mmdbPath + "\" is damaged");
  }
}

std::uint32_t Converter::BuildSubtree(std::uint32_t node, int depth, bool count) {
  // A tree visits each node once; nodes shared between branches could make the walk take
  // exponentially long, so more visits than nodes means a damaged file.
  if (++visits_ > mmdb_.metadata.node_count) {
    throw Error("The search tree of \"" + options_.mmdbPath + "\" is damaged");
  }
  MMDB_search_node_s search{};
  if (MMDB_read_node(&mmdb_, node, &search) != MMDB_SUCCESS) {
    throw Error("The search tree of \"" + options_.mmdbPath + "\" is damaged");
  }
  std::uint32_t left = Resolve(search.left_record, search.left_record_type,
                               search.left_record_entry, depth + 1, count);
  std::uint32_t right = Resolve(search.right_record, search.right_record_type,
                                search.right_record_entry, depth + 1, count);
  // Neighbours with the same record (or both without one) become one leaf.
  if (left == right && (left == kNothing || (left & kRecordFlag))) return left;
  nodes_.emplace_back(left, right);
  return static_cast<std::uint32_t>(nodes_.size() - 1);
}

// Builds the tree under the current remapping; returns the root's child value.
std::uint32_t Converter::BuildTree(bool count) {
  nodes_.clear();
  visits_ = 0;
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
  bytes.push_back(static_cast<char>(kCityEdition));
  PutValue3(bytes, segments);
  return bytes;
}

void Converter::WriteDatabase(const std::string& bytes) {
  // A reader of the old file sees it whole until the new one is complete and on the disk.
  try {
    AtomicFile file(options_.outPath);
    file.Write(bytes);
    file.Commit();
  } catch (const std::system_error& error) {
    throw Error(error.what());
  }
}

// libzip writes the archive under a temporary name of its own and renames it on close.
void Converter::WriteArchive(const std::string& bytes) {
  const std::string& path = options_.zipPath;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_error_t details;
    zip_error_init_with_code(&details, error);
    std::string text = zip_error_strerror(&details);
    zip_error_fini(&details);
    throw Error("Cannot create \"" + path + "\": " + text);
  }
  auto fail = [&](const std::string& what) {
    std::string text = zip_strerror(archive);
    zip_discard(archive);
    throw Error(what + " \"" + path + "\": " + text);
  };
  zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
  if (source == nullptr) fail("Cannot write");
  zip_int64_t index = zip_file_add(archive, kDatabaseFileName, source, ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    fail("Cannot write");
  }
  if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0) {
    fail("Cannot write");
  }
  if (zip_close(archive) != 0) fail("Cannot write");
}

Summary Converter::Run() {
  const auto started = std::chrono::steady_clock::now();
  Open();
  Summary summary;

  BuildTree(true);
  if (addresses_ == 0 && mmdb_.metadata.ip_version == 6) {
    mapped_ = true;
    BuildTree(true);
  }
  if (addresses_ == 0) {
    throw Error("\"" + options_.mmdbPath + "\" holds no data for IPv4 addresses");
  }
  summary.sourceRecords = static_cast<std::uint32_t>(records_.size());
  std::uint32_t lastOffset = Layout();
  if (std::uint64_t{nodes_.size()} + lastOffset > options_.pointerLimit) {
    // Too many records for the pointers: each place keeps the coordinate that covers the most
    // addresses (the first in address order on a tie), and the tree is built again, merging
    // the neighbours that now share a record.
    summary.onePerPlace = true;
    std::vector<std::uint32_t> best(placeIds_.size(), kNothing);
    for (std::uint32_t id = 0; id < records_.size(); ++id) {
      std::uint32_t& chosen = best[records_[id].placeId];
      if (chosen == kNothing || records_[id].addresses > records_[chosen].addresses) chosen = id;
    }
    remap_.resize(records_.size());
    for (std::uint32_t id = 0; id < records_.size(); ++id) remap_[id] = best[records_[id].placeId];
    remapActive_ = true;
    BuildTree(false);
    lastOffset = Layout();
    if (std::uint64_t{nodes_.size()} + lastOffset > options_.pointerLimit) {
      throw Error(
          "The city data does not fit the 3-byte pointers of the city database even "
          "with one coordinate per place: " +
          std::to_string(nodes_.size()) + " tree nodes and " + std::to_string(lastOffset) +
          " record bytes go beyond " + std::to_string(options_.pointerLimit));
    }
  }

  std::string bytes = FileBytes();
  WriteDatabase(bytes);
  summary.bytes = bytes.size();
  if (!options_.zipPath.empty()) {
    WriteArchive(bytes);
    std::error_code error;
    auto size = std::filesystem::file_size(options_.zipPath, error);
    summary.zipBytes = error ? 0 : size;
  }

  summary.nodes = static_cast<std::uint32_t>(nodes_.size());
  summary.highestPointer = static_cast<std::uint32_t>(nodes_.size() + lastOffset);
  summary.records = static_cast<std::uint32_t>(
      std::count_if(offsets_.begin(), offsets_.end(), [](std::uint32_t o) { return o != 0; }));
  summary.places = static_cast<std::uint32_t>(placeIds_.size());
  summary.addresses = addresses_;
  summary.shortenedRecords = shortened_;
  for (std::size_t i = 0; i < unknownCodes_.size(); ++i) {
    summary.unknownCountries[unknownCodes_[i]] = unknownAddresses_[i];
  }
  if (options_.collectPlaces) {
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
  summary.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return summary;
}

}  // namespace

Summary Convert(const Options& options) {
  Converter converter(options);
  return converter.Run();
}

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
  text += line("addresses", std::to_string(summary.addresses));
  if (summary.shortenedRecords != 0) {
    text +=
        line("shortened", std::to_string(summary.shortenedRecords) +
                              " records with texts shortened to fit the reader's 50-byte window");
  }
  if (!summary.unknownCountries.empty()) {
    text += "country codes the country table lacks (stored as \"--\"):\n";
    for (const auto& [code, addresses] : summary.unknownCountries) {
      text += "  " + code + " " + std::to_string(addresses) + " addresses\n";
    }
  }
  return text;
}

}  // namespace velmara::mkdb
