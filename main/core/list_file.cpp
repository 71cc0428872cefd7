/*
 * Writes a list's rows to a file as CSV or GeoJSON. Each row contributes its place, up to four
 * cells (address, latitude, longitude, host name), its hit count and an optional network.
 * FormatOfFileName picks the format from the extension, the ListTo functions build the whole text
 * in memory, and SaveListFile hands that text to AtomicFile. CSV fields are turned into UTF-8
 * first.
 */
#include "main/core/list_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <iterator>

#include "common/atomic_file.h"
#include "common/javascript_string.h"
#include "common/utf8.h"

namespace velmara {

namespace {

// The text as UTF-8: as it is when it is valid UTF-8, else read as Latin-1.
std::string AsUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() * 2);
  // Each byte becomes the code point of the same value, which takes at most two UTF-8 bytes; hence
  // twice the size is reserved.
  for (const char c : text) AppendUtf8(out, static_cast<unsigned char>(c));
  return out;
}

std::string CsvField(std::string_view text) {
  std::string field = AsUtf8(text);
  // Fields with a comma, quote or line break are quoted with inner quotes doubled, so a"b becomes
  // "a""b".
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (const char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// The row's cell `index`, or nothing when the row lacks it.
const std::string* CellOf(const ListFileRow& row, std::size_t index) {
  return index < row.cells.size() ? &row.cells[index] : nullptr;
}

std::optional<double> DecimalOf(const std::string* text) {
  if (text == nullptr || text->empty()) return std::nullopt;
  const char* begin = text->data();
  const char* end = begin + text->size();
  // A leading "+" is skipped because from_chars does not accept one, while it does accept a "-".
  if (*begin == '+') ++begin;
  double value = 0;
  // The fixed format and the whole text must be consumed, so "1e5", " 12" and "12abc" all count as
  // no number.
  const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::fixed);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::string JsonNumber(double value) {
  char digits[32];
  // to_chars without a format gives the shortest text that reads back to the same double, so 41.9
  // stays "41.9".
  const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
  return std::string(digits, result.ptr);
}

std::string JsonText(const std::string* text) {
  return text == nullptr ? "null" : JavaScriptString(*text);
}

std::string Feature(const ListFileRow& row) {
  const std::optional<double> latitude = DecimalOf(CellOf(row, 1));
  const std::optional<double> longitude = DecimalOf(CellOf(row, 2));
  std::string feature = "{\"type\":\"Feature\",\"geometry\":";
  // GeoJSON puts longitude before latitude, and the geometry is null unless both cells read as
  // numbers.
  if (latitude && longitude)
    feature += "{\"type\":\"Point\",\"coordinates\":[" + JsonNumber(*longitude) + "," +
               JsonNumber(*latitude) + "]}";
  else
    feature += "null";
  feature += ",\"properties\":{\"place\":" + JsonText(&row.place);
  static constexpr const char* kCellNames[] = {"address", "latitude", "longitude", "host_name"};
  for (std::size_t cell = 0; cell < std::size(kCellNames); ++cell)
    feature += std::string(",\"") + kCellNames[cell] + "\":" + JsonText(CellOf(row, cell));
  feature += ",\"hits\":" + std::to_string(row.hits);
  feature += ",\"asn\":" + (row.network ? std::to_string(row.network->number) : "null");
  feature += ",\"organization\":" + (row.network ? JsonText(&row.network->organization) : "null");
  return feature + "}}";
}

}  // namespace

std::optional<ListFileFormat> FormatOfFileName(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A dot followed by "/" belongs to a directory, so "dir.v2/list" has no extension; "LIST.CSV"
  // still matches because the comparison ignores case.
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos)
    return std::nullopt;
  std::string extension(name.substr(dot + 1));
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "csv") return ListFileFormat::kCsv;
  if (extension == "geojson" || extension == "json") return ListFileFormat::kGeoJson;
  return std::nullopt;
}

std::string ListToCsv(const std::vector<ListFileRow>& rows) {
  std::string csv = "place,address,latitude,longitude,host_name,hits,asn,organization\r\n";
  for (const ListFileRow& row : rows) {
    csv += CsvField(row.place);
    for (std::size_t cell = 0; cell < 4; ++cell) {
      const std::string* text = CellOf(row, cell);
      // A missing cell leaves the field empty, keeping all eight columns.
      csv += ',' + (text != nullptr ? CsvField(*text) : std::string());
    }
    csv += ',' + std::to_string(row.hits) + ',';
    if (row.network)
      csv += std::to_string(row.network->number) + ',' + CsvField(row.network->organization);
    else
      csv += ',';
    csv += "\r\n";
  }
  return csv;
}

std::string ListToGeoJson(const std::vector<ListFileRow>& rows) {
  std::string json = "{\"type\":\"FeatureCollection\",\"features\":[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Each feature sits on its own line, with the comma closing the previous one. No rows give an
    // empty features array.
    json += i == 0 ? "\n" : ",\n";
    json += Feature(rows[i]);
  }
  return json + "\n]}\n";
}

void SaveListFile(const std::string& path, ListFileFormat format,
                  const std::vector<ListFileRow>& rows) {
  // The whole text is built before AtomicFile is created, so an exception while formatting is
  // thrown before any file is opened.
  const std::string data = format == ListFileFormat::kCsv ? ListToCsv(rows) : ListToGeoJson(rows);
  AtomicFile file(path);
  file.Write(data);
  file.Commit();
}

}  // namespace velmara
