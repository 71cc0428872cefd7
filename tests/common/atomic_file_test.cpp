#include "common/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "tests/support/expect_error.h"
#include "tests/support/temp_folder.h"

namespace velmara {
namespace {

using test::TempFolder;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Sets the umask for one scope.
class Umask {
 public:
  explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
  ~Umask() { ::umask(previous_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t previous_;
};

// Runs `write` on a fresh writer for `target` and expects it to fail with a system_error whose
// text starts with `message`; the folder must then hold exactly `names`.
template <class Write>
void ExpectFailure(const TempFolder& folder, const std::string& target, Write write,
                   const std::string& message, const std::vector<std::string>& names) {
  EXPECT_ERROR(
      {
        AtomicFile file(target);
        write(file);
      },
      "", testing::StartsWith(message));
  EXPECT_EQ(folder.Names(), names);
}

TEST(AtomicFile, ReplacesTheTargetOnlyOnCommit) {
  TempFolder folder;
  const std::string target = folder / "GeoLiteCity.dat";
  Put(target, "old database");
  AtomicFile file(target);
  file.Write("new ");
  file.Write(std::string(100000, 'x'));
  // Until the commit, the old file is all a reader can see; the new data waits beside it.
  EXPECT_EQ(Read(target), "old database");
  EXPECT_EQ(folder.Names().size(), 2u);
  EXPECT_EQ(std::filesystem::path(file.temporaryPath()).parent_path(),
            std::filesystem::path(target).parent_path());
  file.Commit();
  EXPECT_TRUE(file.committed());
  EXPECT_TRUE(Read(target) == "new " + std::string(100000, 'x'));
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"GeoLiteCity.dat"});
}

TEST(AtomicFile, ANewFileGetsTheModeTheUmaskGives) {
  const struct {
    const char* name;
    mode_t umask;
    mode_t mode;
  } cases[] = {
      {"usual", 022, 0644},
      {"group may write", 002, 0664},
      {"private", 077, 0600},
      {"none", 0, 0666},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const std::string target = folder / "file";
    {
      Umask mask(c.umask);
      AtomicFile file(target);
      file.Write("data");
      file.Commit();
    }
    EXPECT_EQ(ModeOf(target), c.mode) << c.name;
  }
}

TEST(AtomicFile, DroppedWithoutCommitLeavesNothingBehind) {
  TempFolder folder;
  const std::string target = folder / "GeoLiteCity.dat";
  Put(target, "old database");
  {
    AtomicFile file(target);
    file.Write("half of it");
  }
  EXPECT_EQ(Read(target), "old database");
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"GeoLiteCity.dat"});

  AtomicFile discarded(folder / "new.dat");
  discarded.Write("data");
  discarded.Discard();
  discarded.Discard();
  EXPECT_THROW(discarded.Commit(), std::system_error);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"GeoLiteCity.dat"});
}

TEST(AtomicFile, FailuresLeaveTheTargetAsItWasAndNoTemporaryFile) {
  TempFolder folder;
  const std::string target = folder / "GeoLiteCity.dat";
  Put(target, "old database");

  // No folder to put the temporary file in.
  ExpectFailure(folder, folder / "missing/GeoLiteCity.dat", [](AtomicFile&) {},
                "Cannot create \"" + folder / "missing/GeoLiteCity.dat\"", {"GeoLiteCity.dat"});

  // The rename fails: a folder that is not empty stands under the target's name.
  std::filesystem::create_directory(folder / "busy");
  Put(folder / "busy/inside", "kept");
  ExpectFailure(folder, folder / "busy",
                [](AtomicFile& file) {
                  file.Write("data");
                  file.Commit();
                },
                "Cannot rename \"", {"GeoLiteCity.dat", "busy"});
  EXPECT_EQ(Read(folder / "busy/inside"), "kept");

  // A write fails part way: the file size limit stops it.
  struct rlimit previous {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = previous;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  ExpectFailure(folder, target,
                [](AtomicFile& file) {
                  file.Write(std::string(10000, 'x'));
                  file.Commit();
                },
                "Cannot write \"", {"GeoLiteCity.dat", "busy"});
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(Read(target), "old database");
}

// An unnamed temporary has no entry in the folder until the commit: a killed writer leaves
// nothing. The commit and the mode are those of a hidden one.
TEST(AtomicFile, AnUnnamedTemporaryIsInvisibleUntilTheCommit) {
  TempFolder folder;
  const std::string target = folder / "GeoLiteCity.dat";
  Put(target, "old database");
  Umask mask(027);
  {
    AtomicFile dropped(target, AtomicFile::Temporary::kUnnamed);
    ASSERT_TRUE(dropped.unnamed()) << "the test folder's file system makes no unnamed files";
    dropped.Write("half of it");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"GeoLiteCity.dat"});
  }
  EXPECT_EQ(Read(target), "old database");

  AtomicFile file(target, AtomicFile::Temporary::kUnnamed);
  file.Write("new database");
  file.Flush();
  EXPECT_THROW(file.Write("more after the flush"), std::system_error);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"GeoLiteCity.dat"});
  EXPECT_EQ(Read(target), "old database");
  file.Commit();
  EXPECT_TRUE(file.committed());
  EXPECT_EQ(Read(target), "new database");
  EXPECT_EQ(ModeOf(target), 0640u);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"GeoLiteCity.dat"});

  // A full disk (here the file size limit) fails the write and leaves the old file.
  struct rlimit previous {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = previous;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  try {
    AtomicFile full(target, AtomicFile::Temporary::kUnnamed);
    full.Write(std::string(10000, 'x'));
    full.Commit();
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Cannot write \"" + target)) << e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(Read(target), "new database");
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"GeoLiteCity.dat"});
}

}  // namespace
}  // namespace velmara
