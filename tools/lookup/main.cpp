// velmara-lookup: looks IPv4 and IPv6 addresses up in the city databases and prints one line per
// address (tab-separated, CSV or JSON Lines), for scripts and batches; with --asn also each
// address's network, with --find the addresses of any text (a log) once each with how often they
// came, with --summary the list's countries, regions, cities and networks ranked. The output
// formats are stable; scripts rely on them.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.h"
#include "common/exception.h"
#include "common/file_names.h"
#include "geoip/asn_database.h"
#include "geoip/city_database.h"
#include "main/core/address_finder.h"
#include "main/core/address_list_reader.h"
#include "main/core/list_summary.h"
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
constexpr int kExitNoDatabase = 1;    // a database or a FILE cannot be opened, or output failed
constexpr int kExitUsage = 2;         // unknown option, missing or bad option value
constexpr int kExitNoV6Database = 3;  // IPv6 addresses came and the IPv6 database cannot be opened

// The most different addresses --find and --summary keep (about 100 bytes each): more are not
// read, and the exit status says so.
constexpr std::size_t kMaxAddresses = 10'000'000;

constexpr const char* kUsage =
    "Usage: velmara-lookup [OPTION...] [ADDRESS...]\n"
    "       velmara-lookup --find [OPTION...] [FILE...]\n"
    "Looks each IPv4 or IPv6 ADDRESS up in the city databases. With no ADDRESS, reads one\n"
    "address per line from standard input (every line answers, blank ones included).\n"
    "\n"
    "Options:\n"
    "  --db FILE        the IPv4 city database (default: GeoLiteCity.dat in the current folder)\n"
    "  --db6 FILE       the IPv6 city database (default: GeoLiteCityv6.dat beside the IPv4 one);\n"
    "                   opened at the first IPv6 address\n"
    "  --asn            also each address's network: its AS number and organisation\n"
    "  --asn-db FILE    the network data (default: asn.mmdb beside the IPv4 city database)\n"
    "  --find           read the addresses out of any text (a log, a report): the FILEs, or\n"
    "                   standard input without FILE or for \"-\"; each IPv4 and IPv6 address\n"
    "                   answers once, in the order it first came, with how often it came\n"
    "  --summary        instead of a line per address, the groups of the addresses: by country,\n"
    "                   region, city and (with --asn) network, most hits first\n"
    "  --format FORMAT  tsv (default), csv or json\n"
    "  --help           this text\n"
    "  --version        the program's name and version\n"
    "\n"
    "One line per address. tsv: fields separated by tabs,\n"
    "  ADDRESS RESULT [COUNTRY-CODE COUNTRY-NAME REGION CITY POSTAL-CODE LATITUDE LONGITUDE\n"
    "  METRO-CODE AREA-CODE] [ASN ORGANIZATION] [HITS]\n"
    "texts as stored, with tab, line feed, carriage return and backslash written as \\t, \\n, \\r\n"
    "and \\\\, other control bytes as \\xNN. csv: a header line, RFC 4180 quoting, the same\n"
    "eleven fields on every line (then asn and organization with --asn, hits with --find).\n"
    "json: one object per line (JSON Lines), null where a field is absent, texts that are\n"
    "not UTF-8 read as Latin-1; \"asn\" and \"organization\" with --asn, \"hits\" with --find.\n"
    "RESULT is success, no-record, bad-address, wrong-edition (the file is no city database of\n"
    "the address's kind) or no-ipv6-database (the IPv6 database cannot be opened); the place\n"
    "fields come with success only, the network's fields with --asn on every line (empty or\n"
    "null where no network holds the address). IPv4-mapped addresses (::ffff:a.b.c.d) are\n"
    "looked up in the IPv4 database.\n"
    "\n"
    "--summary: one line per group, BY KEY NAME ADDRESSES HITS, BY being country, region,\n"
    "city or asn; KEY \"US\", \"US/CA\", \"US/CA/Mountain View\", \"AS15169\"; NAME \"United\n"
    "States\", \"CA, United States\", \"Mountain View, CA, United States\", the organisation.\n"
    "The addresses without a country (region, city, network) are one group, its KEY and NAME\n"
    "empty (null in json). Groups of as many hits rank by addresses, then by which came first.\n"
    "Without --find the address lines count, each a hit; lines that are no address do not.\n"
    "\n"
    "Exit status: 0 when every address was answered, 1 when the IPv4 database or the network\n"
    "data cannot be opened, a FILE cannot be read or holds more than 10000000 different\n"
    "addresses, or the output cannot be written, 2 on a usage error, 3 when IPv6 addresses\n"
    "came and the IPv6 database cannot be opened (their lines say no-ipv6-database; the others\n"
    "answer).\n";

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

// What the lookups found for one address.
struct Looked {
  std::string_view result;
  const velmara::CityRecord* city = nullptr;  // on success
  bool metroArea = false;
  std::optional<velmara::AsnRecord> network{};
};

class Lookup {
 public:
  Lookup(const std::string& database, std::string databaseV6,
         const std::optional<std::string>& asnDatabase, OutputFormat format, bool find,
         Output& output)
      : reader_(database, velmara::ReadMode::kMapped),
        databaseV6_(std::move(databaseV6)),
        format_(format),
        output_(output) {
    columns_.hits = find;
    if (asnDatabase) {
      networks_.emplace(*asnDatabase);
      columns_.network = true;
    }
  }

  velmara::lookup::Columns columns() const { return columns_; }

  void Answer(std::string_view address, std::uint64_t hits = 0) {
    Print(address, Look(velmara::ParseAnyAddress(std::string(address))), hits);
  }

  // Lines answered in order, as Answer answers each (a line marked too long is a bad address);
  // the IPv4 addresses among them walk the tree together first. Stops once output fails.
  void AnswerLines(std::span<const std::string> lines, std::span<const bool> tooLong) {
    parsed_.clear();
    numbers_.clear();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      parsed_.push_back(tooLong[i] ? velmara::ParsedAddress{} : velmara::ParseAnyAddress(lines[i]));
      if (parsed_.back().family == velmara::ParsedAddress::Family::kV4)
        numbers_.push_back(parsed_.back().v4);
    }
    ends_.resize(numbers_.size());
    reader_.WalkTogether(numbers_, ends_);
    std::size_t walked = 0;
    for (std::size_t i = 0; i < lines.size() && !output_.Failed(); ++i) {
      if (tooLong[i]) {
        AnswerBadAddress(lines[i]);
        continue;
      }
      const bool v4 = parsed_[i].family == velmara::ParsedAddress::Family::kV4;
      Print(lines[i], Look(parsed_[i], v4 ? &ends_[walked++] : nullptr), 0);
    }
  }

  // A text that cannot be an address, answered without looking at it.
  void AnswerBadAddress(std::string_view text) {
    Print(text, {.result = ResultName(LookupResult::kBadAddress)}, 0);
  }

  // One address of a list to its summary.
  void Summarize(const velmara::ListAddress& address, velmara::ListSummary& summary) {
    const Looked looked = Look(velmara::ParseAnyAddress(address.text));
    velmara::SummaryEntry entry{.hits = address.hits, .network = looked.network};
    if (looked.city != nullptr) {
      entry.countryCode = looked.city->countryCode;
      entry.countryName = looked.city->countryName;
      entry.region = looked.city->region;
      entry.city = looked.city->city;
    }
    summary.Add(entry);
  }

  bool MissedV6() const { return v6Failed_; }

 private:
  // `walked`: where the tree walk of an IPv4 address ended, when it was walked already.
  Looked Look(const velmara::ParsedAddress& parsed, const std::uint32_t* walked = nullptr) {
    Looked looked{.result = ResultName(LookupResult::kBadAddress)};
    if (networks_) looked.network = networks_->Lookup(parsed);
    LookupResult result = LookupResult::kBadAddress;
    const CityDatabase* answeredBy = &reader_;
    switch (parsed.family) {
      case velmara::ParsedAddress::Family::kBad: return looked;
      case velmara::ParsedAddress::Family::kV4:
        result = walked != nullptr ? reader_.FindCityAtEnd(*walked, city_)
                                   : reader_.FindCityByNumber(parsed.v4, city_);
        break;
      case velmara::ParsedAddress::Family::kV6: {
        CityDatabase* v6 = ReaderV6();
        if (v6 == nullptr) {
          looked.result = kNoV6Database;
          return looked;
        }
        answeredBy = v6;
        result = v6->FindCityByAddress6(parsed.v6, city_);
        break;
      }
    }
    looked.result = ResultName(result);
    if (result == LookupResult::kSuccess) {
      looked.city = &city_;
      looked.metroArea =
          velmara::CarriesMetroArea(answeredBy->Edition()) && city_.countryCode == "US";
    }
    return looked;
  }

  void Print(std::string_view address, const Looked& looked, std::uint64_t hits) {
    const velmara::lookup::Answer answer{.address = address,
                                         .result = looked.result,
                                         .city = looked.city,
                                         .metroArea = looked.metroArea,
                                         .columns = columns_,
                                         .network = looked.network ? &*looked.network : nullptr,
                                         .hits = hits};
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
  std::optional<velmara::AsnDatabase> networks_;
  bool v6Failed_ = false;
  OutputFormat format_;
  velmara::lookup::Columns columns_;
  Output& output_;
  velmara::CityRecord city_;
  std::vector<velmara::ParsedAddress> parsed_;  // AnswerLines' lines
  std::vector<std::uint32_t> numbers_, ends_;   // their IPv4 addresses, and where the walks ended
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

  // Whether a whole line is read in already, so that Next gives it without waiting for input.
  bool HasWholeLine() const {
    return std::memchr(block_.data() + next_, '\n', end_ - next_) != nullptr;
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
// ends a line too. Lines go to the lookup in groups of those read in already: an answer never
// waits for input that has not come.
void AnswerStandardInput(Lookup& lookup, const Output& output) {
  constexpr std::size_t kGroup = 64;
  LineReader reader;
  std::vector<std::string> lines(kGroup);
  bool tooLong[kGroup] = {};
  while (!output.Failed()) {
    std::size_t count = 0;
    while (count < kGroup && (count == 0 || reader.HasWholeLine()) &&
           reader.Next(lines[count], tooLong[count]))
      ++count;
    if (count == 0) break;
    lookup.AnswerLines(std::span(lines).first(count), std::span<const bool>(tooLong, count));
  }
}

// The addresses of plain lines (the arguments, or standard input's lines), each once with how
// many lines gave it, for a summary; lines that are no address are left out.
class AddressLines {
 public:
  // False when the address is a new one and kMaxAddresses are there already.
  bool Add(std::string_view line) {
    const velmara::ParsedAddress parsed = velmara::ParseAnyAddress(std::string(line));
    velmara::IpAddress address;
    switch (parsed.family) {
      case velmara::ParsedAddress::Family::kBad: return true;
      case velmara::ParsedAddress::Family::kV4: address = velmara::IpAddress::V4(parsed.v4); break;
      case velmara::ParsedAddress::Family::kV6: address = velmara::IpAddress::V6(parsed.v6); break;
    }
    return distinct_.Add({line, address});
  }
  void AddStandardInput() {
    LineReader reader;
    std::string line;
    bool tooLong = false;
    while (reader.Next(line, tooLong)) {
      if (!tooLong && !Add(line)) break;
    }
  }
  std::vector<velmara::ListAddress> Take() { return distinct_.Take(); }

 private:
  velmara::DistinctAddresses distinct_{kMaxAddresses};
};

struct CommandLine {
  std::string database = velmara::kDatabaseFileName;
  std::optional<std::string> databaseV6;
  std::optional<std::string> asnDatabase;  // --asn-db
  bool asn = false;
  bool find = false;
  bool summary = false;
  OutputFormat format = OutputFormat::kTsv;
  std::vector<std::string> arguments;  // addresses, or with --find files
};

enum Option : int {
  kHelp = 'h',
  kVersion = 256,
  kDb,
  kDb6,
  kAsn,
  kAsnDb,
  kFind,
  kSummary,
  kFormat
};

// The command line read into `line`; an exit status when the program is to end here (help,
// version; a usage error ends it in UsageError).
std::optional<int> ReadCommandLine(int argc, char** argv, CommandLine& line) {
  static const option kLongOptions[] = {{"help", no_argument, nullptr, kHelp},
                                        {"version", no_argument, nullptr, kVersion},
                                        {"db", required_argument, nullptr, kDb},
                                        {"db6", required_argument, nullptr, kDb6},
                                        {"asn", no_argument, nullptr, kAsn},
                                        {"asn-db", required_argument, nullptr, kAsnDb},
                                        {"find", no_argument, nullptr, kFind},
                                        {"summary", no_argument, nullptr, kSummary},
                                        {"format", required_argument, nullptr, kFormat},
                                        {nullptr, 0, nullptr, 0}};
  opterr = 0;
  for (int option; (option = getopt_long(argc, argv, ":h", kLongOptions, nullptr)) != -1;) {
    switch (option) {
      case kHelp: std::fputs(kUsage, stdout); return kExitDone;
      case kVersion: std::printf("%s %s\n", kProgram, velmara::kVersion); return kExitDone;
      case kDb: line.database = optarg; break;
      case kDb6: line.databaseV6 = optarg; break;
      case kAsn: line.asn = true; break;
      case kAsnDb: line.asnDatabase = optarg; break;
      case kFind: line.find = true; break;
      case kSummary: line.summary = true; break;
      case kFormat: {
        const auto named = velmara::lookup::OutputFormatNamed(optarg);
        if (!named) UsageError("unknown format \"" + std::string(optarg) + "\" (tsv, csv or json)");
        line.format = *named;
        break;
      }
      case ':': {
        const char* what = optopt == kFormat ? "a FORMAT (tsv, csv or json)" : "a FILE";
        UsageError(velmara::OptionText(kLongOptions, optopt) + " needs " + what);
      }
      default:
        // A known long option given a value it does not take ("--help=yes").
        if (optopt == kHelp || optopt >= kVersion)
          UsageError(velmara::OptionText(kLongOptions, optopt) + " takes no value");
        UsageError("unknown option " + velmara::UnknownArgument(argv));
    }
  }
  for (int i = optind; i < argc; ++i) line.arguments.emplace_back(argv[i]);
  return std::nullopt;
}

// The list's groups, country first, each ranked.
void PrintSummary(const velmara::ListSummary& summary, bool withNetworks, OutputFormat format,
                  Output& output) {
  for (const velmara::SummaryGrouping by : velmara::kSummaryGroupings) {
    if (by == velmara::SummaryGrouping::kAsn && !withNetworks) continue;
    for (const velmara::SummaryGroup& group : summary.Ranked(by)) {
      velmara::lookup::AppendSummaryLine(format, group, output.Buffer());
      output.LineDone();
    }
  }
}

// The list reached kMaxAddresses: the rest of it was not read.
void SayFull() {
  std::fprintf(stderr, "%s: stopped reading at %zu different addresses\n", kProgram, kMaxAddresses);
}

// The addresses the FILEs hold (standard input for none, or for "-"); what could not be read is
// told on standard error. False when a FILE could not be read whole.
bool FindAddresses(const std::vector<std::string>& files,
                   std::vector<velmara::ListAddress>& addresses) {
  std::vector<velmara::ListSource> sources;
  for (const std::string& file : files) {
    sources.push_back(file == "-" ? velmara::ListSource::StandardInput()
                                  : velmara::ListSource::File(file));
  }
  if (sources.empty()) sources.push_back(velmara::ListSource::StandardInput());
  const std::atomic<bool> stop{false};
  velmara::AddressListReading reading = velmara::ReadAddressList(sources, stop, {}, kMaxAddresses);
  for (const velmara::SourceProblem& problem : reading.problems)
    std::fprintf(stderr, "%s: %s\n", kProgram, problem.message.c_str());
  if (reading.full) SayFull();
  addresses = std::move(reading.addresses);
  return reading.problems.empty() && !reading.full;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  if (const auto status = ReadCommandLine(argc, argv, line)) return *status;
  // The IPv6 database and the network data lie beside the IPv4 database unless they are named.
  const std::filesystem::path folder = std::filesystem::path(line.database).parent_path();
  if (!line.databaseV6) line.databaseV6 = (folder / velmara::kDatabaseV6FileName).string();
  std::optional<std::string> asnDatabase;
  if (line.asn)
    asnDatabase = line.asnDatabase.value_or((folder / velmara::kAsnDatabaseFileName).string());

  Output output(::isatty(STDOUT_FILENO) == 1);
  std::optional<Lookup> lookup;
  try {
    lookup.emplace(line.database, *line.databaseV6, asnDatabase, line.format,
                   line.find && !line.summary, output);
  } catch (const velmara::Exception& error) {
    std::fprintf(stderr, "%s\n", error.message().c_str());
    return kExitNoDatabase;
  }
  bool allRead = true;
  if (line.find || line.summary) {
    // The whole list first: each address answers once, with its hits.
    std::vector<velmara::ListAddress> addresses;
    if (line.find) {
      allRead = FindAddresses(line.arguments, addresses);
    } else {
      AddressLines lines;
      for (const std::string& argument : line.arguments) {
        if (!lines.Add(argument)) break;
      }
      if (line.arguments.empty()) lines.AddStandardInput();
      addresses = lines.Take();
      if (addresses.size() >= kMaxAddresses) {
        SayFull();
        allRead = false;
      }
    }
    if (line.summary) {
      velmara::ListSummary summary(false);
      for (const velmara::ListAddress& address : addresses) lookup->Summarize(address, summary);
      output.Buffer() += velmara::lookup::SummaryHeaderLine(line.format);
      PrintSummary(summary, line.asn, line.format, output);
    } else {
      output.Buffer() += velmara::lookup::HeaderLine(line.format, lookup->columns());
      for (const velmara::ListAddress& address : addresses) {
        if (output.Failed()) break;
        lookup->Answer(address.text, address.hits);
      }
    }
  } else {
    output.Buffer() += velmara::lookup::HeaderLine(line.format, lookup->columns());
    if (!line.arguments.empty()) {
      for (const std::string& address : line.arguments) lookup->Answer(address);
    } else {
      AnswerStandardInput(*lookup, output);
    }
  }
  output.Flush();
  if (output.Failed() || !allRead) return kExitNoDatabase;
  return lookup->MissedV6() ? kExitNoV6Database : kExitDone;
}
