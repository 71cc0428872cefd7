// The source stamp: its text both ways, and when it counts for the database beside it.
#include "tools/stamp/source_stamp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "tests/support/temp_folder.h"

namespace velmara::stamp {
namespace {

namespace fs = std::filesystem;

using test::ReadFile;
using test::WriteFile;

TEST(SourceStampText, ParsesWhatItWritesAndRefusesTheRest) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<SourceStamp> stamp;
  };
  const SourceStamp both{.buildEpoch = 1796083200, .databaseSize = 40700000};
  const Case cases[] = {
      {"as written", "build-epoch=1796083200\ndatabase-size=40700000\n", both},
      {"with its source", "build-epoch=1796083200\ndatabase-size=40700000\nsource=https://x/y\n",
       SourceStamp{1796083200, 40700000, "https://x/y"}},
      {"in another order, without the last line end",
       "database-size=40700000\nbuild-epoch=1796083200", both},
      {"comments, blank lines, CR LF and keys of a later version",
       "# made by "
       "velmara-mkdb\r\n\r\nbuild-epoch=1796083200\r\nformat=2\r\ndatabase-size=40700000\r\n",
       both},
      {"the largest number", "build-epoch=18446744073709551615\ndatabase-size=0\n",
       SourceStamp{18446744073709551615ull, 0, ""}},
      {"no size", "build-epoch=1796083200\n", std::nullopt},
      {"no build time", "database-size=40700000\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"a number with a letter", "build-epoch=17960832OO\ndatabase-size=1\n", std::nullopt},
      {"a negative number", "build-epoch=-1\ndatabase-size=1\n", std::nullopt},
      {"a number beyond 64 bits", "build-epoch=18446744073709551616\ndatabase-size=1\n",
       std::nullopt},
      {"blanks around the number", "build-epoch= 1\ndatabase-size=1\n", std::nullopt},
      {"a line without '='", "build-epoch=1\ndatabase-size=1\nGeoLiteCity.dat\n", std::nullopt},
      {"an HTML page", "<html><body>Not Found</body></html>\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseStamp(c.text), c.stamp);
  }
  // A source with line ends stays one line, and the stamp reads back as written.
  const SourceStamp odd{.buildEpoch = 5, .databaseSize = 6, .source = "a\nbuild-epoch=9\tb"};
  EXPECT_EQ(StampText(odd), "build-epoch=5\ndatabase-size=6\nsource=a build-epoch=9 b\n");
  EXPECT_EQ(ParseStamp(StampText(odd)), (SourceStamp{5, 6, "a build-epoch=9 b"}));
}

// The launcher's data folder holds links into the packaged data: the stamp and the database are
// read through them, and the stamp counts only for a database of the size it names.
TEST(SourceStampFiles, CountsOnlyForTheDatabaseItDescribes) {
  test::TempFolder packaged, data;
  WriteFile(packaged / "GeoLiteCity.dat", std::string(1000, 'd'));
  WriteFile(packaged / "GeoLiteCity.source", "build-epoch=1796083200\ndatabase-size=1000\n");
  fs::create_symlink(packaged / "GeoLiteCity.dat", data / "GeoLiteCity.dat");
  fs::create_symlink(packaged / "GeoLiteCity.source", data / kStampFileName);
  const auto stamp = StampOfDatabase(data / kStampFileName, data / "GeoLiteCity.dat");
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(stamp->buildEpoch, 1796083200u);

  struct Case {
    const char* name;
    std::string stamp;     // empty: no stamp file
    std::string database;  // empty: no database
  };
  const Case voids[] = {
      {"a database of another size", "build-epoch=1\ndatabase-size=1000\n", std::string(999, 'd')},
      {"no database", "build-epoch=1\ndatabase-size=1000\n", ""},
      {"no stamp", "", std::string(1000, 'd')},
      {"a stamp too large to be one",
       "build-epoch=1\ndatabase-size=1000\n" + std::string(5000, '#'), std::string(1000, 'd')},
      {"a stamp that does not parse", "database-size=1000\n", std::string(1000, 'd')},
  };
  for (const Case& c : voids) {
    SCOPED_TRACE(c.name);
    test::TempFolder folder;
    if (!c.stamp.empty()) WriteFile(folder / kStampFileName, c.stamp);
    if (!c.database.empty()) WriteFile(folder / "GeoLiteCity.dat", c.database);
    EXPECT_EQ(StampOfDatabase(folder / kStampFileName, folder / "GeoLiteCity.dat"), std::nullopt);
  }
}

TEST(SourceStampFiles, WritingReplacesALinkInsteadOfWritingThroughIt) {
  test::TempFolder packaged, data;
  WriteFile(packaged / "GeoLiteCity.source", "build-epoch=1\ndatabase-size=2\n");
  fs::create_symlink(packaged / "GeoLiteCity.source", data / kStampFileName);
  WriteStamp(data / kStampFileName, {.buildEpoch = 3, .databaseSize = 4, .source = "here"});
  EXPECT_FALSE(fs::is_symlink(data / kStampFileName));
  EXPECT_EQ(ReadFile(data / kStampFileName), "build-epoch=3\ndatabase-size=4\nsource=here\n");
  EXPECT_EQ(ReadFile(packaged / "GeoLiteCity.source"), "build-epoch=1\ndatabase-size=2\n");
  EXPECT_EQ(data.Names(), std::vector<std::string>{kStampFileName});
}

}  // namespace
}  // namespace velmara::stamp
