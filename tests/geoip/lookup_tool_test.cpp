// velmara-lookup run as a script runs it: arguments, standard input, output, exit status.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/city_db_writer.h"
#include "tests/support/mmdb_writer.h"
#include "tests/support/temp_folder.h"
#include "velmara/version.h"

namespace velmara {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Result of one run. status is the exit code, or -1 when the shell did not exit normally; out and
// err hold the whole standard output and standard error as bytes.
struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// Reads a file whole in binary mode, so CR and NUL bytes survive. A file that cannot be opened
// yields an empty string.
std::string Slurp(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Wraps text in single quotes for /bin/sh, so spaces, double quotes, commas and backslashes reach
// the program unchanged. The text itself must hold no single quote.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Runs the program in `dir` with `args`, feeding `input` on standard input when given.
ProgramRun RunLookup(const fs::path& dir, const std::vector<std::string>& args,
                     const std::optional<std::string>& input = std::nullopt) {
  // The stdin file is rewritten on every run, empty when no input is given, so it never carries a
  // previous run's text.
  std::ofstream(dir / "stdin", std::ios::binary) << input.value_or("");
  // The shell changes into dir first, so relative paths in args such as city.dat, and the default
  // database name, resolve against dir.
  std::string command = "cd " + Quoted(dir) + " && " + Quoted(VELMARA_LOOKUP_PROGRAM);
  for (const std::string& arg : args) command += " " + Quoted(arg);
  // With no input, standard input is /dev/null. A program that reads it then sees end of input at
  // once instead of inheriting the test runner's input.
  command += input ? " <stdin" : " </dev/null";
  // Output goes to files, not a terminal, so the program buffers and writes as it would inside a
  // script.
  command += " >stdout 2>stderr";
  ProgramRun run;
  // std::system runs the line through the shell and waits for it to finish; the raw wait status is
  // decoded below.
  const int raw = std::system(command.c_str());
  // A normal exit gives its code. Death by a signal, or a shell that failed to start, gives -1,
  // which no case expects.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = Slurp(dir / "stdout");
  run.err = Slurp(dir / "stderr");
  return run;
}

// A fresh folder per test, never shared with the same test running from another build.
class LookupTool : public testing::Test {
 protected:
  // Declared before dir_ because members initialise in declaration order, and dir_ is computed
  // from folder_.
  test::TempFolder folder_;
  // Runs happen in the parent of folder_'s path; every file the tests write, read or name
  // relatively lives there.
  fs::path dir_ = fs::path(folder_.path()).parent_path();
};

// One answer line in the default tab-separated format. Columns follow the CSV header: address,
// result, country code and name, region, city, postal code, latitude, longitude, metro code, area
// code. The edition-2 line carries metro 807 and area 650.
const char* const kMountainView2 =
    "8.8.8.8\tsuccess\tUS\tUnited States\tCA\tMountain View\t94043\t37.3860\t-122.0838\t807\t650\n";
// The same place from an edition-6 file, where metro and area print as 0.
const char* const kMountainView6 =
    "8.8.8.8\tsuccess\tUS\tUnited States\tCA\tMountain View\t94043\t37.3860\t-122.0838\t0\t0\n";
// The postal code is empty, which leaves two tabs in a row.
const char* const kLondon =
    "81.2.69.160\tsuccess\tGB\tUnited Kingdom\tH9\tLondon\t\t51.5142\t-0.0931\t0\t0\n";

// One sample database, rewritten with a different edition byte for each case, is asked the same
// five addresses.
TEST_F(LookupTool, AnswersPerEdition) {
  struct Case {
    const char* what;
    std::uint8_t editionByte;
    std::string expected;
  };
  const std::string rest = "9.9.9.9\tno-record\n0.0.0.0\tbad-address\nlocalhost\tbad-address\n";
  const Case cases[] = {
      {"edition 2", 2, kMountainView2 + std::string(kLondon) + rest},
      {"edition 6", 6, kMountainView6 + std::string(kLondon) + rest},
      {"edition byte 111 is edition 6", 111, kMountainView6 + std::string(kLondon) + rest},
      {"edition 1", 1,
       "8.8.8.8\twrong-edition\n81.2.69.160\twrong-edition\n9.9.9.9\twrong-edition\n"
       "0.0.0.0\tbad-address\nlocalhost\tbad-address\n"},
      {"edition byte 105", 105,
       "8.8.8.8\twrong-edition\n81.2.69.160\twrong-edition\n9.9.9.9\twrong-edition\n"
       "0.0.0.0\tbad-address\nlocalhost\tbad-address\n"},
      {"edition 9", 9,
       "8.8.8.8\twrong-edition\n81.2.69.160\twrong-edition\n9.9.9.9\twrong-edition\n"
       "0.0.0.0\tbad-address\nlocalhost\tbad-address\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Same path in every iteration; each run opens the file afresh, so each case reads only its
    // own edition byte.
    test::WriteCityDatabase(dir_ / "city.dat", test::SampleCityEntries(),
                            {.editionByte = c.editionByte});
    const ProgramRun run = RunLookup(
        dir_, {"--db", "city.dat", "8.8.8.8", "81.2.69.160", "9.9.9.9", "0.0.0.0", "localhost"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.expected);
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(LookupTool, ReadsAddressesFromStandardInputOneLineEach) {
  // No --db is given, so the program opens GeoLiteCity.dat from its working folder.
  test::WriteCityDatabase(dir_ / "GeoLiteCity.dat", test::SampleCityEntries());
  // Blank lines answer too, so that output line n belongs to input line n; CR LF ends a line.
  const ProgramRun run = RunLookup(dir_, {}, "8.8.8.8\n\n9.9.9.9\r\n81.2.69.160");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kMountainView2 + std::string("\tbad-address\n9.9.9.9\tno-record\n") + kLondon);
  EXPECT_EQ(run.err, "");
}

// A line far longer than any address (a 100 MB line of a log) answers bad-address from its first
// 64 KiB, and is read past, not held: the program's memory stays small.
TEST_F(LookupTool, ALongLineAnswersBadAddressWithoutBeingHeld) {
  test::WriteCityDatabase(dir_ / "GeoLiteCity.dat", test::SampleCityEntries());
  // Bypasses RunLookup to pipe 100,000,000 '7' bytes with no line end, then a line end and
  // 8.8.8.8. head and tr produce the data, so this process never holds it either.
  const std::string command = "cd " + Quoted(dir_) +
                              " && { head -c 100000000 /dev/zero | tr '\\0' 7; "
                              "printf '\\n8.8.8.8\\n'; } | " +
                              Quoted(VELMARA_LOOKUP_PROGRAM) + " >stdout 2>stderr";
  const int raw = std::system(command.c_str());
  // RUSAGE_CHILDREN reports the largest resident size among reaped children, here the shell, head,
  // tr and the program. On Linux ru_maxrss is in KiB, so the bound below is 32 MiB, well under the
  // 100 MB line.
  rusage children{};
  ::getrusage(RUSAGE_CHILDREN, &children);
  ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << Slurp(dir_ / "stderr");
  EXPECT_LT(children.ru_maxrss, 32 * 1024) << "KiB at the most";
  const std::string out = Slurp(dir_ / "stdout");
  EXPECT_EQ(out, std::string(64 * 1024, '7') + "\tbad-address\n" + kMountainView2);
}

TEST_F(LookupTool, PrintsTextsAsStoredAndCoordinatesToFourPlaces) {
  // Entries give network, country, region, city, postal code, latitude, longitude and, when
  // present, metro and area codes. The first entry leaves out those last two and still prints 0 0.
  test::WriteCityDatabase(
      dir_ / "GeoLiteCity.dat",
      {{"10.0.0.0/8", "DE", "\xE9t\xE9", "K\xC3\xB6ln", "50667", -0.0001, 179.99996},
       {"11.0.0.0/8", "US", "", "", "", -90, -180, 0, 0}});
  const ProgramRun run = RunLookup(dir_, {"10.1.2.3", "11.0.0.1"});
  EXPECT_EQ(run.status, 0);
  // Region bytes E9 74 E9 (Latin-1) and the UTF-8 city go out untouched in TSV. -0.0001 keeps its
  // sign at four places, 179.99996 rounds up to 180.0000, and -90 and -180 print with four zeros.
  EXPECT_EQ(
      run.out,
      "10.1.2.3\tsuccess\tDE\tGermany\t\xE9t\xE9\tK\xC3\xB6ln\t50667\t-0.0001\t180.0000\t0\t0\n"
      "11.0.0.1\tsuccess\tUS\tUnited States\t\t\t\t-90.0000\t-180.0000\t0\t0\n");
}

// Every case exits 1 with empty standard output even though standard input holds an address: a
// database that cannot be opened stops the run before any answer.
TEST_F(LookupTool, FileThatCannotBeOpened) {
  fs::create_directories(dir_ / "folder");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The message names the path joined to the working folder even when --db was given relatively,
  // and ends with the system's error text.
  const Case cases[] = {
      {{"8.8.8.8"},
       "Cannot open file \"" + (dir_ / "GeoLiteCity.dat").string() +
           "\". No such file or directory\n"},
      {{"--db", "missing.dat"},
       "Cannot open file \"" + (dir_ / "missing.dat").string() + "\". No such file or directory\n"},
      {{"--db", "folder", "8.8.8.8"},
       "Cannot open file \"" + (dir_ / "folder").string() + "\". Is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProgramRun run = RunLookup(dir_, c.args, "8.8.8.8\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

// --help wins wherever it stands and exits 0 with the usage on standard output. Every misuse exits
// 2 with the usage on standard error: an unknown option, an unknown format, --db, --format or
// --db6 without a value, and --help=yes.
TEST_F(LookupTool, UsageAndItsErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool usageOnOut, usageOnErr;
  };
  const Case cases[] = {
      {{"--help"}, 0, true, false},
      {{"8.8.8.8", "--help"}, 0, true, false},
      {{"--db"}, 2, false, true},
      {{"--verbose", "8.8.8.8"}, 2, false, true},
      {{"--format", "xml", "8.8.8.8"}, 2, false, true},
      {{"--format"}, 2, false, true},
      {{"--db6"}, 2, false, true},
      {{"--help=yes"}, 2, false, true},
  };
  const std::string usage = "Usage: velmara-lookup [OPTION...] [ADDRESS...]\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const ProgramRun run = RunLookup(dir_, c.args);
    EXPECT_EQ(run.status, c.status);
    // rfind(usage, 0) == 0 holds only when standard output begins with the usage line.
    EXPECT_EQ(run.out.rfind(usage, 0) == 0, c.usageOnOut) << run.out;
    // On standard error the usage may follow an error line, so only its presence is checked.
    EXPECT_EQ(run.err.find(usage) != std::string::npos, c.usageOnErr) << run.err;
  }
}

// Each first error line names the offending option or value and exits 2. The help must mention
// every option, the no-ipv6-database result and exit statuses 0 to 3.
TEST_F(LookupTool, ErrorsNameTheOptionAndHelpListsEveryOptionAndStatus) {
  struct Case {
    std::vector<std::string> args;
    std::string firstErrorLine;
  };
  const Case cases[] = {
      {{"--verbose"}, "velmara-lookup: unknown option --verbose\n"},
      {{"--format=xml"}, "velmara-lookup: unknown format \"xml\" (tsv, csv or json)\n"},
      {{"--db"}, "velmara-lookup: --db needs a FILE\n"},
      {{"--format"}, "velmara-lookup: --format needs a FORMAT (tsv, csv or json)\n"},
      {{"--help=yes"}, "velmara-lookup: --help takes no value\n"},
      {{"--asn-db"}, "velmara-lookup: --asn-db needs a FILE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const ProgramRun run = RunLookup(dir_, c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // Keeps standard error up to and including its first LF. With no LF at all, find gives npos,
    // npos + 1 wraps to 0, and the empty prefix fails the comparison.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), c.firstErrorLine);
  }
  const ProgramRun help = RunLookup(dir_, {"--help"});
  // "--asn " ends with a space so that it cannot match inside "--asn-db".
  for (const char* part : {"--db FILE", "--db6 FILE", "--asn ", "--asn-db FILE", "--find",
                           "--summary", "--format FORMAT", "--help", "--version",
                           "no-ipv6-database", "Exit status: 0", " 1 when", " 2 on", " 3 when"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
}

// The version is the project's, given to the build.
TEST_F(LookupTool, VersionNamesTheProgramAndTheProjectVersion) {
  const ProgramRun run = RunLookup(dir_, {"--version"});
  EXPECT_EQ(run.status, 0);
  // kVersion comes from velmara/version.h, so this expectation follows the build's version with no
  // edit here.
  EXPECT_EQ(run.out, std::string("velmara-lookup ") + kVersion + "\n");
  EXPECT_EQ(run.err, "");
}

// Texts that break naive output: separators and quotes of every format, line ends inside a
// text, a backslash, UTF-8 and Latin-1, control bytes, empty fields; and a record crafted to
// forge a second TSV line.
std::vector<test::CityEntry> AwkwardEntries() {
  // Only the first entry carries metro and area codes; the rest leave them at 0.
  return {
      {"8.8.8.0/24", "US", "CA", "Mountain View", "94043", 37.386, -122.0838, 807, 650},
      {"10.0.0.0/8", "DE", "a,b", "say \"hi\"", "", 1, 2},
      {"11.0.0.0/8", "FR", "\t", "L1\nL2\r", "\\x", 1, 2},
      {"12.0.0.0/8", "DE", "K\xC3\xB6ln", "\xE9t\xE9", "\x01\x7F", 1, 2},
      {"13.0.0.0/8", "GB", "", "X\n9.9.9.9\tsuccess", "", 1, 2},
  };
}

// Each format runs twice, addresses as arguments and then from standard input, and both runs must
// give the same bytes.
TEST_F(LookupTool, EveryFormatKeepsOneLinePerAddressWhateverTheTexts) {
  test::WriteCityDatabase(dir_ / "GeoLiteCity.dat", AwkwardEntries());
  const std::vector<std::string> addresses = {
      "8.8.8.8", "10.1.1.1", "11.1.1.1", "12.1.1.1", "13.1.1.1", "9.9.9.9", "no,such \"address\""};
  struct Case {
    const char* format;
    std::string expected;
  };
  const Case cases[] = {
      {"tsv",
       "8.8.8.8\tsuccess\tUS\tUnited States\tCA\tMountain "
       "View\t94043\t37.3860\t-122.0838\t807\t650\n"
       "10.1.1.1\tsuccess\tDE\tGermany\ta,b\tsay \"hi\"\t\t1.0000\t2.0000\t0\t0\n"
       "11.1.1.1\tsuccess\tFR\tFrance\t\\t\tL1\\nL2\\r\t\\\\x\t1.0000\t2.0000\t0\t0\n"
       "12.1.1.1\tsuccess\tDE\tGermany\tK\xC3\xB6ln\t\xE9t\xE9\t\\x01\\x7F\t1.0000\t2.0000\t0\t0\n"
       "13.1.1.1\tsuccess\tGB\tUnited Kingdom\t\tX\\n9.9.9.9\\tsuccess\t\t1.0000\t2.0000\t0\t0\n"
       "9.9.9.9\tno-record\n"
       "no,such \"address\"\tbad-address\n"},
      {"csv",
       "address,result,country_code,country_name,region,city,postal_code,latitude,longitude,"
       "metro_code,area_code\n"
       "8.8.8.8,success,US,United States,CA,Mountain View,94043,37.3860,-122.0838,807,650\n"
       "10.1.1.1,success,DE,Germany,\"a,b\",\"say \"\"hi\"\"\",,1.0000,2.0000,0,0\n"
       "11.1.1.1,success,FR,France,\t,\"L1\nL2\r\",\\x,1.0000,2.0000,0,0\n"
       "12.1.1.1,success,DE,Germany,K\xC3\xB6ln,\xE9t\xE9,\x01\x7F,1.0000,2.0000,0,0\n"
       "13.1.1.1,success,GB,United Kingdom,,\"X\n9.9.9.9\tsuccess\",,1.0000,2.0000,0,0\n"
       "9.9.9.9,no-record,,,,,,,,,\n"
       "\"no,such \"\"address\"\"\",bad-address,,,,,,,,,\n"},
      {"json",
       R"({"address":"8.8.8.8","result":"success","country_code":"US",)"
       R"("country_name":"United States","region":"CA","city":"Mountain View",)"
       R"("postal_code":"94043","latitude":37.3860,"longitude":-122.0838,"metro_code":807,)"
       R"("area_code":650})"
       "\n"
       R"({"address":"10.1.1.1","result":"success","country_code":"DE","country_name":"Germany",)"
       R"("region":"a,b","city":"say \"hi\"","postal_code":"","latitude":1.0000,)"
       R"("longitude":2.0000,"metro_code":null,"area_code":null})"
       "\n"
       R"({"address":"11.1.1.1","result":"success","country_code":"FR","country_name":"France",)"
       R"("region":"\t","city":"L1\nL2\r","postal_code":"\\x","latitude":1.0000,)"
       R"("longitude":2.0000,"metro_code":null,"area_code":null})"
       "\n"
       // UTF-8 kept; a text that is not UTF-8 read as Latin-1.
       R"({"address":"12.1.1.1","result":"success","country_code":"DE","country_name":"Germany",)"
       "\"region\":\"K\xC3\xB6ln\",\"city\":\"\xC3\xA9t\xC3\xA9\","
       R"("postal_code":"\u0001\u007f","latitude":1.0000,)"
       R"("longitude":2.0000,"metro_code":null,"area_code":null})"
       "\n"
       R"({"address":"13.1.1.1","result":"success","country_code":"GB",)"
       R"("country_name":"United Kingdom","region":"","city":"X\n9.9.9.9\tsuccess",)"
       R"("postal_code":"","latitude":1.0000,"longitude":2.0000,"metro_code":null,)"
       R"("area_code":null})"
       "\n"
       R"({"address":"9.9.9.9","result":"no-record","country_code":null,"country_name":null,)"
       R"("region":null,"city":null,"postal_code":null,"latitude":null,"longitude":null,)"
       R"("metro_code":null,"area_code":null})"
       "\n"
       R"({"address":"no,such \"address\"","result":"bad-address","country_code":null,)"
       R"("country_name":null,"region":null,"city":null,"postal_code":null,"latitude":null,)"
       R"("longitude":null,"metro_code":null,"area_code":null})"
       "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::vector<std::string> args = {"--format", c.format};
    args.insert(args.end(), addresses.begin(), addresses.end());
    ProgramRun run = RunLookup(dir_, args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.expected);
    EXPECT_EQ(run.err, "");
    // The same from standard input, with --format=NAME.
    std::string input;
    // The same addresses one per line, each ending in LF.
    for (const std::string& address : addresses) input += address + "\n";
    // --format=NAME instead of two separate arguments; standard error is not checked on this pass.
    run = RunLookup(dir_, {std::string("--format=") + c.format}, input);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.expected);
  }
}

// Input lines hold whatever the log held: the address field is escaped like the texts.
TEST_F(LookupTool, AddressTextsAreEscapedToo) {
  test::WriteCityDatabase(dir_ / "GeoLiteCity.dat", test::SampleCityEntries());
  // The system's IPv4 parser stops at white space: "8.8.8.8\tx" is 8.8.8.8.
  const std::string input = std::string("8.8.8.8\tx\n\x1B[31m\n\\\n") + std::string("a\0b", 3);
  ProgramRun run = RunLookup(dir_, {}, input);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "8.8.8.8\\tx\tsuccess\tUS\tUnited States\tCA\tMountain View\t94043\t37.3860\t-122.0838"
            "\t807\t650\n\\x1B[31m\tbad-address\n\\\\\tbad-address\na\\x00b\tbad-address\n");
  run = RunLookup(dir_, {"--format", "json"}, input);
  // Everything before the first comma is the address field alone, with the tab escaped as \t.
  EXPECT_EQ(run.out.substr(0, run.out.find(',')), R"({"address":"8.8.8.8\tx")");
  EXPECT_NE(run.out.find(R"({"address":"\u001b[31m","result":"bad-address",)"), std::string::npos);
  EXPECT_NE(run.out.find(R"({"address":"\\","result":"bad-address",)"), std::string::npos);
  EXPECT_NE(run.out.find(R"({"address":"a\u0000b","result":"bad-address",)"), std::string::npos);
}

// IPv4 and IPv6 addresses in one run, each answered from its own file; IPv4-mapped addresses
// from the IPv4 file.
TEST_F(LookupTool, AnswersIpv4AndIpv6FromTheirFiles) {
  // Both files sit in data/, so the relative --db paths name that folder.
  fs::create_directories(dir_ / "data");
  test::WriteCityDatabase(dir_ / "data/GeoLiteCity.dat", test::SampleCityEntries());
  // The IPv6 file gets its own edition byte; a file with the IPv4 edition is refused in its place,
  // as the last check shows.
  test::WriteCityDatabase(dir_ / "data/GeoLiteCityv6.dat", test::SampleCityEntriesV6(),
                          {.editionByte = 31});
  const std::string input =
      "8.8.8.8\n2001:4860::8888\n::ffff:81.2.69.160\n2001:db8::1\n2001:db8::2\n"
      "::ffff:0.0.0.0\n2001:db8::zz\n";
  // IPv6 answers print metro and area as 0, like edition 6.
  const std::string expected =
      std::string(kMountainView2) +
      "2001:4860::8888\tsuccess\tUS\tUnited States\tCA\tMountain View\t94043\t37.3860\t"
      "-122.0838\t0\t0\n"
      "::ffff:81.2.69.160\tsuccess\tGB\tUnited Kingdom\tH9\tLondon\t\t51.5142\t-0.0931\t0\t0\n"
      "2001:db8::1\tsuccess\tDE\tGermany\t16\tBerlin\t10115\t52.5200\t13.4050\t0\t0\n"
      "2001:db8::2\tno-record\n"
      "::ffff:0.0.0.0\tbad-address\n"
      "2001:db8::zz\tbad-address\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  // --db=FILE and --db FILE are both accepted, and --db6 may come before --db.
  const Case cases[] = {
      // The IPv6 file is looked for beside the IPv4 one.
      {"beside --db", {"--db", "data/GeoLiteCity.dat"}},
      {"both named", {"--db6", "data/GeoLiteCityv6.dat", "--db=data/GeoLiteCity.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun run = RunLookup(dir_, c.args, input);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
  }
  // The IPv4 file named as the IPv6 one: its edition is no IPv6 edition.
  const ProgramRun run = RunLookup(
      dir_, {"--db", "data/GeoLiteCity.dat", "--db6", "data/GeoLiteCity.dat", "2001:db8::1"});
  // A wrong IPv6 file is no failure of the run: exit 0, and the line says wrong-edition.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "2001:db8::1\twrong-edition\n");
}

// Without an IPv6 file only IPv6 addresses miss out: their lines say so, the others answer,
// the reason is told once on standard error, and the exit status tells the script.
TEST_F(LookupTool, MissingIpv6FileMattersOnlyForIpv6Addresses) {
  // With only IPv4 addresses the absent IPv6 file is never mentioned: exit 0 and empty standard
  // error.
  test::WriteCityDatabase(dir_ / "GeoLiteCity.dat", test::SampleCityEntries());
  ProgramRun run = RunLookup(dir_, {}, "8.8.8.8\n9.9.9.9\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kMountainView2 + std::string("9.9.9.9\tno-record\n"));
  EXPECT_EQ(run.err, "");

  run = RunLookup(dir_, {"--format", "json"}, "2001:db8::1\n8.8.8.8\n::1\n");
  EXPECT_EQ(run.status, 3);
  const std::string noDatabase =
      R"("result":"no-ipv6-database","country_code":null,"country_name":null,"region":null,)"
      R"("city":null,"postal_code":null,"latitude":null,"longitude":null,"metro_code":null,)"
      R"("area_code":null})";
  EXPECT_EQ(run.out, R"({"address":"2001:db8::1",)" + noDatabase + "\n" +
                         R"({"address":"8.8.8.8","result":"success","country_code":"US",)"
                         R"("country_name":"United States","region":"CA","city":"Mountain View",)"
                         R"("postal_code":"94043","latitude":37.3860,"longitude":-122.0838,)"
                         R"("metro_code":807,"area_code":650})"
                         "\n" +
                         R"({"address":"::1",)" + noDatabase + "\n");
  // One message covers both IPv6 addresses and names the file expected beside the IPv4 one.
  EXPECT_EQ(run.err, "Cannot open file \"" + (dir_ / "GeoLiteCityv6.dat").string() +
                         "\". No such file or directory\n");
}

// Damaged records give no-record, never a line of garbage: the checks of the reader reach the
// tool's answers.
TEST_F(LookupTool, DamagedRecordsGiveNoRecord) {
  test::Bytes farAway = {74};  // FR, three empty texts, latitude 1497.7215
  farAway.insert(farAway.end(), {0, 0, 0, 0xFF, 0xFF, 0xFF, 0x40, 0x77, 0x1B});
  // The first entry's texts are empty and farAway is passed as its last field; the second entry is
  // a well-formed neighbour.
  test::WriteCityDatabase(dir_ / "GeoLiteCity.dat",
                          {{"10.0.0.0/8", "", "", "", "", 0, 0, 0, 0, farAway},
                           {"11.0.0.0/8", "FR", "", "Paris", "", 48.85, 2.35}});
  const ProgramRun run = RunLookup(dir_, {"10.0.0.1", "11.0.0.1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "10.0.0.1\tno-record\n11.0.0.1\tsuccess\tFR\tFrance\t\tParis\t\t48.8500\t"
            "2.3500\t0\t0\n");
}

// --- Lists: --find, --asn, --summary ---

// A log: 8.8.8.8 three times, a London address in IPv6 (upper case, with a port) twice, another
// London one, an address no city record holds, one whose network names no organisation, and an
// IPv6 address of Google's; among times, a MAC address and a C++ scope, which are none.
constexpr const char* kLog =
    "10:01:01 GET from 8.8.8.8 std::vector<int>\n"
    "8.8.8.8 again, mac 00:1a:2b:3c:4d:5e\n"
    "[2A02:C7F::1]:443 then 81.2.69.160.\n"
    "1.1.1.1,8.8.8.8;9.9.9.9\n"
    "client 2001:4860::8888 and 2a02:c7f::1\n";

// Before each list test, adds the IPv6 file, the network database asn.mmdb and access.log (holding
// kLog) to the working folder.
class LookupLists : public LookupTool {
 protected:
  // SetUp runs after the fixture's constructors, so dir_ is already set.
  void SetUp() override {
    test::WriteCityDatabase(dir_ / "GeoLiteCity.dat", test::SampleCityEntries());
    test::WriteCityDatabase(dir_ / "GeoLiteCityv6.dat", test::SampleCityEntriesV6(),
                            {.editionByte = 31});
    test::WriteAsnDatabase(dir_ / "asn.mmdb", test::SampleAsnNetworks());
    std::ofstream(dir_ / "access.log") << kLog;
  }
};

TEST_F(LookupLists, FindAnswersEachAddressOnceWithItsHitsAndNetwork) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // In TSV a no-record row skips the city columns and goes straight to asn, organization and hits;
  // CSV pads it to the header's columns.
  const Case cases[] = {
      {{"--find", "--asn", "access.log"},
       "8.8.8.8\tsuccess\tUS\tUnited States\tCA\tMountain View\t94043\t37.3860\t-122.0838\t807"
       "\t650\t15169\tGoogle LLC\t3\n"
       "2a02:c7f::1\tsuccess\tGB\tUnited Kingdom\tH9\tLondon\t\t51.5142\t-0.0931\t0\t0\t\t\t2\n"
       "81.2.69.160\tsuccess\tGB\tUnited Kingdom\tH9\tLondon\t\t51.5142\t-0.0931\t0\t0\t20712"
       "\tAndrews & Arnold Ltd\t1\n"
       "1.1.1.1\tno-record\t13335\tCloudflare, Inc.\t1\n"
       "9.9.9.9\tno-record\t19281\t\t1\n"
       "2001:4860::8888\tsuccess\tUS\tUnited States\tCA\tMountain View\t94043\t37.3860"
       "\t-122.0838\t0\t0\t15169\tGoogle LLC\t1\n"},
      {{"--find", "--asn", "--format=csv", "access.log"},
       "address,result,country_code,country_name,region,city,postal_code,latitude,longitude,"
       "metro_code,area_code,asn,organization,hits\n"
       "8.8.8.8,success,US,United States,CA,Mountain View,94043,37.3860,-122.0838,807,650,15169,"
       "Google LLC,3\n"
       "2a02:c7f::1,success,GB,United Kingdom,H9,London,,51.5142,-0.0931,0,0,,,2\n"
       "81.2.69.160,success,GB,United Kingdom,H9,London,,51.5142,-0.0931,0,0,20712,"
       "Andrews & Arnold Ltd,1\n"
       "1.1.1.1,no-record,,,,,,,,,,13335,\"Cloudflare, Inc.\",1\n"
       "9.9.9.9,no-record,,,,,,,,,,19281,,1\n"
       "2001:4860::8888,success,US,United States,CA,Mountain View,94043,37.3860,-122.0838,0,0,"
       "15169,Google LLC,1\n"},
      {{"--find", "--asn", "--format", "json", "access.log"},
       R"({"address":"8.8.8.8","result":"success","country_code":"US",)"
       R"("country_name":"United States","region":"CA","city":"Mountain View",)"
       R"("postal_code":"94043","latitude":37.3860,"longitude":-122.0838,"metro_code":807,)"
       R"("area_code":650,"asn":15169,"organization":"Google LLC","hits":3})"
       "\n"
       R"({"address":"2a02:c7f::1","result":"success","country_code":"GB",)"
       R"("country_name":"United Kingdom","region":"H9","city":"London","postal_code":"",)"
       R"("latitude":51.5142,"longitude":-0.0931,"metro_code":null,"area_code":null,)"
       R"("asn":null,"organization":null,"hits":2})"
       "\n"
       R"({"address":"81.2.69.160","result":"success","country_code":"GB",)"
       R"("country_name":"United Kingdom","region":"H9","city":"London","postal_code":"",)"
       R"("latitude":51.5142,"longitude":-0.0931,"metro_code":null,"area_code":null,)"
       R"("asn":20712,"organization":"Andrews & Arnold Ltd","hits":1})"
       "\n"
       R"({"address":"1.1.1.1","result":"no-record","country_code":null,"country_name":null,)"
       R"("region":null,"city":null,"postal_code":null,"latitude":null,"longitude":null,)"
       R"("metro_code":null,"area_code":null,"asn":13335,"organization":"Cloudflare, Inc.",)"
       R"("hits":1})"
       "\n"
       R"({"address":"9.9.9.9","result":"no-record","country_code":null,"country_name":null,)"
       R"("region":null,"city":null,"postal_code":null,"latitude":null,"longitude":null,)"
       R"("metro_code":null,"area_code":null,"asn":19281,"organization":"","hits":1})"
       "\n"
       R"({"address":"2001:4860::8888","result":"success","country_code":"US",)"
       R"("country_name":"United States","region":"CA","city":"Mountain View",)"
       R"("postal_code":"94043","latitude":37.3860,"longitude":-122.0838,"metro_code":null,)"
       R"("area_code":null,"asn":15169,"organization":"Google LLC","hits":1})"
       "\n"},
      // --find alone: the hits, no network; --asn alone: the network, no hits.
      {{"--find", "--format=csv", "access.log"},
       "address,result,country_code,country_name,region,city,postal_code,latitude,longitude,"
       "metro_code,area_code,hits\n"
       "8.8.8.8,success,US,United States,CA,Mountain View,94043,37.3860,-122.0838,807,650,3\n"
       "2a02:c7f::1,success,GB,United Kingdom,H9,London,,51.5142,-0.0931,0,0,2\n"
       "81.2.69.160,success,GB,United Kingdom,H9,London,,51.5142,-0.0931,0,0,1\n"
       "1.1.1.1,no-record,,,,,,,,,,1\n"
       "9.9.9.9,no-record,,,,,,,,,,1\n"
       "2001:4860::8888,success,US,United States,CA,Mountain View,94043,37.3860,-122.0838,0,0,1\n"},
      {{"--asn", "1.1.1.1", "8.8.8.8", "nonsense", "2a02:c7f::1"},
       "1.1.1.1\tno-record\t13335\tCloudflare, Inc.\n" +
           std::string(kMountainView2)
               .insert(std::strlen(kMountainView2) - 1, "\t15169\tGoogle LLC") +
           "nonsense\tbad-address\t\t\n"
           "2a02:c7f::1\tsuccess\tGB\tUnited Kingdom\tH9\tLondon\t\t51.5142\t-0.0931\t0\t0\t\t\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProgramRun run = RunLookup(dir_, c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.expected);
    EXPECT_EQ(run.err, "");
  }
  // Standard input when no FILE is named, and for "-" among FILEs: the texts make one list.
  ProgramRun run = RunLookup(dir_, {"--find"}, kLog);
  EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1),
            std::string(kMountainView2).insert(std::strlen(kMountainView2) - 1, "\t3"));
  run = RunLookup(dir_, {"--find", "--format=csv", "access.log", "-"}, "8.8.8.8 and 5.5.5.5\n");
  // The leading LF makes this match a whole row, not the tail of another.
  EXPECT_NE(run.out.find("\n8.8.8.8,success,US,United States,CA,Mountain View,94043,37.3860,"
                         "-122.0838,807,650,4\n"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(run.out.ends_with("\n5.5.5.5,no-record,,,,,,,,,,1\n")) << run.out;
}

TEST_F(LookupLists, SummaryRanksTheGroupsInEveryFormat) {
  struct Case {
    const char* format;
    std::string expected;
  };
  // The unknown group's key and name are null in JSON and empty in CSV and TSV. Region and city
  // keys join codes with slashes and names with commas, and TSV has no header row.
  const Case cases[] = {
      {"json",
       R"({"by":"country","key":"US","name":"United States","addresses":2,"hits":4})"
       "\n"
       R"({"by":"country","key":"GB","name":"United Kingdom","addresses":2,"hits":3})"
       "\n"
       R"({"by":"country","key":null,"name":null,"addresses":2,"hits":2})"
       "\n"
       R"({"by":"region","key":"US/CA","name":"CA, United States","addresses":2,"hits":4})"
       "\n"
       R"({"by":"region","key":"GB/H9","name":"H9, United Kingdom","addresses":2,"hits":3})"
       "\n"
       R"({"by":"region","key":null,"name":null,"addresses":2,"hits":2})"
       "\n"
       R"({"by":"city","key":"US/CA/Mountain View","name":"Mountain View, CA, United States",)"
       R"("addresses":2,"hits":4})"
       "\n"
       R"({"by":"city","key":"GB/H9/London","name":"London, H9, United Kingdom","addresses":2,)"
       R"("hits":3})"
       "\n"
       R"({"by":"city","key":null,"name":null,"addresses":2,"hits":2})"
       "\n"
       R"({"by":"asn","key":"AS15169","name":"Google LLC","addresses":2,"hits":4})"
       "\n"
       R"({"by":"asn","key":null,"name":null,"addresses":1,"hits":2})"
       "\n"
       R"({"by":"asn","key":"AS20712","name":"Andrews & Arnold Ltd","addresses":1,"hits":1})"
       "\n"
       R"({"by":"asn","key":"AS13335","name":"Cloudflare, Inc.","addresses":1,"hits":1})"
       "\n"
       R"({"by":"asn","key":"AS19281","name":"","addresses":1,"hits":1})"
       "\n"},
      {"csv",
       "by,key,name,addresses,hits\n"
       "country,US,United States,2,4\ncountry,GB,United Kingdom,2,3\ncountry,,,2,2\n"
       "region,US/CA,\"CA, United States\",2,4\nregion,GB/H9,\"H9, United Kingdom\",2,3\n"
       "region,,,2,2\n"
       "city,US/CA/Mountain View,\"Mountain View, CA, United States\",2,4\n"
       "city,GB/H9/London,\"London, H9, United Kingdom\",2,3\ncity,,,2,2\n"
       "asn,AS15169,Google LLC,2,4\nasn,,,1,2\nasn,AS20712,Andrews & Arnold Ltd,1,1\n"
       "asn,AS13335,\"Cloudflare, Inc.\",1,1\nasn,AS19281,,1,1\n"},
      {"tsv",
       "country\tUS\tUnited States\t2\t4\ncountry\tGB\tUnited Kingdom\t2\t3\ncountry\t\t\t2\t2\n"
       "region\tUS/CA\tCA, United States\t2\t4\nregion\tGB/H9\tH9, United Kingdom\t2\t3\n"
       "region\t\t\t2\t2\n"
       "city\tUS/CA/Mountain View\tMountain View, CA, United States\t2\t4\n"
       "city\tGB/H9/London\tLondon, H9, United Kingdom\t2\t3\ncity\t\t\t2\t2\n"
       "asn\tAS15169\tGoogle LLC\t2\t4\nasn\t\t\t1\t2\nasn\tAS20712\tAndrews & Arnold Ltd\t1\t1\n"
       "asn\tAS13335\tCloudflare, Inc.\t1\t1\nasn\tAS19281\t\t1\t1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const ProgramRun run =
        RunLookup(dir_, {"--find", "--asn", "--summary", "--format", c.format, "access.log"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.expected);
    EXPECT_EQ(run.err, "");
  }
  // On plain address lines each line is a hit, lines that are no address count for nothing, and
  // without --asn there are no network groups.
  const ProgramRun run =
      RunLookup(dir_, {"--summary", "--format=csv"}, "8.8.8.8\nnonsense\n\n81.2.69.160\n8.8.8.8\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "by,key,name,addresses,hits\n"
            "country,US,United States,1,2\ncountry,GB,United Kingdom,1,1\n"
            "region,US/CA,\"CA, United States\",1,2\nregion,GB/H9,\"H9, United Kingdom\",1,1\n"
            "city,US/CA/Mountain View,\"Mountain View, CA, United States\",1,2\n"
            "city,GB/H9/London,\"London, H9, United Kingdom\",1,1\n");
}

// What cannot be read is said and changes the exit status; what can is answered all the same.
TEST_F(LookupLists, FilesAndNetworkDataThatCannotBeRead) {
  // An unreadable log is reported with the program's prefix, the name as given and a full stop,
  // and the run exits 1. access.log is still listed, six rows.
  ProgramRun run = RunLookup(dir_, {"--find", "missing.log", "access.log"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "velmara-lookup: Cannot open file \"missing.log\". No such file or directory.\n");
  // Six rows: the six distinct addresses of kLog.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 6) << run.out;

  // Nine bytes: the seven of the address, a NUL and 0x01.
  std::ofstream(dir_ / "binary.log", std::ios::binary) << std::string("8.8.8.8\0\x01", 9);
  // Nothing is listed from a file judged not text, not even the address it begins with; the run
  // exits 1.
  run = RunLookup(dir_, {"--find", "binary.log"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(
      run.err,
      "velmara-lookup: \"binary.log\" is not a text file; no addresses were taken from it.\n");

  // With --asn the default asn.mmdb in the working folder is required. The run exits 1 with
  // nothing answered, and this message has no program prefix.
  fs::remove(dir_ / "asn.mmdb");
  run = RunLookup(dir_, {"--asn", "8.8.8.8"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Cannot open file \"" + (dir_ / "asn.mmdb").string() +
                         "\". No such file or directory\n");
  // --asn-db names it; without --asn nothing opens it.
  test::WriteAsnDatabase(dir_ / "networks.mmdb", test::SampleAsnNetworks());
  // --asn-db points --asn at another file, so the missing asn.mmdb no longer matters.
  run = RunLookup(dir_, {"--asn", "--asn-db", "networks.mmdb", "1.1.1.1"});
  EXPECT_EQ(run.out, "1.1.1.1\tno-record\t13335\tCloudflare, Inc.\n");
  // Without --asn the missing asn.mmdb is never opened: exit 0.
  run = RunLookup(dir_, {"1.1.1.1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "1.1.1.1\tno-record\n");
}

// Someone at a terminal gets each answer as soon as the line is read, while the input stays
// open; into a pipe or a file the output goes in large blocks.
TEST_F(LookupTool, AnswersEachLineAtOnceOnATerminal) {
  // The program's output is a pseudo-terminal and its input a pipe this process keeps open, so the
  // answer arrives only if each line is written out at once.
  test::WriteCityDatabase(dir_ / "GeoLiteCity.dat", test::SampleCityEntries());
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  int terminal = -1;
  // forkpty gives the child a new pseudo-terminal as standard input, output and error, and returns
  // the master side in terminal.
  const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  // Child: the pipe's read end replaces the terminal as standard input. Closing the write end
  // leaves the parent's copy as the only one, so closing it later gives end of input.
  if (child == 0) {
    ::dup2(input[0], 0);
    ::close(input[1]);
    // 126 and 127 mark a failed chdir or exec; either fails the exit-status check below.
    if (::chdir(dir_.c_str()) != 0) ::_exit(126);
    ::execl(VELMARA_LOOKUP_PROGRAM, VELMARA_LOOKUP_PROGRAM, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(input[0]);
  // One line, then the pipe stays open: a program that buffered until end of input would print
  // nothing yet.
  ASSERT_EQ(::write(input[1], "8.8.8.8\n", 8), 8);
  // The answer arrives while standard input is still open (the terminal writes CR LF).
  std::string seen;
  // Waits at most 20 seconds for a full line; poll wakes every 100 ms so the deadline is checked
  // again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (seen.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{terminal, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t got = ::read(terminal, buffer, sizeof buffer);
    // Zero or an error (the child side gone) ends the wait; the comparison below then reports
    // whatever arrived.
    if (got <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(input[1]);
  // Closing the pipe above gave the program end of input; waitpid then collects its status.
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(terminal);
  std::string expected = kMountainView2;
  expected.pop_back();  // its LF
  // The terminal turns LF into CR LF, so the line is compared only up to the CR.
  EXPECT_EQ(seen.substr(0, seen.find('\r')), expected);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace velmara
