// velmara-lookup: looks IPv4 and IPv6 addresses up in the city databases and prints one line per
// address (tab-separated, CSV or JSON Lines), for scripts and batches. The output formats are
// stable; scripts rely on them.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/exception.h"
#include "common/file_names.h"
#include "geoip/city_database.h"
#include "tools/lookup/output_format.h"
#include "velmara/version.h"

namespace {

using velmara::CityDatabase;
using velmara::LookupResult;
using velmara::lookup::OutputFormat;

constexpr const char* kProgram = "velmara-lookup";
// The result word of an IPv6 address when the IPv6 database cannot be opened.
constexpr std::string_view kNoV6Database = "no-ipv6-database";

// Exit statuses.
constexpr int kExitDone = 0;          // every address answered (whatever the answers)
constexpr int kExitNoDatabase = 1;    // the IPv4 database cannot be opened, or output failed
constexpr int kExitUsage = 2;         // unknown option, missing or bad option value
constexpr int kExitNoV6Database = 3;  // IPv6 addresses came and the IPv6 database cannot be opened

constexpr const char* kUsage =
    "Usage: velmara-lookup [OPTION...] [ADDRESS...]\n"
    "Looks each IPv4 or IPv6 ADDRESS up in the city databases. With no ADDRESS, reads one\n"
    "address per line from standard input (every line answers, blank ones included).\n"
    "\n"
    "Options:\n"
    "  --db FILE        the IPv4 city database (default: GeoLiteCity.dat in the current folder)\n"
    "  --db6 FILE       the IPv6 city database (default: GeoLiteCityv6.dat beside the IPv4 one);\n"
    "                   opened at the first IPv6 address\n"
    "  --format FORMAT  tsv (default), csv or json\n"
    "  --help           this text\n"
    "  --version        the program's name and version\n"
    "\n"
    "One line per address. tsv: fields separated by tabs,\n"
    "  ADDRESS RESULT [COUNTRY-CODE COUNTRY-NAME REGION CITY POSTAL-CODE LATITUDE LONGITUDE\n"
    "  METRO-CODE AREA-CODE]\n"
    "texts as stored, with tab, line feed, carriage return and backslash written as \\t, \\n, \\r\n"
    "and \\\\, other control bytes as \\xNN. csv: a header line, RFC 4180 quoting, the same\n"
    "eleven fields on every line. json: one object per line (JSON Lines), null where a field is\n"
    "absent, texts that are not UTF-8 read as Latin-1.\n"
    "RESULT is success, no-record, bad-address, wrong-edition (the file is no city database of\n"
    "the address's kind) or no-ipv6-database (the IPv6 database cannot be opened); the place\n"
    "fields come with success only. IPv4-mapped addresses (::ffff:a.b.c.d) are looked up in\n"
    "the IPv4 database.\n"
    "\n"
    "Exit status: 0 when every address was answered, 1 when the IPv4 database cannot be opened\n"
    "or the output cannot be written, 2 on a usage error, 3 when IPv6 addresses came and the\n"
    "IPv6 database cannot be opened (their lines say no-ipv6-database; the others answer).\n";

std::string_view ResultName(LookupResult result) {
  switch (result) {
    case LookupResult::kSuccess: return "success";
    case LookupResult::kNoRecord: return "no-record";
    case LookupResult::kBadAddress: return "bad-address";
    case LookupResult::kWrongEdition: return "wrong-edition";
  }
  return "no-record";
}

[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  std::fputs(kUsage, stderr);
  std::exit(kExitUsage);
}

// Buffered output: written in large blocks through a pipe or into a file, line by line to a
// terminal, where someone waits for each answer.
class Output {
 public:
  explicit Output(bool perLine) : perLine_(perLine) { buffer_.reserve(kBlock + 4096); }
  ~Output() { Flush(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  std::string& Buffer() { return buffer_; }
  // After each line.
  void LineDone() {
    if (perLine_ || buffer_.size() >= kBlock) Flush();
  }
  void Flush() {
    std::size_t done = 0;
    while (done < buffer_.size() && !failed_) {
      const ssize_t written = ::write(STDOUT_FILENO, buffer_.data() + done, buffer_.size() - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0)
        failed_ = true;
      else
        done += static_cast<std::size_t>(written);
    }
    buffer_.clear();
  }
  bool Failed() const { return failed_; }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  bool perLine_;
  bool failed_ = false;
  std::string buffer_;
};

class Lookup {
 public:
  Lookup(const std::string& database, std::string databaseV6, OutputFormat format, Output& output)
      : reader_(database, velmara::ReadMode::kMapped),
        databaseV6_(std::move(databaseV6)),
        format_(format),
        output_(output) {}

  void Answer(std::string_view address) {
    velmara::CityRecord& city = city_;
    const velmara::ParsedAddress parsed = velmara::ParseAnyAddress(std::string(address));
    LookupResult result = LookupResult::kBadAddress;
    const CityDatabase* answeredBy = &reader_;
    switch (parsed.family) {
      case velmara::ParsedAddress::Family::kBad: break;
      case velmara::ParsedAddress::Family::kV4:
        result = reader_.FindCityByNumber(parsed.v4, city);
        break;
      case velmara::ParsedAddress::Family::kV6: {
        CityDatabase* v6 = ReaderV6();
        if (v6 == nullptr) {
          Print({address, kNoV6Database});
          return;
        }
        answeredBy = v6;
        result = v6->FindCityByAddress6(parsed.v6, city);
        break;
      }
    }
    velmara::lookup::Answer answer{address, ResultName(result)};
    if (result == LookupResult::kSuccess) {
      answer.city = &city;
      answer.metroArea =
          velmara::CarriesMetroArea(answeredBy->Edition()) && city.countryCode == "US";
    }
    Print(answer);
  }

  // A text that cannot be an address, answered without looking at it.
  void AnswerBadAddress(std::string_view text) {
    Print({text, ResultName(LookupResult::kBadAddress)});
  }

  bool MissedV6() const { return v6Failed_; }

 private:
  void Print(const velmara::lookup::Answer& answer) {
    velmara::lookup::AppendLine(format_, answer, output_.Buffer());
    output_.LineDone();
  }

  // The IPv6 database, opened at the first IPv6 address; nullptr (and one message on standard
  // error) when it cannot be opened.
  CityDatabase* ReaderV6() {
    if (readerV6_ || v6Failed_) return readerV6_.get();
    try {
      readerV6_ = std::make_unique<CityDatabase>(databaseV6_, velmara::ReadMode::kMapped);
    } catch (const velmara::Exception& error) {
      v6Failed_ = true;
      output_.Flush();  // the message comes after the lines before it
      std::fprintf(stderr, "%s\n", error.message().c_str());
    }
    return readerV6_.get();
  }

  CityDatabase reader_;
  std::string databaseV6_;
  std::unique_ptr<CityDatabase> readerV6_;
  bool v6Failed_ = false;
  OutputFormat format_;
  Output& output_;
  velmara::CityRecord city_;
};

// Standard input line by line, each line held up to kMaxLineBytes: an address is far shorter, and
// a longer line (a 200 MB line of a log) is read past, not held.
class LineReader {
 public:
  static constexpr std::size_t kMaxLineBytes = 64 * 1024;

  // The next line, without its LF (and a CR before it); false at the end of the input.
  // `tooLong`: the line was longer than kMaxLineBytes, and `line` holds its first bytes only.
  bool Next(std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    bool any = false;
    for (;;) {
      if (next_ == end_ && !Refill()) {
        if (!any) return false;
        break;
      }
      any = true;
      const char* from = block_.data() + next_;
      const char* to = block_.data() + end_;
      const char* lineEnd = static_cast<const char*>(std::memchr(from, '\n', end_ - next_));
      const char* taken = lineEnd != nullptr ? lineEnd : to;
      const std::size_t room = kMaxLineBytes - line.size();
      const auto size = static_cast<std::size_t>(taken - from);
      line.append(from, std::min(size, room));
      if (size > room) tooLong = true;
      next_ = static_cast<std::size_t>(taken - block_.data()) + (lineEnd != nullptr ? 1 : 0);
      if (lineEnd != nullptr) break;
    }
    if (!tooLong && !line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }

 private:
  bool Refill() {
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, block_.data(), block_.size());
      if (n < 0 && errno == EINTR) continue;
      next_ = 0;
      end_ = n > 0 ? static_cast<std::size_t>(n) : 0;
      return n > 0;
    }
  }

  std::vector<char> block_ = std::vector<char>(64 * 1024);
  std::size_t next_ = 0, end_ = 0;
};

// One output line per input line, blank ones included, so that outputs pair with inputs; CR LF
// ends a line too.
void AnswerStandardInput(Lookup& lookup, const Output& output) {
  LineReader reader;
  std::string line;
  bool tooLong = false;
  while (!output.Failed() && reader.Next(line, tooLong)) {
    if (tooLong) {
      lookup.AnswerBadAddress(line);
    } else {
      lookup.Answer(line);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string database = velmara::kDatabaseFileName;
  std::optional<std::string> databaseV6;
  OutputFormat format = OutputFormat::kTsv;
  std::vector<std::string> addresses;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      addresses.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // --name VALUE and --name=VALUE alike.
    std::optional<std::string> value;
    if (const auto equals = arg.find('='); equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
    }
    auto takeValue = [&](const char* what) {
      if (value) return *value;
      if (i + 1 >= argc) UsageError(arg + " needs " + what);
      return std::string(argv[++i]);
    };
    if (arg == "--help" && !value) {
      std::fputs(kUsage, stdout);
      return kExitDone;
    }
    if (arg == "--version" && !value) {
      std::printf("%s %s\n", kProgram, velmara::kVersion);
      return kExitDone;
    }
    if (arg == "--db") {
      database = takeValue("a FILE");
    } else if (arg == "--db6") {
      databaseV6 = takeValue("a FILE");
    } else if (arg == "--format") {
      const std::string name = takeValue("a FORMAT (tsv, csv or json)");
      const auto named = velmara::lookup::OutputFormatNamed(name);
      if (!named) UsageError("unknown format \"" + name + "\" (tsv, csv or json)");
      format = *named;
    } else {
      UsageError("unknown option " + std::string(argv[i]));
    }
  }
  // The IPv6 database lies beside the IPv4 one unless it is named.
  if (!databaseV6)
    databaseV6 =
        (std::filesystem::path(database).parent_path() / velmara::kDatabaseV6FileName).string();

  Output output(::isatty(STDOUT_FILENO) == 1);
  std::optional<Lookup> lookup;
  try {
    lookup.emplace(database, *databaseV6, format, output);
  } catch (const velmara::Exception& error) {
    std::fprintf(stderr, "%s\n", error.message().c_str());
    return kExitNoDatabase;
  }
  output.Buffer() += velmara::lookup::HeaderLine(format);
  if (!addresses.empty()) {
    for (const std::string& address : addresses) lookup->Answer(address);
  } else {
    AnswerStandardInput(*lookup, output);
  }
  output.Flush();
  if (output.Failed()) return kExitNoDatabase;
  return lookup->MissedV6() ? kExitNoV6Database : kExitDone;
}
