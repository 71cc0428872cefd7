// Saving the result list as a file for a report or a firewall rule: CSV (RFC 4180) or GeoJSON
// (RFC 7946). Every row goes in, in the list's order, with what the list shows of it (place,
// address, latitude, longitude, host name, hits) and its network (AS number and organisation) when
// the list found one. Texts are written as UTF-8: a stored text that is not valid UTF-8 is read as
// Latin-1, as the window shows it. No window code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geoip/asn_database.h"

namespace velmara {

// One row of the result list as it is saved.
struct ListFileRow {
  std::string place;               // the caption: the place text, or the user's name for it
  std::vector<std::string> cells;  // address, latitude, longitude, host name: fewer when the
                                   // locate command failed before them
  std::uint64_t hits = 1;
  std::optional<AsnRecord> network;
};

enum class ListFileFormat : std::uint8_t { kCsv, kGeoJson };

// The format a file name asks for by its extension, in any case: ".csv"; ".geojson" or ".json".
// Nothing for any other name.
std::optional<ListFileFormat> FormatOfFileName(std::string_view name);

// CSV: a header line "place,address,latitude,longitude,host_name,hits,asn,organization", then
// one line per row; a field holding a comma, a double quote, CR or LF is quoted and its quotes
// doubled; lines end in CRLF. Cells a row lacks, and the network a row has none of, are empty.
std::string ListToCsv(const std::vector<ListFileRow>& rows);

// GeoJSON: a FeatureCollection with one Feature per row, in order. Its geometry is a Point
// [longitude, latitude] when both cells are decimal numbers, else null; its properties are the
// row's texts (place, address, latitude, longitude, host_name; null for a cell the row lacks),
// hits, asn (a number or null) and organization (a text or null).
std::string ListToGeoJson(const std::vector<ListFileRow>& rows);

// Writes the rows to `path` in the format, whole or not at all (an existing file stays as it was
// when anything fails). Raises FileError as AtomicFile does.
void SaveListFile(const std::string& path, ListFileFormat format,
                  const std::vector<ListFileRow>& rows);

}  // namespace velmara
