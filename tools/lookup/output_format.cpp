/*
 * Turns one lookup answer, or one summary group, into a line of text appended to the caller's
 * string, in TSV, CSV or JSON Lines. AppendLine and AppendSummaryLine pick the writer by format.
 * TSV and CSV share AppendSeparated and AppendSeparatedGroup, which differ only in the separator,
 * the text escaper they are handed, and whether a line without a place keeps nine empty place
 * fields. Every text field passes through its format's escaper. Only CSV has header lines; the
 * other formats get an empty one.
 */
#include "tools/lookup/output_format.h"

#include <charconv>
#include <cstdint>

#include "common/utf8.h"

namespace velmara::lookup {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kLowerHexDigits[] = "0123456789abcdef";

// Counts C0 controls and DEL only. Bytes from 0x80 up are not controls here, so they pass through
// TSV untouched.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Coordinates to four places, the file's precision (what printf's %.4f gives, faster).
void AppendDegrees(double degrees, std::string& out) {
  char text[32];
  // Fixed notation with exactly four decimals rounds and pads: 37.386 becomes "37.3860" and
  // -122.08375 about "-122.0838".
  const auto result = std::to_chars(text, text + sizeof text, degrees, std::chars_format::fixed, 4);
  out.append(text, result.ptr);
}

template <class Integer>
void AppendInteger(Integer value, std::string& out) {
  // 24 bytes hold any 64-bit integer, at most 20 characters with the sign.
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

// Whether `c` needs more than itself in a TSV or JSON text.
bool NeedsEscape(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // The double quote only ends the plain run. AppendTsvText then writes it as itself, and only
  // JSON escapes it.
  return IsControl(byte) || c == '\\' || c == '"';
}

// The length of the leading run of `text` that is written as it is (plain ASCII: no control
// byte, backslash, double quote or byte from 0x80 up).
std::size_t PlainRun(std::string_view text) {
  // For "São Paulo" the run is 1: the "S", stopped by the first byte of "ã".
  std::size_t length = 0;
  while (length < text.size() && !NeedsEscape(text[length]) &&
         static_cast<unsigned char>(text[length]) < 0x80)
    ++length;
  return length;
}

// Tab, line feed and carriage return as TSV and JSON both write them: "\t", "\n", "\r".
// False for any other byte.
bool AppendShortEscape(unsigned char byte, std::string& out) {
  switch (byte) {
    case '\t': out += "\\t"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    default: return false;
  }
}

void AppendTsvText(std::string_view text, std::string& out) {
  // Most texts need no escape at all: one append.
  const std::size_t plain = PlainRun(text);
  out.append(text.data(), plain);
  text.remove_prefix(plain);
  // After the plain run, a backslash is doubled, other non-control bytes (quote and high bytes
  // included) are copied, and tab, LF and CR get their short escapes. Any other control becomes \x
  // and two hex digits, so ESC (0x1B) becomes "\x1B".
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      out += "\\\\";
    } else if (!IsControl(byte)) {
      out += c;
    } else if (!AppendShortEscape(byte, out)) {
      out += "\\x";
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 15];
    }
  }
}

void AppendCsvText(std::string_view text, std::string& out) {
  // Only a comma, quote, CR or LF forces quoting. A tab or a control byte is left bare in CSV.
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    // Inside quotes each quote is doubled: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendJsonText(std::string_view text, std::string& out) {
  out += '"';
  const std::size_t plain = PlainRun(text);
  out.append(text.data(), plain);
  text.remove_prefix(plain);
  // Checked once for the whole remainder, so the high bytes are either all copied or all reread. A
  // text with one invalid sequence has every high byte taken as Latin-1, and 0xE9 becomes U+00E9
  // in UTF-8.
  const bool utf8 = IsValidUtf8(text);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      if (utf8) {
        out += c;
      } else {  // Latin-1: the byte is the code point
        AppendUtf8(out, byte);
      }
    } else if (byte == '"' || byte == '\\') {
      out += '\\';
      out += c;
    } else if (!IsControl(byte)) {
      out += c;
    } else if (!AppendShortEscape(byte, out)) {
      out += "\\u00";
      out += kLowerHexDigits[byte >> 4];
      out += kLowerHexDigits[byte & 15];
    }
  }
  out += '"';
}

// Declared ahead because AppendSeparated calls it before its definition below.
void AppendSeparatedExtras(const Answer& answer, char separator,
                           void (*appendText)(std::string_view, std::string&), std::string& out);

// One line of separated fields: the address, the result and, for a found place, its nine fields.
// CSV keeps the same eleven fields on every line, so a line without a place has them empty.
void AppendSeparated(const Answer& answer, char separator, bool emptyFieldsWithoutPlace,
                     void (*appendText)(std::string_view, std::string&), std::string& out) {
  appendText(answer.address, out);
  out += separator;
  // Written unescaped. The result is one of the fixed words (success, no-record and the like),
  // which hold no separator.
  out += answer.result;
  const CityRecord* city = answer.city;
  if (city == nullptr) {
    // CSV pads to eleven fields so its columns line up with the header. A TSV line without a place
    // ends its place part right after the result, and any extras follow at once.
    if (emptyFieldsWithoutPlace) out.append(9, separator);
    AppendSeparatedExtras(answer, separator, appendText, out);
    out += '\n';
    return;
  }
  // Only these five fields are texts that need escaping. The coordinates and codes after them are
  // numbers.
  for (const std::string* text :
       {&city->countryCode, &city->countryName, &city->region, &city->city, &city->postalCode}) {
    out += separator;
    appendText(*text, out);
  }
  out += separator;
  AppendDegrees(city->latitude, out);
  out += separator;
  AppendDegrees(city->longitude, out);
  out += separator;
  // The separated formats write the metro and area codes whenever a place is found. JSON writes
  // them only with metroArea.
  AppendInteger(city->dmaCode, out);
  out += separator;
  AppendInteger(city->areaCode, out);
  AppendSeparatedExtras(answer, separator, appendText, out);
  out += '\n';
}

void AppendTsv(const Answer& answer, std::string& out) {
  AppendSeparated(answer, '\t', false, &AppendTsvText, out);
}

void AppendCsv(const Answer& answer, std::string& out) {
  AppendSeparated(answer, ',', true, &AppendCsvText, out);
}

// The network's and the hits' fields after the place's: empty for a network the address lacks.
void AppendSeparatedExtras(const Answer& answer, char separator,
                           void (*appendText)(std::string_view, std::string&), std::string& out) {
  // Both network fields are written whenever the column is asked for, empty without a network, so
  // every line keeps the same field count.
  if (answer.columns.network) {
    out += separator;
    if (answer.network != nullptr) AppendInteger(answer.network->number, out);
    out += separator;
    if (answer.network != nullptr) appendText(answer.network->organization, out);
  }
  if (answer.columns.hits) {
    out += separator;
    AppendInteger(answer.hits, out);
  }
}

void AppendJsonExtras(const Answer& answer, std::string& out) {
  if (answer.columns.network) {
    if (answer.network != nullptr) {
      out += ",\"asn\":";
      AppendInteger(answer.network->number, out);
      out += ",\"organization\":";
      AppendJsonText(answer.network->organization, out);
    } else {
      out += ",\"asn\":null,\"organization\":null";
    }
  }
  if (answer.columns.hits) {
    out += ",\"hits\":";
    AppendInteger(answer.hits, out);
  }
}

void AppendJson(const Answer& answer, std::string& out) {
  out += "{\"address\":";
  AppendJsonText(answer.address, out);
  out += ",\"result\":\"";
  out += answer.result;
  out += '"';
  const CityRecord* city = answer.city;
  // A null pointer for each field when no place was found makes that field null rather than an
  // empty string.
  const struct {
    const char* name;
    const std::string* text;
  } texts[] = {
      {",\"country_code\":", city ? &city->countryCode : nullptr},
      {",\"country_name\":", city ? &city->countryName : nullptr},
      {",\"region\":", city ? &city->region : nullptr},
      {",\"city\":", city ? &city->city : nullptr},
      {",\"postal_code\":", city ? &city->postalCode : nullptr},
  };
  for (const auto& field : texts) {
    out += field.name;
    if (field.text != nullptr) {
      AppendJsonText(*field.text, out);
    } else {
      out += "null";
    }
  }
  out += ",\"latitude\":";
  if (city != nullptr) {
    AppendDegrees(city->latitude, out);
    out += ",\"longitude\":";
    AppendDegrees(city->longitude, out);
  } else {
    out += "null,\"longitude\":null";
  }
  // metroArea comes from Lookup: a US record from an edition that carries metro areas. Otherwise
  // both codes are null.
  if (city != nullptr && answer.metroArea) {
    out += ",\"metro_code\":";
    AppendInteger(city->dmaCode, out);
    out += ",\"area_code\":";
    AppendInteger(city->areaCode, out);
  } else {
    out += ",\"metro_code\":null,\"area_code\":null";
  }
  AppendJsonExtras(answer, out);
  out += "}\n";
}

// A summary's group as separated fields: by, key, name, addresses, hits.
void AppendSeparatedGroup(const SummaryGroup& group, char separator,
                          void (*appendText)(std::string_view, std::string&), std::string& out) {
  out += GroupingName(group.by);
  out += separator;
  // Without a key, the key field is empty but the name is still written. JSON instead makes both
  // null.
  if (group.key) appendText(*group.key, out);
  out += separator;
  appendText(group.name, out);
  out += separator;
  AppendInteger(group.addresses, out);
  out += separator;
  AppendInteger(group.hits, out);
  out += '\n';
}

void AppendJsonGroup(const SummaryGroup& group, std::string& out) {
  out += "{\"by\":\"";
  out += GroupingName(group.by);
  out += "\",\"key\":";
  if (group.key) {
    AppendJsonText(*group.key, out);
    out += ",\"name\":";
    AppendJsonText(group.name, out);
  } else {
    out += "null,\"name\":null";
  }
  out += ",\"addresses\":";
  AppendInteger(group.addresses, out);
  out += ",\"hits\":";
  AppendInteger(group.hits, out);
  out += "}\n";
}

}  // namespace

std::optional<OutputFormat> OutputFormatNamed(std::string_view name) {
  if (name == "tsv") return OutputFormat::kTsv;
  if (name == "csv") return OutputFormat::kCsv;
  if (name == "json") return OutputFormat::kJson;
  return std::nullopt;
}

std::string HeaderLine(OutputFormat format, Columns columns) {
  // TSV and JSON have no header. The empty string adds nothing to the caller's buffer.
  if (format != OutputFormat::kCsv) return {};
  std::string header =
      "address,result,country_code,country_name,region,city,postal_code,latitude,longitude,"
      "metro_code,area_code";
  if (columns.network) header += ",asn,organization";
  if (columns.hits) header += ",hits";
  return header + "\n";
}

std::string_view SummaryHeaderLine(OutputFormat format) {
  if (format != OutputFormat::kCsv) return {};
  return "by,key,name,addresses,hits\n";
}

void AppendLine(OutputFormat format, const Answer& answer, std::string& out) {
  // Every OutputFormat value has a case. A value outside them would append nothing.
  switch (format) {
    case OutputFormat::kTsv: AppendTsv(answer, out); return;
    case OutputFormat::kCsv: AppendCsv(answer, out); return;
    case OutputFormat::kJson: AppendJson(answer, out); return;
  }
}

void AppendSummaryLine(OutputFormat format, const SummaryGroup& group, std::string& out) {
  switch (format) {
    case OutputFormat::kTsv: AppendSeparatedGroup(group, '\t', &AppendTsvText, out); return;
    case OutputFormat::kCsv: AppendSeparatedGroup(group, ',', &AppendCsvText, out); return;
    case OutputFormat::kJson: AppendJsonGroup(group, out); return;
  }
}

}  // namespace velmara::lookup
