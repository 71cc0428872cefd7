/*
 * Checks the unpacking of a downloaded ZIP archive into a folder. `ExtractMember` finds the named
 * member under any folder, in any letter case and with either path separator, and replaces the old
 * file. `ExtractCityDatabase` also refuses what is no city database, and can be told to stop at
 * any step. After every case the folder holds only the archive and, where one existed or was put
 * in place, the database. A damaged archive or a refused member raises `ArchiveError` and keeps
 * the old file. A stop raises `StoppedError` and likewise keeps it.
 */
#include "downloader/core/unzip_database.h"

#include <gtest/gtest.h>

#include "common/exception.h"
#include "tests/downloader/http_fixture.h"
#include "tests/downloader/zip_fixture.h"
#include "tests/support/city_db_writer.h"
#include "tests/support/expect_error.h"

namespace velmara::downloader {
namespace {

using test::FilesIn;
using test::MakeZip;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;
using test::ZipMember;

// A plain function rather than a lambda: a lambda's loop in a namespace-scope initializer is a
// constant expression the compiler spends seconds trying to evaluate.
std::string MixedBytes() {
  // The bytes vary with `i` rather than repeating one value, so a deflated member is a real
  // compressed stream and one changed byte shows.
  std::string data;
  for (int i = 0; i < 100000; ++i) data += static_cast<char>((i * 31) ^ (i >> 7));
  return data;
}
// Built once and shared by every case below that expects the member's content.
const std::string kDatabase = MixedBytes();

TEST(ExtractMember, FindsTheMemberUnderAnyFolderAndReplacesTheOldFile) {
  // Each case is a set of members; exactly one of the members, or the last of two matches, must
  // end up as `GeoLiteCity.dat`.
  const std::pair<const char*, std::vector<ZipMember>> cases[] = {
      {"top level, deflated", {{"GeoLiteCity.dat", kDatabase, true}}},
      {"top level, stored", {{"GeoLiteCity.dat", kDatabase, false}}},
      {"in a folder",
       {{"readme.txt", "hello"}, {"GeoLiteCity_20240101/GeoLiteCity.dat", kDatabase}}},
      {"other letter case", {{"data/geolitecity.DAT", kDatabase}}},
      // Archives made on Windows may store either separator.
      {"in a Windows folder", {{"GeoLiteCity_20240101\\GeoLiteCity.dat", kDatabase}}},
      {"in Windows folders, mixed", {{"data/GeoLiteCity_2024\\GeoLiteCity.dat", kDatabase}}},
      // Each match is extracted in turn, replacing the one before.
      {"last of two", {{"a/GeoLiteCity.dat", "first"}, {"b/GeoLiteCity.dat", kDatabase}}},
  };
  for (const auto& [what, members] : cases) {
    SCOPED_TRACE(what);
    TempFolder folder;
    WriteFile(folder.path() + "GeoLiteCity.zip", MakeZip(members));
    WriteFile(folder.path() + "GeoLiteCity.dat", "old database");
    // Arguments are the archive, the member's base name and the folder to write it into.
    ExtractMember(folder.path() + "GeoLiteCity.zip", "GeoLiteCity.dat", folder.path());
    EXPECT_EQ(ReadFile(folder.path() + "GeoLiteCity.dat"), kDatabase);
    // Only these two files may remain, so nothing temporary is left behind.
    EXPECT_EQ(FilesIn(folder.path()),
              (std::vector<std::string>{"GeoLiteCity.dat", "GeoLiteCity.zip"}));
  }
}

// A member with another extension and a folder entry named like the member are both no match, so
// no file is written.
TEST(ExtractMember, WithoutTheMemberNothingHappens) {
  TempFolder folder;
  WriteFile(folder.path() + "GeoLiteCity.zip",
            MakeZip({{"GeoLiteCity.txt", "x"}, {"GeoLiteCity.dat/", ""}}));
  ExtractMember(folder.path() + "GeoLiteCity.zip", "GeoLiteCity.dat", folder.path());
  EXPECT_EQ(FilesIn(folder.path()), std::vector<std::string>{"GeoLiteCity.zip"});
}

// Damage covers a changed data byte, so the CRC fails, in a stored and a deflated member. It also
// covers a cut-off archive, bytes that are no archive, and an empty file.
TEST(ExtractMember, ADamagedArchiveRaisesAndLeavesTheOldDatabase) {
  const std::string good = MakeZip({{"GeoLiteCity.dat", kDatabase, false}});
  const std::string goodDeflated = MakeZip({{"GeoLiteCity.dat", kDatabase, true}});
  const std::pair<const char*, std::string> cases[] = {
      {"stored, data changed", test::DamageMember(good, "GeoLiteCity.dat")},
      {"deflated, data changed", test::DamageMember(goodDeflated, "GeoLiteCity.dat")},
      {"truncated", goodDeflated.substr(0, goodDeflated.size() / 2)},
      {"not a zip", "this is not an archive at all"},
      {"empty file", ""},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    TempFolder folder;
    WriteFile(folder.path() + "GeoLiteCity.zip", bytes);
    WriteFile(folder.path() + "GeoLiteCity.dat", "old database");
    // Only the error type and a non-empty message are required here.
    EXPECT_ERROR(ExtractMember(folder.path() + "GeoLiteCity.zip", "GeoLiteCity.dat", folder.path()),
                 ArchiveError, testing::Not(testing::IsEmpty()));
    EXPECT_EQ(ReadFile(folder.path() + "GeoLiteCity.dat"), "old database");
    EXPECT_EQ(FilesIn(folder.path()),
              (std::vector<std::string>{"GeoLiteCity.dat", "GeoLiteCity.zip"}));
  }
}

TEST(ExtractMember, RefusesAMemberOverOneGibibyte) {
  // A stored member whose sizes claim 1 GiB + 1: the check comes before anything is written.
  std::string zip = MakeZip({{"GeoLiteCity.dat", "tiny", false}});
  // Writes `v` as four little-endian bytes at `at`, the byte order ZIP uses for its fields.
  auto patch32 = [&](std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // 2^30 + 1 bytes is one byte over 1 GiB.
  const std::uint32_t huge = (1u << 30) + 1;
  // These are offsets 18 and 22 in the local header.
  patch32(18, huge);  // local header: compressed size
  patch32(22, huge);  // local header: uncompressed size
  // The central directory entry repeats both sizes, at offsets 20 and 24 from its signature, so
  // both places claim the same size.
  const std::size_t central = zip.find("PK\1\2");
  ASSERT_NE(central, std::string::npos);
  patch32(central + 20, huge);
  patch32(central + 24, huge);
  TempFolder folder;
  WriteFile(folder.path() + "GeoLiteCity.zip", zip);
  EXPECT_ERROR(ExtractMember(folder.path() + "GeoLiteCity.zip", "GeoLiteCity.dat", folder.path()),
               ArchiveError, testing::_);
  // No old database was written here, so the archive alone remains: the refusal wrote no partial
  // file.
  EXPECT_EQ(FilesIn(folder.path()), std::vector<std::string>{"GeoLiteCity.zip"});
}

// A sound city database from the sample entries, used wherever the unpacking must accept the
// member.
const std::string kCityDatabase = test::BuildCityDatabaseString(test::SampleCityEntries());

// The same member is stored once under a `/` folder and once under a `\` folder.
TEST(ExtractCityDatabase, PutsACityDatabaseInPlace) {
  for (const char* name :
       {"GeoLiteCity_2024/GeoLiteCity.dat", "GeoLiteCity_2024\\GeoLiteCity.dat"}) {
    SCOPED_TRACE(name);
    TempFolder folder;
    WriteFile(folder / "GeoLiteCity.zip", MakeZip({{name, kCityDatabase}}));
    WriteFile(folder / "GeoLiteCity.dat", "old database");
    ExtractCityDatabase(folder / "GeoLiteCity.zip", folder.path());
    EXPECT_TRUE(ReadFile(folder / "GeoLiteCity.dat") == kCityDatabase);
    EXPECT_EQ(FilesIn(folder.path()),
              (std::vector<std::string>{"GeoLiteCity.dat", "GeoLiteCity.zip"}));
  }
}

// Archives that unpack without a fault but hold no city database: the old file stays, nothing
// else is left in the folder, and the error says why.
TEST(ExtractCityDatabase, RefusesWhatIsNoCityDatabase) {
  // The same 1 MiB limit goes to the fixture and to the unpacking, so the size-limit reason the
  // fixture builds matches the refusal.
  for (const test::RefusedArchive& c : test::ArchivesWithoutACityDatabase(1 << 20, kCityDatabase)) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    WriteFile(folder / "GeoLiteCity.zip", MakeZip(c.members));
    WriteFile(folder / "GeoLiteCity.dat", "old database");
    EXPECT_ERROR(ExtractCityDatabase(folder / "GeoLiteCity.zip", folder.path(), 1 << 20),
                 ArchiveError, c.reason);
    EXPECT_EQ(ReadFile(folder / "GeoLiteCity.dat"), "old database");
    EXPECT_EQ(FilesIn(folder.path()),
              (std::vector<std::string>{"GeoLiteCity.dat", "GeoLiteCity.zip"}));
  }
}

// An unpacking asked to stop (tolvek's end signals) stops at whatever step it is in, reading the
// member or checking it, and leaves the old database and nothing else.
TEST(ExtractCityDatabase, StopsWhenAskedAtAnyStep) {
  TempFolder folder;
  WriteFile(folder.path() + "GeoLiteCity.zip", MakeZip({{"GeoLiteCity.dat", kCityDatabase}}));
  int steps = 0;
  // A first run whose callback always answers go on counts how often it is asked.
  ExtractCityDatabase(folder.path() + "GeoLiteCity.zip", folder.path(), kMaxMemberSize, [&] {
    ++steps;
    return true;
  });
  ASSERT_GE(steps, 3);  // reading, checking the tree, checking the lookups
  // The callback answers stop at its `stopAt`-th call: with `stopAt` 1, `++asked < 1` is already
  // false on the first ask.
  for (int stopAt = 1; stopAt <= steps; ++stopAt) {
    SCOPED_TRACE(stopAt);
    WriteFile(folder.path() + "GeoLiteCity.dat", "old database");
    int asked = 0;
    EXPECT_ERROR(ExtractCityDatabase(folder.path() + "GeoLiteCity.zip", folder.path(),
                                     kMaxMemberSize, [&] { return ++asked < stopAt; }),
                 StoppedError, "The unpacking was stopped");
    // Exactly `stopAt` asks show the unpacking stopped at the first stop and asked no more.
    EXPECT_EQ(asked, stopAt);
    EXPECT_EQ(ReadFile(folder.path() + "GeoLiteCity.dat"), "old database");
    EXPECT_EQ(FilesIn(folder.path()),
              (std::vector<std::string>{"GeoLiteCity.dat", "GeoLiteCity.zip"}));
  }
}

}  // namespace
}  // namespace velmara::downloader
