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
//
// With --asn each line also carries the address's AS number and organisation (tsv: two fields at
// the end; csv: columns asn and organization; json: "asn", a number or null, "organization", a
// text or null), and with --find how often the address came (tsv: a field at the end, after the
// network's; csv: a column hits; json: "hits"). --summary prints groups instead of addresses:
// by, key, name, addresses, hits (json: one object per group, null for the unknown group's key
// and name; csv: a header line; tsv: empty fields for them).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "geoip/asn_database.h"
#include "geoip/city_database.h"
#include "main/core/list_summary.h"

namespace velmara::lookup {

enum class OutputFormat : std::uint8_t { kTsv, kCsv, kJson };

// "tsv", "csv" or "json"; nothing for any other name.
std::optional<OutputFormat> OutputFormatNamed(std::string_view name);

// The fields each line carries beyond the address, the result and the place.
struct Columns {
  bool network = false;  // --asn
  bool hits = false;     // --find
};

// What one line reports: the address as given, the result word and, on success, the record; the
// network and the hits where the columns ask for them.
struct Answer {
  std::string_view address;
  std::string_view result;           // "success", "no-record", ...
  const CityRecord* city = nullptr;  // set on success only
  bool metroArea = false;            // the record carries metro and area codes
  Columns columns{};
  const AsnRecord* network = nullptr;  // when the address has one
  std::uint64_t hits = 0;
};

// The header line of the format (csv only; empty for the others), with its line end.
std::string HeaderLine(OutputFormat format, Columns columns = {});
// The same for the groups of a summary.
std::string_view SummaryHeaderLine(OutputFormat format);

// Appends the line for `answer`, with its line end, to `out`.
void AppendLine(OutputFormat format, const Answer& answer, std::string& out);
// Appends the line for one group of a summary, with its line end.
void AppendSummaryLine(OutputFormat format, const SummaryGroup& group, std::string& out);

}  // namespace velmara::lookup
