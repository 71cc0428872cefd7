// Where velmara-update works and what it fetches: folders after the XDG rules, the configuration
// file's one setting, and the monthly file's name and address.
#include "tools/update/update_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/exception.h"
#include "tests/support/expect_error.h"
#include "tests/support/temp_folder.h"

namespace velmara::update {
namespace {

using namespace std::chrono;

// Each case gives an environment and the expected data folder and configuration file. An empty
// expectation means no folder can be worked out.
TEST(UpdateFolders, FollowTheXdgRules) {
  struct Case {
    const char* name;
    Environment environment;
    const char* data;
    const char* config;
  };
  // A relative XDG value is ignored in favour of the HOME fallback. A HOME with a trailing slash
  // gives no doubled slash, and with no HOME and nothing absolute both results are empty.
  const Case cases[] = {
      {"nothing set but HOME",
       {.home = "/home/ann"},
       "/home/ann/.local/share/velmara",
       "/home/ann/.config/velmara/update.conf"},
      {"absolute XDG folders",
       {.home = "/home/ann", .xdgDataHome = "/data", .xdgConfigHome = "/etc/ann"},
       "/data/velmara",
       "/etc/ann/velmara/update.conf"},
      {"relative XDG folders are ignored",
       {.home = "/home/ann", .xdgDataHome = "data", .xdgConfigHome = "./config"},
       "/home/ann/.local/share/velmara",
       "/home/ann/.config/velmara/update.conf"},
      {"a HOME that ends in '/'",
       {.home = "/home/ann/"},
       "/home/ann/.local/share/velmara",
       "/home/ann/.config/velmara/update.conf"},
      {"no HOME and nothing absolute", {.xdgDataHome = "data"}, "", ""},
      {"no HOME but absolute XDG folders",
       {.xdgDataHome = "/d", .xdgConfigHome = "/c"},
       "/d/velmara",
       "/c/velmara/update.conf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The environment is passed in as a value, so no real variable is read or changed.
    EXPECT_EQ(DefaultDataFolder(c.environment), c.data);
    EXPECT_EQ(ConfigFilePath(c.environment), c.config);
  }
}

// Blanks and tabs around the name and the value are trimmed, CR LF endings are accepted, comment
// and blank lines are skipped, and a later source overrides an earlier one.
TEST(UpdateConfiguration, TheSourceSettingAndWhatIsWrongWithALine) {
  using namespace std::string_view_literals;
  struct Case {
    const char* name;
    std::string_view text;
    std::optional<std::string> source;
    const char* error = nullptr;
  };
  // The sv suffix matters for the NUL cases: a plain literal turned into a string_view would stop
  // at the NUL and hide the byte under test. Line numbers count from 1, with comment lines
  // included.
  const Case cases[] = {
      {"empty", "", std::nullopt},
      {"comments and blank lines only", "# mirror\n\n   \n# source = x\n", std::nullopt},
      {"one setting", "source = https://mirror.example/dbip/\n", "https://mirror.example/dbip/"},
      {"blanks, tabs and CR LF", "\t source\t=\thttp://10.0.0.1/db \r\n", "http://10.0.0.1/db"},
      {"the last of two wins", "source = http://a/\nsource = http://b/\n", "http://b/"},
      {"an unknown setting", "# x\nmirror = http://a/\n", std::nullopt,
       "line 2: unknown setting \"mirror\" (the one setting is \"source\")"},
      {"a line that is no setting", "source http://a/\n", std::nullopt,
       "line 1: not a setting \"name = value\": source http://a/"},
      {"an empty source", "source =\n", std::nullopt, "line 1: the source is empty"},
      // A NUL would cut the source short where it is used, and the stamp would record the cut.
      {"a NUL in the source", "# x\nsource = https://mirror.example/\0evil/\n"sv, std::nullopt,
       "line 2: a control byte (0x00) has no place in a setting"},
      {"a NUL in a comment", "# a\0b\nsource = http://a/\n"sv, std::nullopt,
       "line 1: a control byte (0x00) has no place in a setting"},
      {"an escape", "source = http://a/\x1b[2J\n", std::nullopt,
       "line 1: a control byte (0x1B) has no place in a setting"},
      {"a CR inside the line", "source = http://a/\rhttp://b/\n", std::nullopt,
       "line 1: a control byte (0x0D) has no place in a setting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case names either an error or an expected value, and only the first is checked when both
    // could apply.
    if (c.error != nullptr) {
      EXPECT_ERROR(SourceSetting(c.text), UpdateError, c.error);
    } else {
      EXPECT_EQ(SourceSetting(c.text), c.source);
    }
  }
}

// ReadSourceSetting wraps SourceSetting with file handling: the file's path goes before a parse
// error, and read failures carry the system's reason.
TEST(UpdateConfiguration, TheFileNamesItselfInItsErrors) {
  test::TempFolder folder;
  // A file that does not exist gives no setting, not an error.
  EXPECT_EQ(ReadSourceSetting(folder / "none.conf"), std::nullopt);
  std::ofstream(folder / "update.conf") << "source = http://a/\n";
  EXPECT_EQ(ReadSourceSetting(folder / "update.conf"), "http://a/");
  std::ofstream(folder / "bad.conf") << "\nsorce = http://a/\n";
  EXPECT_ERROR(ReadSourceSetting(folder / "bad.conf"), UpdateError,
               folder / "bad.conf" +
                   ": line 2: unknown setting \"sorce\" (the one setting is "
                   "\"source\")");
  // A folder where the file belongs is a read error, not an absent file.
  std::filesystem::create_directory(folder / "folder.conf");
  EXPECT_ERROR(ReadSourceSetting(folder / "folder.conf"), UpdateError,
               "Cannot read " + (folder / "folder.conf") + ": Is a directory");
}

// For each month: the file name, the Unix time of its first second in UTC, and MonthOf mapping
// that second back to the month and the second before it to the month before.
TEST(UpdateMonths, NamesAddressesAndBeginnings) {
  struct Case {
    year_month month;
    const char* fileName;
    std::int64_t start;
  };
  // January 2027 begins 1798761600 - 1796083200 = 2678400 seconds, that is 31 days, after December
  // 2026.
  const Case cases[] = {
      {2026y / December, "dbip-city-lite-2026-12.mmdb.gz", 1796083200},
      {2027y / January, "dbip-city-lite-2027-01.mmdb.gz", 1798761600},
      // The month before January is last year's December.
      {2027y / January - months{1}, "dbip-city-lite-2026-12.mmdb.gz", 1796083200},
      {2024y / March - months{1}, "dbip-city-lite-2024-02.mmdb.gz", 1706745600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    EXPECT_EQ(MonthlyFileName(c.month), c.fileName);
    EXPECT_EQ(MonthStart(c.month), c.start);
    EXPECT_EQ(MonthOf(system_clock::time_point(seconds(c.start))), c.month);
    EXPECT_EQ(MonthOf(system_clock::time_point(seconds(c.start - 1))), c.month - months{1});
  }
  // A source that ends in "/" is used as it is; one without a slash gets a "/" before the file
  // name.
  EXPECT_EQ(MonthlyUrl("https://download.db-ip.com/free/", 2026y / December),
            "https://download.db-ip.com/free/dbip-city-lite-2026-12.mmdb.gz");
  EXPECT_EQ(MonthlyUrl("http://mirror/dbip", 2026y / December),
            "http://mirror/dbip/dbip-city-lite-2026-12.mmdb.gz");
  // The product argument switches to the ASN release's file name; the city release is the default.
  EXPECT_EQ(MonthlyUrl("http://mirror/dbip", 2027y / January, Product::kAsnLite),
            "http://mirror/dbip/dbip-asn-lite-2027-01.mmdb.gz");
  // DateText gives the UTC date: one second before December begins is still 2026-11-30.
  EXPECT_EQ(DateText(1796083200 - 1), "2026-11-30");
  EXPECT_EQ(DateText(1796083200), "2026-12-01");
}

}  // namespace
}  // namespace velmara::update
