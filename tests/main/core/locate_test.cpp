#include "main/core/locate.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/exception.h"
#include "tests/support/city_db_writer.h"
#include "tests/support/expect_error.h"
#include "tests/support/temp_folder.h"

namespace velmara {
namespace {

TEST(IsMalformedAddress, Table) {
  const struct {
    const char* text;
    bool malformed;
  } cases[] = {
      {"192.168.1.1", false},
      {"8.8.8.8", false},
      {"255.255.255.255", false},
      {"1.0.0.0", false},
      {"1.00.000.0", false},
      {"1.2.3.0000", false},
      {"1.2.3.00000000000000000000", false},  // zero of any length converts
      {"100.200.250.199", false},
      {"", true},
      {"1.2.3", true},
      {"1.2.3.4.5", true},
      {"1.2.3.4.", true},
      {".1.2.3", true},
      {"1..2.3", true},
      {"1.2..3", true},
      {"1.2.3.", true},
      {"...", true},
      {"1,2.3.4", true},
      {"1.2.3.4a", true},
      {"1.2.3.-4", true},
      {" 1.2.3.4", true},
      {"1.2.3.4 ", true},
      {"0.1.2.3", true},
      {"01.2.3.4", true},
      {"000.1.1.1", true},
      {"1.02.3.4", true},
      {"10.0.0.01", true},
      {"1.2.3.0255", true},
      {"1.2.3.0000000001", true},
      {"256.1.1.1", true},
      {"1.256.1.1", true},
      {"1.1.256.1", true},
      {"1.2.3.300", true},
      {"1.2.3.256", true},
      {"999.1.1.1", true},
      {"1234.1.1.1", true},
      {"1.1234.1.1", true},
      {"1.2.1234.1", true},
      // Four characters are too many for any part but the last, even where their value would do.
      {"1.2.0000.4", true},
      {"1.0000.3.4", true},
      {"1.2.0001.4", true},
      {"1.2.3.1234", true},
      {"1.2.3.2147483647", true},  // the largest value that still converts
      {"010.1.1.1", true},
      {"0.0.0.0", true},
      // The first malformed part ends the check before the fourth would fail to convert.
      {"256.1.1.99999999999", true},
      {"01.1.1.99999999999", true},
      {"1.2.3.4x99999999999", true},
      {"1.2.3.99999999999.", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsMalformedAddress(c.text), c.malformed) << '"' << c.text << '"';
  }
}

TEST(IsMalformedAddress, FourthPartBeyondTheIntegerRangeIsAConversionError) {
  const char* cases[][2] = {
      {"1.2.3.99999999999", "'99999999999' is not a valid integer value"},
      {"1.2.3.2147483648", "'2147483648' is not a valid integer value"},
      {"1.0.0.00000000002147483648", "'00000000002147483648' is not a valid integer value"},
      {"1.2.3.999999999999999999999999999999",
       "'999999999999999999999999999999' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    EXPECT_ERROR(IsMalformedAddress(c[0]), ConvertError, c[1]);
  }
}

// Runs each test in a fresh directory of its own, as the locate command reads the database from
// the current directory.
class CityText : public ::testing::Test {
 protected:
  void SetUp() override { folder_.emplace(); }
  void TearDown() override { folder_.reset(); }

  // How many descriptors this process holds open on the database file.
  static int OpenDatabaseDescriptors() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const auto target = std::filesystem::read_symlink(entry.path(), error);
      if (!error && target.filename() == kCityDatabaseFile) ++count;
    }
    return count;
  }

  std::optional<test::WorkInTempFolder> folder_;
};

TEST_F(CityText, PlaceTextOrCityNotPresent) {
  auto entries = test::SampleCityEntries();
  entries.push_back({"10.1.0.0/16", "CH", "ZH", "Z\xfcrich", "", 47.37, 8.54});
  test::WriteCityDatabase(kCityDatabaseFile, entries);
  const char* cases[][2] = {
      {"8.8.8.8", "Mountain View, CA, United States"},
      {"81.2.69.160", "London, H9, United Kingdom"},
      {"1.0.0.1", "Brisbane, 07, Australia"},
      {"200.1.2.3", ", , Brazil"},                    // empty city and region stay in the text
      {"10.1.2.3", "Z\xfcrich, ZH, Switzerland"},     // the record's bytes, unconverted
      {"9.9.9.9", "ERROR City not present"},          // no record
      {"255.255.255.255", "ERROR City not present"},  // the reader refuses the all-ones address
  };
  for (const auto& c : cases) EXPECT_EQ(CityTextForAddress(c[0]), c[1]) << c[0];
  EXPECT_EQ(OpenDatabaseDescriptors(), 0);
}

TEST_F(CityText, FileThatIsNoCityEditionGivesCityNotPresent) {
  test::CityDbOptions countryEdition;
  countryEdition.editionByte = 1;
  test::WriteCityDatabase(kCityDatabaseFile, test::SampleCityEntries(), countryEdition);
  EXPECT_EQ(CityTextForAddress("8.8.8.8"), "ERROR City not present");
}

TEST_F(CityText, MissingFileIsTheOpenError) {
  EXPECT_ERROR(CityTextForAddress("8.8.8.8"), std::exception,
               "Cannot open file \"" + (folder_->path() / kCityDatabaseFile).string() +
                   "\". No such file or directory");
  EXPECT_EQ(OpenDatabaseDescriptors(), 0);
}

TEST_F(CityText, EveryCallReadsTheFileAnew) {
  test::WriteCityDatabase(kCityDatabaseFile,
                          {{"8.8.8.0/24", "US", "CA", "Mountain View", "", 1, 2}});
  EXPECT_EQ(CityTextForAddress("8.8.8.8"), "Mountain View, CA, United States");
  test::WriteCityDatabase(kCityDatabaseFile, {{"8.8.0.0/16", "DE", "16", "Berlin", "", 3, 4}});
  EXPECT_EQ(CityTextForAddress("8.8.8.8"), "Berlin, 16, Germany");
  std::filesystem::remove(kCityDatabaseFile);
  EXPECT_ERROR(CityTextForAddress("8.8.8.8"), FileError, testing::StartsWith("Cannot open file "));
}

// A list's IPv6 addresses read GeoLiteCityv6.dat beside GeoLiteCity.dat. Its absence, or a file
// that is no IPv6 city database, is no error: the place is not present, and the problem names
// the file for the one box a list shows.
TEST_F(CityText, Ipv6PlaceTextFromTheIpv6FileAndItsProblemsNamed) {
  const auto address = [](const char* text) { return *CityDatabase::ParseAddress6(text); };
  const std::string path = (folder_->path() / kCityDatabaseV6File).string();
  std::string problem;
  EXPECT_EQ(CityTextForAddress6(address("2001:db8::1"), &problem), "ERROR City not present");
  EXPECT_EQ(problem, "Cannot open file \"" + path + "\". No such file or directory");
  EXPECT_EQ(Ipv6DatabaseProblem(), problem);

  // The IPv4 file under the IPv6 name.
  test::WriteCityDatabase(kCityDatabaseV6File, test::SampleCityEntries());
  problem.clear();
  EXPECT_EQ(CityTextForAddress6(address("2001:db8::1"), &problem), "ERROR City not present");
  EXPECT_EQ(problem, "\"" + path + "\" is no IPv6 city database.");

  test::CityDbOptions ipv6;
  ipv6.editionByte = 30;
  test::WriteCityDatabase(kCityDatabaseV6File, test::SampleCityEntriesV6(), ipv6);
  problem.clear();
  EXPECT_EQ(CityTextForAddress6(address("2001:db8::1"), &problem), "Berlin, 16, Germany");
  EXPECT_EQ(CityTextForAddress6(address("2a02:c7f::9"), &problem), "London, H9, United Kingdom");
  EXPECT_EQ(CityTextForAddress6(address("2001:db8::2"), &problem), "ERROR City not present");
  EXPECT_EQ(problem, "");
  EXPECT_EQ(Ipv6DatabaseProblem(), "");
  EXPECT_EQ(OpenDatabaseDescriptors(), 0);
}

TEST(ResolveHostName, LoopbackResolvesFromTheHostsFile) {
  EXPECT_EQ(ResolveHostName("127.0.0.1"), "localhost");
}

TEST(ResolveHostName, TheResolversNameOrUnresolvedHost) {
  struct Case {
    const char* address;
    const char* asked;  // the address the resolver was asked about
    std::optional<std::string> answer;
    const char* text;
  };
  const Case cases[] = {
      {"192.0.2.7", "192.0.2.7", "host.example", "host.example"},
      {"192.0.2.7", "192.0.2.7", std::nullopt, "Unresolved Host"},
      // Not examined first: what inet_addr cannot read is asked about as 255.255.255.255.
      {"255.255.255.255", "255.255.255.255", std::nullopt, "Unresolved Host"},
      {"1.2.3.4a", "255.255.255.255", "broadcast", "broadcast"},
      // A list's IPv6 address is asked about as IPv6.
      {"2001:db8::7", "2001:db8::7", "six.example", "six.example"},
      {"2001:db8::7x", "255.255.255.255", std::nullopt, "Unresolved Host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    std::vector<std::string> asked;
    const std::string text = ResolveHostName(c.address, [&](const IpAddress& address) {
      asked.push_back(address.Text());
      return c.answer;
    });
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(asked, std::vector<std::string>{c.asked});
  }
}

}  // namespace
}  // namespace velmara
