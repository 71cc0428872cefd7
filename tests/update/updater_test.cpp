// velmara-update's work against a loopback server serving small monthly releases: what ends in
// the data folder, what stays there byte for byte, and what the program says and returns.
#include "tools/update/updater.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/exception.h"
#include "geoip/asn_database.h"
#include "geoip/city_database.h"
#include "tests/support/expect_error.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_folder.h"
#include "tests/update/release_server.h"
#include "tools/stamp/source_stamp.h"
#include "tools/update/update_settings.h"
#include "velmara/version.h"

namespace velmara::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::AsnRelease;
using test::Release;
using test::Served;

// Seconds in a day. The month constants are Unix times of midnight UTC on the first day of the
// month.
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kNovember = 1793491200;  // 2026-11-01, UTC
constexpr std::int64_t kDecember = 1796083200;  // 2026-12-01
// The machine's clock in the tests: 2026-12-21.
constexpr std::int64_t kToday = 1796083200 + 20 * 86400;
// The names the updater asks the server for, city and ASN, for this month and the month before.
constexpr const char* kDecemberFile = "dbip-city-lite-2026-12.mmdb.gz";
constexpr const char* kNovemberFile = "dbip-city-lite-2026-11.mmdb.gz";
constexpr const char* kDecemberAsnFile = "dbip-asn-lite-2026-12.mmdb.gz";
constexpr const char* kNovemberAsnFile = "dbip-asn-lite-2026-11.mmdb.gz";

using test::ReadFile;
using test::WriteFile;

// What the server hands out: an MMDB tree compressed with gzip.
std::string Released(const Release& release) { return test::Gzip(test::ReleaseMmdb(release)); }
std::string ReleasedAsn(const AsnRelease& release) {
  return test::Gzip(test::AsnReleaseMmdb(release));
}

// The files a data folder holds before a run, which a failed run must leave as they were.
struct OldData {
  // File name to contents. std::map keeps the names sorted, which lets ExpectIn compare them with
  // folder.Names().
  std::map<std::string, std::string> files;

  // The three files and, when `epoch` is given, a stamp for them (one of another database's size
  // unless `matches`).
  static OldData Make(std::optional<std::int64_t> epoch, bool matches = true) {
    OldData data;
    data.files["GeoLiteCity.dat"] = "old database";
    data.files["GeoLiteCity.zip"] = "old archive";
    data.files["GeoLiteCityv6.dat"] = "old IPv6 database";
    if (epoch) {
      // The placeholder "old database" is 12 bytes, so a databaseSize of 12 matches
      // GeoLiteCity.dat and 13 does not.
      data.files[kStampFileName] =
          stamp::StampText({.buildEpoch = static_cast<std::uint64_t>(*epoch),
                            .databaseSize = matches ? 12u : 13u,
                            .source = "packaged"});
    }
    return data;
  }
  void WriteTo(const test::TempFolder& folder) const {
    // Each file is written in full, replacing anything of that name.
    for (const auto& [name, bytes] : files) WriteFile(folder / name, bytes);
  }
  void ExpectIn(const test::TempFolder& folder) const {
    // names is built in map order, so it equals the sorted listing only when the folder holds
    // exactly these files.
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) {
      names.push_back(name);
      EXPECT_EQ(ReadFile(folder / name), bytes) << name;
    }
    EXPECT_EQ(folder.Names(), names);
  }
};

// The release in the folder: the three files read as the programs read them, the stamp.
void ExpectReleaseIn(const std::string& folder, const std::string& label, std::uint64_t epoch,
                     const std::string& url) {
  // The files are opened with the readers the programs use, not just compared as bytes.
  const std::string database = folder + "/GeoLiteCity.dat";
  CityDatabase ipv4(database);
  CityRecord city;
  ASSERT_EQ(ipv4.FindCity("81.2.69.142", city), LookupResult::kSuccess);
  EXPECT_EQ(city.city, "London");
  EXPECT_EQ(city.countryCode, "GB");
  ASSERT_EQ(ipv4.FindCity("8.8.8.8", city), LookupResult::kSuccess);
  EXPECT_EQ(city.city, label);
  CityDatabase ipv6(folder + "/GeoLiteCityv6.dat");
  ASSERT_EQ(ipv6.FindCityV6("2001:db8::1", city), LookupResult::kSuccess);
  EXPECT_EQ(city.city, "Paris");
  // The IPv4 networks are the IPv4 file's alone.
  EXPECT_EQ(ipv6.FindCityV6("2002:808:808::1", city), LookupResult::kNoRecord);

  // ZIP_CHECKCONS makes zip_open check the archive's consistency; error receives libzip's code
  // when the open fails.
  int error = 0;
  zip_t* archive =
      zip_open((folder + "/GeoLiteCity.zip").c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(archive, nullptr) << error;
  zip_stat_t member;
  ASSERT_EQ(zip_stat(archive, "GeoLiteCity.dat", 0, &member), 0);
  // The archive's member must be exactly as long as the unpacked .dat beside it.
  EXPECT_EQ(member.size, fs::file_size(database));
  zip_close(archive);

  // The stamp must record this build time, the database's size and the address the release came
  // from.
  EXPECT_EQ(stamp::StampOfDatabase(folder + "/" + kStampFileName, database),
            (stamp::SourceStamp{epoch, fs::file_size(database), url}));
}

// Every run against the fake server uses the fixed date kToday. The 1.5 s stall window keeps the
// stalling cases short.
Options OptionsFor(const test::TempFolder& folder, const test::ReleaseServer& server) {
  Options options{.dataFolder = folder.path(),
                  .source = server.Base(),
                  .now = system_clock::time_point(seconds(kToday))};
  options.limits.stallWindow = milliseconds(1500);
  return options;
}

// One line of requestLines(); joined together, these give the expected sequence of requests.
std::string Get(const char* file) { return std::string("GET /") + file + " HTTP/1.1\n"; }

// Each case sets the data in place and what the server holds, then checks the outcome, the exact
// requests made and the folder afterwards.
TEST(Updater, ReplacesOlderDataAndKeepsCurrentData) {
  struct Case {
    const char* name;
    OldData old;
    std::map<std::string, Served> served;
    Result::Outcome outcome;
    std::string requests;
    const char* label = nullptr;  // the release expected in place when replaced
    std::int64_t epoch = 0;       // its build time
  };
  // A stamp dated after this month began means nothing is asked. Otherwise this month is asked
  // first, and last month only when this month gives 404 and the data in place predates last
  // month. A release no newer than the data in place leaves the outcome current.
  const Case cases[] = {
      {"this month's data in place: nothing asked",
       OldData::Make(kDecember + kDay),
       {},
       Result::Outcome::kCurrent,
       ""},
      {"last month's data while this month's is not out",
       OldData::Make(kNovember + kDay),
       {},
       Result::Outcome::kCurrent,
       Get(kDecemberFile)},
      {"the release in place fetched again",
       OldData::Make(kDecember - kDay),
       {{kDecemberFile, {.body = Released({.buildEpoch = kDecember - kDay})}}},
       Result::Outcome::kCurrent,
       Get(kDecemberFile)},
      {"a new month",
       OldData::Make(kNovember + kDay),
       {{kDecemberFile, {.body = Released({.buildEpoch = kDecember + 3600, .label = "Hobart"})}}},
       Result::Outcome::kReplaced,
       Get(kDecemberFile),
       "Hobart",
       kDecember + 3600},
      {"this month's not out, last month's newer than the data in place",
       OldData::Make(kNovember - 20 * kDay),
       {{kNovemberFile,
         {.body = Released({.buildEpoch = kNovember + 3600, .label = "Launceston"})}}},
       Result::Outcome::kReplaced,
       Get(kDecemberFile) + Get(kNovemberFile),
       "Launceston",
       kNovember + 3600},
      {"no stamp: any release replaces the data",
       OldData::Make(std::nullopt),
       {{kDecemberFile, {.body = Released({.buildEpoch = kDecember + 3600, .label = "Hobart"})}}},
       Result::Outcome::kReplaced,
       Get(kDecemberFile),
       "Hobart",
       kDecember + 3600},
      {"a stamp of a database of another size counts for nothing",
       OldData::Make(kDecember + 10 * kDay, false),
       {{kDecemberFile, {.body = Released({.buildEpoch = kDecember + 3600, .label = "Hobart"})}}},
       Result::Outcome::kReplaced,
       Get(kDecemberFile),
       "Hobart",
       kDecember + 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder folder;
    c.old.WriteTo(folder);
    test::ReleaseServer server(c.served);
    Result result;
    // ASSERT_NO_THROW ends the test at the first case that throws, since the checks after it would
    // read a default Result.
    ASSERT_NO_THROW(result = Update(OptionsFor(folder, server)));
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(server.requestLines(), c.requests);
    // A current outcome must leave every old file, the stamp included, byte for byte.
    if (c.outcome == Result::Outcome::kCurrent) {
      c.old.ExpectIn(folder);
      continue;
    }
    // Only the Launceston case is served from November's file.
    const std::string url =
        server.Base() + (c.label == std::string("Launceston") ? kNovemberFile : kDecemberFile);
    EXPECT_EQ(result.url, url);
    EXPECT_EQ(result.buildEpoch, static_cast<std::uint64_t>(c.epoch));
    ExpectReleaseIn(folder.path(), c.label, static_cast<std::uint64_t>(c.epoch), url);
    // Exactly the stamp and the three data files remain, with no temporary file left behind; the
    // stamp's leading dot sorts it first.
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{".GeoLiteCity.source", "GeoLiteCity.dat",
                                                        "GeoLiteCity.zip", "GeoLiteCityv6.dat"}));
  }
}

// Each case must fail with UpdateError and leave October's files as they were.
TEST(Updater, AnyFailureLeavesTheOldFilesByteForByte) {
  const std::string december = Released({.buildEpoch = kDecember + 3600});
  struct Case {
    const char* name;
    std::map<std::string, Served> served;
    std::string error;
  };
  // The data in place is built at kNovember - 20 days = 2026-10-12, and the "older" release at
  // kNovember - 25 days = 2026-10-07, the two dates the expected message names.
  const Case cases[] = {
      {"a truncated gzip file",
       {{kDecemberFile, {.body = december.substr(0, december.size() - 100)}}},
       "not a whole gzip file: it ends before its end"},
      {"a country database",
       {{kDecemberFile,
         {.body =
              Released({.buildEpoch = kDecember + 3600, .databaseType = "DBIP-Country-Lite"})}}},
       std::string(kDecemberFile) + " is a \"DBIP-Country-Lite\" database, not a city database"},
      {"an IPv4-only database",
       {{kDecemberFile, {.body = Released({.buildEpoch = kDecember + 3600, .ipVersion = 4})}}},
       std::string(kDecemberFile) + " is an IPv4 database"},
      {"records without places",
       {{kDecemberFile, {.body = Released({.buildEpoch = kDecember + 3600, .placeless = true})}}},
       "records found for a sample of addresses have a country and coordinates"},
      {"a release older than the data in place",
       {{kDecemberFile, {.body = Released({.buildEpoch = kNovember - 25 * kDay})}}},
       std::string(kDecemberFile) +
           " was built on 2026-10-07, before the data in place (built on 2026-10-12)"},
      {"neither month there", {}, "Neither "},
      {"a server that stalls",
       {{kDecemberFile,
         {.body = december,
          .cutAfter = static_cast<long long>(december.size() / 2),
          .stall = true}}},
       "stalled"},
      {"a server error", {{kDecemberFile, {.status = 503}}}, "the server answered 503"},
      // Taken, it would keep every real release out ("already current" for ever).
      {"a release built in the future",
       {{kDecemberFile, {.body = Released({.buildEpoch = 4102444800})}}},
       std::string(kDecemberFile) +
           " was built on 2100-01-01, more than a day after this machine's date (2026-12-21)"},
      {"a build time no date holds",
       {{kDecemberFile, {.body = Released({.buildEpoch = UINT64_MAX})}}},
       std::string(kDecemberFile) + " gives its build time as 18446744073709551615 seconds"},
      {"a type that only contains \"city\"",
       {{kDecemberFile,
         {.body = Released(
              {.buildEpoch = kDecember + 3600, .databaseType = "Electricity-Velocity-Prices"})}}},
       "is a \"Electricity-Velocity-Prices\" database, not a city database"},
      {"a place off the globe",
       {{kDecemberFile, {.body = Released({.buildEpoch = kDecember + 3600, .offTheGlobe = true})}}},
       "record of 81.2.70.7/32 in \"http://127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder folder;
    // October's data: older than both months the server might have.
    const OldData old = OldData::Make(kNovember - 20 * kDay);
    old.WriteTo(folder);
    test::ReleaseServer server(c.served);
    // The release is named by its address, never by the file it was unpacked to.
    EXPECT_ERROR(
        Update(OptionsFor(folder, server)), UpdateError,
        testing::AllOf(testing::HasSubstr(c.error), testing::Not(testing::HasSubstr("/proc/"))));
    // ExpectIn also catches a stray file left in the folder.
    old.ExpectIn(folder);
  }
  // Both addresses are named when neither month is there.
  test::TempFolder folder;
  // An empty map answers 404 to every path, so both months are missing.
  test::ReleaseServer none({});
  EXPECT_ERROR(Update(OptionsFor(folder, none)), UpdateError,
               "Neither " + none.Base() + kDecemberFile + " nor " + none.Base() + kNovemberFile +
                   " is there (404 Not Found)");
}

// A stamp from the future would keep every release out: it dates nothing, and the release in
// place is replaced as any release replaces data of unknown date.
TEST(Updater, AStampFromTheFutureDatesNothing) {
  test::TempFolder folder;
  OldData::Make(4102444800).WriteTo(folder);  // 2100-01-01
  const std::string december = Released({.buildEpoch = kDecember + 3600, .label = "Hobart"});
  test::ReleaseServer server({{kDecemberFile, {.body = december}}});
  // The update succeeds even though the stamp claims a build after the release's.
  const Result result = Update(OptionsFor(folder, server));
  EXPECT_EQ(result.outcome, Result::Outcome::kReplaced);
  ExpectReleaseIn(folder.path(), "Hobart", kDecember + 3600, server.Base() + kDecemberFile);
}

// Both conversions come before any file is put in place: a failing IPv6 conversion (here, a
// folder where the IPv6 file belongs) leaves the IPv4 files and the stamp as they were.
TEST(Updater, AFailingIpv6ConversionReplacesNothing) {
  test::TempFolder folder;
  OldData old = OldData::Make(kNovember - 20 * kDay);
  // The IPv6 file is taken out and a folder put in its place, so the IPv6 conversion fails on its
  // output path.
  old.files.erase("GeoLiteCityv6.dat");
  old.WriteTo(folder);
  fs::create_directory(folder / "GeoLiteCityv6.dat");
  test::ReleaseServer server(
      {{kDecemberFile, {.body = Released({.buildEpoch = kDecember + 3600})}}});
  EXPECT_ERROR(Update(OptionsFor(folder, server)), UpdateError,
               testing::HasSubstr("GeoLiteCityv6.dat\" (--out) exists and is not a regular file"));
  // A loop stands in for ExpectIn here: the folder holds a directory that old.files lacks, so a
  // name comparison would fail.
  for (const auto& [name, bytes] : old.files) EXPECT_EQ(ReadFile(folder / name), bytes) << name;
  EXPECT_TRUE(fs::is_directory(folder / "GeoLiteCityv6.dat"));
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{".GeoLiteCity.source", "GeoLiteCity.dat",
                                                      "GeoLiteCity.zip", "GeoLiteCityv6.dat"}));
}

// Makes a file immutable for one scope (root only: a test that cannot skips).
class Immutable {
 public:
  // The descriptor stays open for the object's life so that the destructor can clear the flag
  // through it.
  explicit Immutable(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    int flags = 0;
    // The comma expression sets the immutable bit only after the current flags were read, then
    // writes them back. set_ is true only when the open and both ioctls succeed.
    set_ = fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags |= FS_IMMUTABLE_FL, ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0);
  }
  ~Immutable() {
    int flags = 0;
    // The flag is cleared only when this object set it, so a file that was already immutable is
    // left as it was found.
    if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool set() const { return set_; }

 private:
  int fd_;
  bool set_ = false;
};

// The files are put in place all or none: when the IPv6 file cannot be replaced, the archive and
// the IPv4 file already renamed get their old files back.
TEST(Updater, ARenameThatFailsPutsTheOldFilesBack) {
  test::TempFolder folder;
  const OldData old = OldData::Make(kNovember - 20 * kDay);
  old.WriteTo(folder);
  test::ReleaseServer server(
      {{kDecemberFile, {.body = Released({.buildEpoch = kDecember + 3600})}}});
  {
    // With the IPv6 file immutable, its replacement fails after the other files have been renamed
    // into place.
    Immutable locked(folder / "GeoLiteCityv6.dat");
    if (!locked.set()) GTEST_SKIP() << "no immutable files here (root on ext4 needed)";
    EXPECT_ERROR(Update(OptionsFor(folder, server)), FileError,
                 testing::StartsWith("Cannot replace \"" + (folder / "GeoLiteCityv6.dat") + "\""));
  }
  // The archive and the IPv4 file must hold their old bytes again, and no leftover must remain.
  old.ExpectIn(folder);
}

// The launcher fills the data folder with links into the packaged data: they are read through,
// kept when the update fails, and replaced by regular files when it succeeds, the packaged files
// untouched.
TEST(Updater, LinksIntoThePackagedDataAreReplacedNeverWrittenThrough) {
  // packaged stands for the installed data and folder for the user's data folder of links into it.
  test::TempFolder packaged, folder;
  const OldData old = OldData::Make(kNovember + kDay);
  // Name in the data folder mapped to the packaged file it links to; the stamp links to a packaged
  // file of another name.
  std::map<std::string, std::string> packagedNames{{"GeoLiteCity.dat", "GeoLiteCity.dat"},
                                                   {"GeoLiteCity.zip", "GeoLiteCity.zip"},
                                                   {"GeoLiteCityv6.dat", "GeoLiteCityv6.dat"},
                                                   {kStampFileName, "GeoLiteCity.source"}};
  for (const auto& [name, target] : packagedNames) {
    WriteFile(packaged / target, old.files.at(name));
    fs::create_symlink(packaged / target, folder / name);
  }
  auto expectPackagedUntouched = [&] {
    for (const auto& [name, target] : packagedNames) {
      EXPECT_EQ(ReadFile(packaged / target), old.files.at(name)) << target;
    }
  };
  const std::string december = Released({.buildEpoch = kDecember + 3600, .label = "Hobart"});

  // A body cut to 500 bytes makes the first run fail while unpacking.
  test::ReleaseServer cut({{kDecemberFile, {.body = december.substr(0, 500)}}});
  EXPECT_ERROR(Update(OptionsFor(folder, cut)), UpdateError,
               testing::HasSubstr("not a whole gzip file: it ends before its end"));
  // After the failure, each entry must still be a link to its packaged target.
  for (const auto& [name, target] : packagedNames) {
    EXPECT_TRUE(fs::is_symlink(folder / name)) << name;
    EXPECT_EQ(fs::read_symlink(folder / name), packaged / target);
  }
  expectPackagedUntouched();

  test::ReleaseServer server({{kDecemberFile, {.body = december}}});
  const Result result = Update(OptionsFor(folder, server));
  EXPECT_EQ(result.outcome, Result::Outcome::kReplaced);
  for (const auto& [name, target] : packagedNames) {
    // symlink_status looks at the entry itself, so a link that survived fails here even though its
    // target is a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / name))) << name;
  }
  ExpectReleaseIn(folder.path(), "Hobart", kDecember + 3600, server.Base() + kDecemberFile);
  // A write through a link would have changed these; they must still hold the old bytes.
  expectPackagedUntouched();
}

// The timer's run and one started by hand must not race to rename their files.
TEST(Updater, OneRunAtATimeInAFolder) {
  test::TempFolder folder;
  const OldData old = OldData::Make(kNovember - 20 * kDay);
  old.WriteTo(folder);
  test::ReleaseServer server(
      {{kDecemberFile, {.body = Released({.buildEpoch = kDecember + 3600})}}});
  // An exclusive flock on the folder itself, held by the test, makes the run below refuse to
  // start.
  const int held = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_ERROR(
      Update(OptionsFor(folder, server)), UpdateError,
      "Another velmara-update is at work in " + folder.path().substr(0, folder.path().size() - 1));
  ::close(held);
  // The refused run asked the server for nothing.
  EXPECT_EQ(server.requestLines(), "");
  old.ExpectIn(folder);
  // Once the descriptor is closed the lock is gone, and the same run succeeds.
  EXPECT_EQ(Update(OptionsFor(folder, server)).outcome, Result::Outcome::kReplaced);
}

// --- The network data ---

// The network data in place: the organisation of 1.2.3.4 (the release's label), and its date.
std::pair<std::string, std::uint64_t> NetworkDataIn(const test::TempFolder& folder) {
  const AsnDatabase database(folder / "asn.mmdb");
  EXPECT_EQ(database.Lookup("8.8.8.8"), (AsnRecord{15169, "Google LLC"}));
  // value_or with an empty record turns a missing answer into a failed comparison instead of
  // undefined access.
  EXPECT_EQ(database.Lookup("2001:db8::1").value_or(AsnRecord{}).number, 64501u);
  return {database.Lookup("1.2.3.4").value_or(AsnRecord{}).organization, database.BuildEpoch()};
}

// DB-IP's ASN Lite release becomes asn.mmdb as it is published, by itself: whatever the city
// data's state, only when the network data in place is older, dated by its own build time.
TEST(Updater, NetworkDataComesByItsMonthlyRelease) {
  struct Case {
    const char* name;
    std::optional<AsnRelease> old;  // asn.mmdb in place before the run
    std::map<std::string, Served> served;
    Result::Outcome outcome;
    std::string requests;
    std::string organization;  // of the data in place afterwards
    std::int64_t epoch = 0;
  };
  // AsnRelease is built by position here: build time, organisation, then database type.
  const Case cases[] = {
      {"none in place",
       std::nullopt,
       {{kDecemberAsnFile, {.body = ReleasedAsn(AsnRelease{kDecember + 3600, "December Net"})}}},
       Result::Outcome::kReplaced,
       Get(kDecemberAsnFile),
       "December Net",
       kDecember + 3600},
      {"this month's in place: nothing asked",
       AsnRelease{kDecember + kDay, "In Place"},
       {},
       Result::Outcome::kCurrent,
       "",
       "In Place",
       kDecember + kDay},
      {"this month's not out, last month's newer than the data in place",
       AsnRelease{kNovember - 20 * kDay, "October Net"},
       {{kNovemberAsnFile, {.body = ReleasedAsn(AsnRelease{kNovember + 3600, "November Net"})}}},
       Result::Outcome::kReplaced,
       Get(kDecemberAsnFile) + Get(kNovemberAsnFile),
       "November Net",
       kNovember + 3600},
      {"the packaged file's type, older",
       AsnRelease{kNovember - 20 * kDay, "Packaged", "Velmara-ASN"},
       {{kDecemberAsnFile, {.body = ReleasedAsn(AsnRelease{kDecember + 3600, "December Net"})}}},
       Result::Outcome::kReplaced,
       Get(kDecemberAsnFile),
       "December Net",
       kDecember + 3600},
      {"a file from the future dates nothing",
       AsnRelease{4102444800, "Future"},
       {{kDecemberAsnFile, {.body = ReleasedAsn(AsnRelease{kDecember + 3600, "December Net"})}}},
       Result::Outcome::kReplaced,
       Get(kDecemberAsnFile),
       "December Net",
       kDecember + 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder folder;
    // The old data is written unpacked, as asn.mmdb sits in the folder.
    if (c.old) WriteFile(folder / "asn.mmdb", test::AsnReleaseMmdb(*c.old));
    test::ReleaseServer server(c.served);
    Result result;
    // Only UpdateNetworks runs, so only ASN file names may show up in the requests.
    ASSERT_NO_THROW(result = UpdateNetworks(OptionsFor(folder, server)));
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.buildEpoch, static_cast<std::uint64_t>(c.epoch));
    EXPECT_EQ(server.requestLines(), c.requests);
    // The organisation and the build time show which release ended up in place.
    EXPECT_EQ(NetworkDataIn(folder),
              (std::pair<std::string, std::uint64_t>{c.organization, c.epoch}));
    // Nothing of the city data is touched or made.
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"asn.mmdb"});
  }
}

TEST(Updater, AnyFailureLeavesTheNetworkDataByteForByte) {
  // A good December ASN release, whose truncation gives the first case.
  const std::string december = ReleasedAsn(AsnRelease{kDecember + 3600});
  struct Case {
    const char* name;
    std::map<std::string, Served> served;
    std::string error;
  };
  // A city release under the ASN file's name fails on its database type, and the message lists the
  // accepted types.
  const Case cases[] = {
      {"a truncated gzip file",
       {{kDecemberAsnFile, {.body = december.substr(0, december.size() - 100)}}},
       "not a whole gzip file"},
      {"a city database",
       {{kDecemberAsnFile, {.body = Released({.buildEpoch = kDecember + 3600})}}},
       std::string(kDecemberAsnFile) +
           " is a \"DBIP-City-Lite\" database, not a network (ASN) database "
           "(DBIP-ASN-Lite (compat=GeoLite2-ASN), DBIP-ASN-Lite, GeoLite2-ASN, Velmara-ASN)"},
      {"a type that only contains \"ASN\"",
       {{kDecemberAsnFile,
         {.body = ReleasedAsn(AsnRelease{.buildEpoch = kDecember + 3600, .databaseType = "ASN"})}}},
       "is a \"ASN\" database, not a network (ASN) database"},
      {"an IPv4-only database",
       {{kDecemberAsnFile,
         {.body = ReleasedAsn(AsnRelease{.buildEpoch = kDecember + 3600, .ipVersion = 4})}}},
       std::string(kDecemberAsnFile) + " is an IPv4 database: the network data needs one"},
      {"records without AS numbers",
       {{kDecemberAsnFile,
         {.body = ReleasedAsn(AsnRelease{.buildEpoch = kDecember + 3600, .numberless = true})}}},
       "records found for a sample of addresses have an AS number"},
      {"AS numbers of more than 32 bits",
       {{kDecemberAsnFile,
         {.body = ReleasedAsn(AsnRelease{.buildEpoch = kDecember + 3600, .wideNumbers = true})}}},
       "has no AS number of 32 bits"},
      {"a release older than the data in place",
       {{kDecemberAsnFile, {.body = ReleasedAsn(AsnRelease{kNovember - 25 * kDay})}}},
       std::string(kDecemberAsnFile) +
           " was built on 2026-10-07, before the data in place (built on 2026-10-12)"},
      {"a release built in the future",
       {{kDecemberAsnFile, {.body = ReleasedAsn(AsnRelease{4102444800})}}},
       " was built on 2100-01-01, more than a day after this machine's date (2026-12-21)"},
      {"neither month there", {}, "dbip-asn-lite-2026-12.mmdb.gz nor "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder folder;
    // Each case starts from an October release named Old Net, which must survive byte for byte.
    const std::string old = test::AsnReleaseMmdb(AsnRelease{kNovember - 20 * kDay, "Old Net"});
    WriteFile(folder / "asn.mmdb", old);
    test::ReleaseServer server(c.served);
    EXPECT_ERROR(
        UpdateNetworks(OptionsFor(folder, server)), UpdateError,
        testing::AllOf(testing::HasSubstr(c.error), testing::Not(testing::HasSubstr("/proc/"))));
    EXPECT_EQ(ReadFile(folder / "asn.mmdb"), old);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"asn.mmdb"});
  }
}

// The launcher's link into the packaged network data is replaced, never written through.
TEST(Updater, TheLinkToThePackagedNetworkDataIsReplacedNeverWrittenThrough) {
  // Only asn.mmdb is linked, with the packaged type Velmara-ASN and an older build, so the
  // December release replaces it.
  test::TempFolder packaged, folder;
  const std::string packagedData =
      test::AsnReleaseMmdb(AsnRelease{kNovember - 20 * kDay, "Packaged", "Velmara-ASN"});
  WriteFile(packaged / "asn.mmdb", packagedData);
  fs::create_symlink(packaged / "asn.mmdb", folder / "asn.mmdb");
  test::ReleaseServer server(
      {{kDecemberAsnFile, {.body = ReleasedAsn(AsnRelease{kDecember + 3600, "December Net"})}}});
  EXPECT_EQ(UpdateNetworks(OptionsFor(folder, server)).outcome, Result::Outcome::kReplaced);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "asn.mmdb")));
  EXPECT_EQ(NetworkDataIn(folder).first, "December Net");
  // The packaged target keeps its bytes: the link itself was replaced, not written through.
  EXPECT_EQ(ReadFile(packaged / "asn.mmdb"), packagedData);
}

// --- The program ---

struct ProgramRun {
  // Stays -1 when the program did not exit normally, for example when a signal killed it.
  int status = -1;
  std::string out, err;
};

// Runs velmara-update with only the given environment (and PATH).
ProgramRun RunProgram(const std::string& environment, const std::string& arguments,
                      const test::TempFolder& logs) {
  // env -i clears the environment, so only PATH and the given variables reach the program.
  // VELMARA_UPDATE is joined to the " " before it as adjacent string literals.
  const std::string command = "env -i PATH=/usr/bin:/bin " + environment + " " VELMARA_UPDATE +
                              " " + arguments + " >" + (logs / "out") + " 2>" + (logs / "err");
  const int status = std::system(command.c_str());
  // std::system returns a wait status; WIFEXITED tells a normal exit from one by signal.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(logs / "out"),
          ReadFile(logs / "err")};
}

// The real current Unix time. The program tests run the binary itself, which reads the real clock,
// so the releases are built "now".
std::int64_t Now() {
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

TEST(UpdaterProgram, ExitStatusesAndWhatItSays) {
  test::TempFolder home, logs;
  // Whatever this month is, the server has it.
  test::ReleaseServer server(
      {{"*",
        {.body = Released({.buildEpoch = static_cast<std::uint64_t>(Now()), .label = "Hobart"})}},
       {"dbip-asn-lite-*",
        {.body = ReleasedAsn(AsnRelease{static_cast<std::uint64_t>(Now()), "Hobart Net"})}}});
  // Answers 404 to everything.
  test::ReleaseServer empty({});
  // The network data's release at every address: the city data's update fails on it.
  test::ReleaseServer asnOnly(
      {{"*", {.body = ReleasedAsn(AsnRelease{static_cast<std::uint64_t>(Now()), "Hobart Net"})}}});
  // The date the releases carry, as the program prints it.
  const std::string today = DateText(Now());
  // A port with nothing listening: a run that must fetch fails, and a run that succeeds proves
  // nothing was fetched.
  const std::string dead = "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) + "/";
  fs::create_directories(home / "config/velmara");
  struct Case {
    const char* name;
    std::string config;  // update.conf; empty: none
    std::string arguments;
    int status;
    std::string out, err;  // parts of each; an empty `err` means nothing on standard error
    bool replaced = false;
  };
  // The default data folder under XDG_DATA_HOME, shared by the cases that pass no --dir.
  const std::string data = home / "data/velmara";
  fs::create_directories(data);
  fs::create_directories(home / "other");
  // The cases run in order and share that folder: after the run that replaces the data, the next
  // two find it current with a dead source. Status 2 marks a usage error and 1 a failed update.
  const Case cases[] = {
      {"an unknown option", "", "--quick", 2, "",
       "velmara-update: unknown argument --quick\nusage:"},
      {"an option without its value", "", "--dir", 2, "", "missing value after --dir"},
      {"--help", "", "--help", 0, "Exit status: 0 when the data in the folder is current", ""},
      {"--version", "", "--version", 0, std::string("velmara-update ") + kVersion + "\n", ""},
      {"neither month there", "", "--source " + empty.Base() + " --dir " + data, 1, "",
       "velmara-update: Neither " + empty.Base() + "dbip-city-lite-"},
      {"a configuration file it cannot use", "sorce = " + server.Base() + "\n", "--dir " + data, 1,
       "",
       "velmara-update: " + (home / "config/velmara/update.conf") + ": line 1: unknown setting"},
      {"the configuration file's source", "source = " + server.Base() + "\n", "", 0,
       "velmara-update: replaced GeoLiteCity.dat, GeoLiteCity.zip and GeoLiteCityv6.dat in " +
           data + " with DB-IP City Lite built on ",
       "", true},
      {"the network data after the city data", "source = " + dead + "\n", "", 0,
       " is already current (DB-IP City Lite built on " + today +
           ")\nvelmara-update: the network data in " + data + " is already current (built on " +
           today + ")\n",
       ""},
      {"already current", "source = " + dead + "\n", "", 0,
       "velmara-update: the data in " + data + " is already current (DB-IP City Lite built on ",
       ""},
      {"a city release that fails leaves the network data to come",
       "source = " + asnOnly.Base() + "\n", "--dir " + (home / "other"), 1,
       "velmara-update: replaced asn.mmdb in " + (home / "other") +
           " with DB-IP ASN Lite built on ",
       " is a \"DBIP-ASN-Lite (compat=GeoLite2-ASN)\" database, not a city database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no configuration file unless it sets one.
    fs::remove(home / "config/velmara/update.conf");
    if (!c.config.empty()) WriteFile(home / "config/velmara/update.conf", c.config);
    // A snapshot of the requests so far, to prove that the replacing run reached the server.
    const std::string requestsBefore = server.requestLines();
    const ProgramRun run =
        RunProgram("HOME=" + (home / "home") + " XDG_CONFIG_HOME=" + (home / "config") +
                       " XDG_DATA_HOME=" + (home / "data"),
                   c.arguments, logs);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    // An empty c.out is found at position 0 of any output, so it checks nothing.
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
    if (c.replaced) {
      // The default data folder is $XDG_DATA_HOME/velmara, made when missing.
      EXPECT_NE(server.requestLines(), requestsBefore);
      CityDatabase reader(home / "data/velmara/GeoLiteCity.dat");
      CityRecord city;
      EXPECT_EQ(reader.FindCity("8.8.8.8", city), LookupResult::kSuccess);
      EXPECT_EQ(city.city, "Hobart");
      // Then the network data, from the same source.
      EXPECT_NE(run.out.find("\nvelmara-update: replaced asn.mmdb in " + data +
                             " with DB-IP ASN Lite built on " + today + ", from " + server.Base() +
                             "dbip-asn-lite-"),
                std::string::npos)
          << run.out;
      EXPECT_EQ(
          AsnDatabase(data + "/asn.mmdb").Lookup("1.2.3.4").value_or(AsnRecord{}).organization,
          "Hobart Net");
    }
  }
  // --source counts before the configuration file.
  test::TempFolder folder;
  // The configuration names the dead source, so success shows that --source took precedence.
  WriteFile(home / "config/velmara/update.conf", "source = " + dead + "\n");
  const ProgramRun run =
      RunProgram("HOME=" + (home / "home") + " XDG_CONFIG_HOME=" + (home / "config"),
                 "--dir " + folder.path() + " --source " + server.Base(), logs);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(folder / "GeoLiteCityv6.dat"));
}

// A power loss right after an update must not take its renames back: the folder is flushed to
// the disk after the last of them, as the program's system calls show.
TEST(UpdaterProgram, TheFolderIsFlushedAfterTheRenames) {
  // command -v fails when strace is not installed.
  if (std::system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "no strace here";
  test::ReleaseServer server(
      {{"*",
        {.body = Released({.buildEpoch = static_cast<std::uint64_t>(Now()), .label = "Hobart"})}},
       {"dbip-asn-lite-*",
        {.body = ReleasedAsn(AsnRelease{static_cast<std::uint64_t>(Now()), "Hobart Net"})}}});
  test::TempFolder folder, logs;
  // The folder's path without its trailing slash, as it appears in the traced calls.
  const std::string dir = folder.path().substr(0, folder.path().size() - 1);
  // LeakSanitizer cannot work under strace: the sanitizer build leaves it out here.
  const std::string command =
      "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=openat,rename,renameat,renameat2,fsync "
      "-o " +
      (logs / "trace") + " " VELMARA_UPDATE " --dir " + dir + " --source " + server.Base() +
      " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(logs / "trace");
  const std::string trace = ReadFile(logs / "trace");
  // The last rename into the folder, then the folder opened and flushed.
  const std::size_t lastRename = trace.rfind("rename");
  ASSERT_NE(lastRename, std::string::npos) << trace;
  const std::string after = trace.substr(lastRename);
  std::smatch opened;
  // Captures the descriptor returned when the folder is opened with O_DIRECTORY after that rename.
  ASSERT_TRUE(std::regex_search(
      after, opened,
      std::regex("openat\\(AT_FDCWD, \"" + dir + "\", [^)]*O_DIRECTORY[^)]*\\) = ([0-9]+)")))
      << after;
  // Searches only past that open for an fsync of the same descriptor that returned 0; " +=" allows
  // for the padding strace puts before "=".
  EXPECT_TRUE(std::regex_search(opened.suffix().first, after.cend(),
                                std::regex("fsync\\(" + opened[1].str() + "\\) += 0")))
      << after;
}

// The bar is for a person watching a terminal; a log (the timer's journal) gets the outcome alone.
TEST(UpdaterProgram, ProgressBarOnlyOnATerminal) {
  // The folders start empty, so even a release built at Unix time 1 is taken.
  test::ReleaseServer server({{"*", {.body = Released({.buildEpoch = 1, .label = "Hobart"})}},
                              {"dbip-asn-lite-*", {.body = ReleasedAsn(AsnRelease{1})}}});
  test::TempFolder logged, shown, logs;
  const ProgramRun run = RunProgram("HOME=" + logs.path(),
                                    "--dir " + logged.path() + " --source " + server.Base(), logs);
  // Output that goes to a file is no terminal: stdout must start with the outcome, and nothing
  // goes to stderr.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out.starts_with("velmara-update: replaced ")) << run.out;

  // script(1) gives the program a terminal.
  if (std::system("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1) here";
  // script runs the command on a pseudo-terminal: -q keeps it quiet, -e passes on the command's
  // exit status, -c gives the command, and /dev/null takes the typescript. What the terminal shows
  // goes to logs/tty.
  const std::string command = "script -qec 'env -i HOME=" + logs.path() + " " VELMARA_UPDATE +
                              " --dir " + shown.path() + " --source " + server.Base() +
                              "' /dev/null >'" + (logs / "tty") + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(logs / "tty");
  const std::string tty = ReadFile(logs / "tty");
  // Progress lines begin with a carriage return, which redraws the same terminal line.
  EXPECT_NE(tty.find("\rvelmara-update: dbip-city-lite-"), std::string::npos) << tty;
  EXPECT_NE(tty.find("\rvelmara-update: converting [########################] 100%"),
            std::string::npos)
      << tty;
  EXPECT_NE(tty.find("velmara-update: replaced "), std::string::npos) << tty;
}

}  // namespace
}  // namespace velmara::update
