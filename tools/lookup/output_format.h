// The three output formats of velmara-lookup: one line per address whatever the texts hold.
//
// tsv   address, result and, on success, the nine place fields, separated by tabs. Texts are the
//       stored bytes, with TAB, LF, CR and backslash written as \t, \n, \r and \\ and every other
//       control byte (0x00 to 0x1F, 0x7F) as \xNN (two upper-case hex digits).
// csv   a header line, then the same eleven fields on every line (empty after a result other than
//       success); RFC 4180 quoting: a field holding a comma, a double quote, CR or LF is quoted
//       and its quotes doubled. Texts are the stored bytes; lines end in LF.
// json  JSON Lines: one object per address with named fields, numbers as numbers, null for what
//       is absent (every place field after a result other than success; metro and area codes
//       where the record carries none). UTF-8 texts are kept; a text that is not valid UTF-8 is
//       read as Latin-1 and written as UTF-8; control characters are escaped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "geoip/city_database.h"

namespace velmara::lookup {

enum class OutputFormat : std::uint8_t { kTsv, kCsv, kJson };

// "tsv", "csv" or "json"; nothing for any other name.
std::optional<OutputFormat> OutputFormatNamed(std::string_view name);

// What one line reports: the address as given, the result word and, on success, the record.
struct Answer {
  std::string_view address;
  std::string_view result;           // "success", "no-record", ...
  const CityRecord* city = nullptr;  // set on success only
  bool metroArea = false;            // the record carries metro and area codes
};

// The header line of the format (csv only; empty for the others), with its line end.
std::string_view HeaderLine(OutputFormat format);

// Appends the line for `answer`, with its line end, to `out`.
void AppendLine(OutputFormat format, const Answer& answer, std::string& out);

}  // namespace velmara::lookup
