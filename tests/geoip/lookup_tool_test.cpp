// velmara-lookup run as a script runs it: arguments, standard input, output, exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/city_db_writer.h"
#include "tests/support/temp_folder.h"

namespace velmara {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

std::string Slurp(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Runs the program in `dir` with `args`, feeding `input` on standard input when given.
ProgramRun RunLookup(const fs::path& dir, const std::vector<std::string>& args,
                     const std::optional<std::string>& input = std::nullopt) {
  std::ofstream(dir / "stdin", std::ios::binary) << input.value_or("");
  std::string command = "cd " + Quoted(dir) + " && " + Quoted(VELMARA_LOOKUP_PROGRAM);
  for (const std::string& arg : args) command += " " + Quoted(arg);
  command += input ? " <stdin" : " </dev/null";
  command += " >stdout 2>stderr";
  ProgramRun run;
  const int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = Slurp(dir / "stdout");
  run.err = Slurp(dir / "stderr");
  return run;
}

// A fresh folder per test, never shared with the same test running from another build.
class LookupTool : public testing::Test {
 protected:
  test::TempFolder folder_;
  fs::path dir_ = fs::path(folder_.path()).parent_path();
};

const char* const kMountainView2 =
    "8.8.8.8\tsuccess\tUS\tUnited States\tCA\tMountain View\t94043\t37.3860\t-122.0838\t807\t650\n";
const char* const kMountainView6 =
    "8.8.8.8\tsuccess\tUS\tUnited States\tCA\tMountain View\t94043\t37.3860\t-122.0838\t0\t0\n";
const char* const kLondon =
    "81.2.69.160\tsuccess\tGB\tUnited Kingdom\tH9\tLondon\t\t51.5142\t-0.0931\t0\t0\n";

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
  test::WriteCityDatabase(dir_ / "GeoLiteCity.dat", test::SampleCityEntries());
  // Blank lines answer too, so that output line n belongs to input line n; CR LF ends a line.
  const ProgramRun run = RunLookup(dir_, {}, "8.8.8.8\n\n9.9.9.9\r\n81.2.69.160");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kMountainView2 + std::string("\tbad-address\n9.9.9.9\tno-record\n") + kLondon);
  EXPECT_EQ(run.err, "");
}

TEST_F(LookupTool, PrintsTextsAsStoredAndCoordinatesToFourPlaces) {
  test::WriteCityDatabase(
      dir_ / "GeoLiteCity.dat",
      {{"10.0.0.0/8", "DE", "\xE9t\xE9", "K\xC3\xB6ln", "50667", -0.0001, 179.99996},
       {"11.0.0.0/8", "US", "", "", "", -90, -180, 0, 0}});
  const ProgramRun run = RunLookup(dir_, {"10.1.2.3", "11.0.0.1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(
      run.out,
      "10.1.2.3\tsuccess\tDE\tGermany\t\xE9t\xE9\tK\xC3\xB6ln\t50667\t-0.0001\t180.0000\t0\t0\n"
      "11.0.0.1\tsuccess\tUS\tUnited States\t\t\t\t-90.0000\t-180.0000\t0\t0\n");
}

TEST_F(LookupTool, FileThatCannotBeOpened) {
  fs::create_directories(dir_ / "folder");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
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
  };
  const std::string usage = "Usage: velmara-lookup [--db FILE] [ADDRESS...]\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const ProgramRun run = RunLookup(dir_, c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out.rfind(usage, 0) == 0, c.usageOnOut) << run.out;
    EXPECT_EQ(run.err.find(usage) != std::string::npos, c.usageOnErr) << run.err;
  }
}

}  // namespace
}  // namespace velmara
