// The gazetteer's rebuilds against real database files: a rebuild runs aside while queries
// answer from the gazetteer before it; a file still being written, one that does not walk and
// one that changes while it is read are not taken, and the gazetteer before stays.
#include "mapservice/gazetteer_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "tests/support/city_db_writer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_for.h"

namespace velmara::mapservice {
namespace {

using namespace std::chrono_literals;

class GazetteerSourceTest : public ::testing::Test {
 protected:
  // A database naming one place, written some time ago as far as its time stamp goes (so the
  // quiet period does not hold it back), or just now.
  void Write(const std::string& city, double latitude, bool justNow = false) {
    test::WriteCityDatabase(path_, {{"2.32.0.0/16", "IT", "07", city, "", latitude, 12.5}});
    if (!justNow) Age();
  }
  void Age() {
    std::filesystem::last_write_time(path_, std::filesystem::file_time_type::clock::now() - 2h);
  }
  static std::string Answer(GazetteerSource& source, const std::string& city) {
    return CsvReply(source.Current()->Find(city + ", 07, Italy"));
  }

  test::TempFolder folder_;
  const std::string path_ = folder_ / "GeoLiteCity.dat";
};

TEST_F(GazetteerSourceTest, ARebuildRunsAsideWhileQueriesAnswerFromTheGazetteerBefore) {
  Write("Rome", 41.9);
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> builds{0};
  GazetteerSourceOptions options;
  options.build = [&](const std::string& path) {
    auto gazetteer = BuildGazetteerFromDatabase(path);
    if (++builds == 2) {
      entered.set_value();
      released.wait();
    }
    return gazetteer;
  };
  GazetteerSource source(path_, options);
  source.BuildInBackground();
  EXPECT_EQ(Answer(source, "Rome"), "200,4,41.9,12.5");

  Write("Ostia", 41.7);
  source.Current();  // tells the building thread; it looks by itself within a second anyway
  ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);
  // The rebuild is under way and held: a query must not wait for it.
  auto query = std::async(std::launch::async, [&] { return Answer(source, "Rome"); });
  ASSERT_EQ(query.wait_for(30s), std::future_status::ready) << "the query waited for the rebuild";
  EXPECT_EQ(query.get(), "200,4,41.9,12.5");
  release.set_value();
  ASSERT_TRUE(test::WaitUntil([&] { return source.buildCount() == 2; }));
  EXPECT_EQ(Answer(source, "Ostia"), "200,4,41.7,12.5");
}

TEST_F(GazetteerSourceTest, AFileStillBeingWrittenIsNotTakenUntilItIsQuiet) {
  Write("Rome", 41.9);
  GazetteerSource source(path_, {.quietPeriod = 1h, .build = {}});
  source.BuildInBackground();
  EXPECT_EQ(Answer(source, "Rome"), "200,4,41.9,12.5");

  const auto refusals = source.refusedCount();
  Write("Ostia", 41.7, /*justNow=*/true);
  source.Current();
  ASSERT_TRUE(test::WaitUntil([&] { return source.refusedCount() > refusals; }));
  EXPECT_EQ(Answer(source, "Rome"), "200,4,41.9,12.5");
  EXPECT_EQ(source.buildCount(), 1u);

  Age();  // the writer has finished long ago
  source.Current();
  ASSERT_TRUE(test::WaitUntil([&] { return source.buildCount() == 2; }));
  EXPECT_EQ(Answer(source, "Ostia"), "200,4,41.7,12.5");
}

TEST_F(GazetteerSourceTest, AFileThatDoesNotWalkIsNotTaken) {
  const struct {
    const char* what;
    std::function<void(const std::string& path)> write;
  } cases[] = {
      {"the first half of a database, overwritten in place",
       [](const std::string& path) {
         const test::Bytes whole =
             test::BuildCityDatabase({{"2.32.0.0/16", "IT", "07", "Ostia", "", 41.7, 12.5}});
         std::ofstream out(path, std::ios::binary | std::ios::trunc);  // same file, as cp does
         out.write(reinterpret_cast<const char*>(whole.data()),
                   static_cast<std::streamsize>(whole.size() / 2));
       }},
      {"a country edition",
       [](const std::string& path) {
         test::WriteCityDatabase(path, {{"2.32.0.0/16", "IT", "07", "Ostia", "", 41.7, 12.5}},
                                 {.editionByte = 1});
       }},
      {"an empty file", [](const std::string& path) { test::WriteFileBytes(path, {}); }},
      {"a tree that leads to no record",
       [](const std::string& path) {
         test::WriteFileBytes(path, test::BuildRawCityDatabase({{0, 0}}, {}));
       }},
  };
  for (const auto& c : cases) {
    Write("Rome", 41.9);
    GazetteerSource source(path_);
    source.BuildInBackground();
    EXPECT_EQ(Answer(source, "Rome"), "200,4,41.9,12.5") << c.what;
    const auto refusals = source.refusedCount();
    c.write(path_);
    Age();
    source.Current();
    ASSERT_TRUE(test::WaitUntil([&] { return source.refusedCount() > refusals; })) << c.what;
    EXPECT_EQ(Answer(source, "Rome"), "200,4,41.9,12.5") << c.what;
    EXPECT_EQ(source.buildCount(), 1u) << c.what;
  }
}

TEST_F(GazetteerSourceTest, AFileThatChangesWhileItIsReadIsReadAgain) {
  Write("Rome", 41.9);
  std::atomic<int> builds{0};
  GazetteerSourceOptions options;
  options.build = [&](const std::string& path) {
    auto gazetteer = BuildGazetteerFromDatabase(path);
    if (++builds == 2) Write("Tivoli", 41.96);  // the downloader writes again meanwhile
    return gazetteer;
  };
  GazetteerSource source(path_, options);
  source.BuildInBackground();
  EXPECT_EQ(Answer(source, "Rome"), "200,4,41.9,12.5");

  Write("Ostia", 41.7);
  source.Current();
  ASSERT_TRUE(test::WaitUntil([&] { return source.buildCount() == 2; }));
  EXPECT_EQ(builds.load(), 3) << "the file read while it changed is read once more";
  EXPECT_EQ(Answer(source, "Tivoli"), "200,4,41.96,12.5");
  EXPECT_NE(Answer(source, "Ostia"), "200,4,41.7,12.5") << "the file read while it changed";
}

}  // namespace
}  // namespace velmara::mapservice
