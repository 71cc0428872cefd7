#include "common/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/exception.h"
#include "tests/support/expect_error.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_folder.h"

namespace velmara {
namespace {

using test::ReadFile;
using test::SmallFileSizeLimit;
using test::TempFolder;
using test::WriteFile;
using Names = std::vector<std::string>;

// Both ways of writing: a test of each behaviour runs once for each.
constexpr AtomicFile::Temporary kKinds[] = {AtomicFile::Temporary::kUnnamed,
                                            AtomicFile::Temporary::kNamed};

const char* KindName(AtomicFile::Temporary kind) {
  return kind == AtomicFile::Temporary::kUnnamed ? "unnamed" : "named";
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

// Runs `write` on a fresh writer of `kind` for `target` and expects it to fail with a FileError
// whose text starts with `message`; the folder must then hold exactly `names`.
template <class Write>
void ExpectFailure(const TempFolder& folder, AtomicFile::Temporary kind, const std::string& target,
                   Write write, const std::string& message, const Names& names) {
  EXPECT_ERROR(
      {
        AtomicFile file(target, kind);
        write(file);
      },
      FileError, testing::StartsWith(message));
  EXPECT_EQ(folder.Names(), names);
}

TEST(AtomicFile, CommitReplacesTheTargetAndLeavesNothingElse) {
  for (const AtomicFile::Temporary kind : kKinds) {
    SCOPED_TRACE(KindName(kind));
    TempFolder folder;
    const std::string target = folder / "GeoLiteCity.dat";
    WriteFile(target, "old database");
    const std::string data = "new " + std::string(100000, 'x');
    {
      AtomicFile file(target, kind);
      ASSERT_EQ(file.kind(), kind) << "the test folder's file system makes no unnamed files";
      file.Write("new ");
      file.Write(std::string(100000, 'x'));
      EXPECT_EQ(file.size(), data.size());
      EXPECT_TRUE(ReadFile(file.readPath()) == data);  // what a check before Commit reads
      // Until the commit, the old file is all a reader can see; the new data waits beside it,
      // under the fixed name or under none.
      EXPECT_EQ(ReadFile(target), "old database");
      if (kind == AtomicFile::Temporary::kNamed) {
        EXPECT_EQ(folder.Names(), (Names{".GeoLiteCity.dat.incomplete", "GeoLiteCity.dat"}));
        EXPECT_EQ(std::filesystem::path(file.readPath()).parent_path(),
                  std::filesystem::path(target).parent_path());
      } else {
        EXPECT_EQ(folder.Names(), Names{"GeoLiteCity.dat"});
      }
      file.Commit();
      EXPECT_TRUE(file.committed());
    }
    EXPECT_TRUE(ReadFile(target) == data);
    EXPECT_EQ(folder.Names(), Names{"GeoLiteCity.dat"});
  }
}

TEST(AtomicFile, ANewFileGetsTheModeTheUmaskGives) {
  const struct {
    const char* name;
    mode_t umask;
    mode_t mode;
  } cases[] = {
      {"usual", 022, 0644},
      {"group may write", 002, 0664},
      {"group may read", 027, 0640},
      {"private", 077, 0600},
      {"none", 0, 0666},
  };
  for (const AtomicFile::Temporary kind : kKinds) {
    for (const auto& c : cases) {
      TempFolder folder;
      const std::string target = folder / "file";
      {
        Umask mask(c.umask);
        AtomicFile file(target, kind);
        file.Write("data");
        file.Commit();
      }
      EXPECT_EQ(ModeOf(target), c.mode) << c.name << ", " << KindName(kind);
    }
  }
}

TEST(AtomicFile, DroppedWithoutCommitLeavesTheFolderAsItWas) {
  for (const AtomicFile::Temporary kind : kKinds) {
    SCOPED_TRACE(KindName(kind));
    TempFolder folder;
    const std::string target = folder / "GeoLiteCity.dat";
    WriteFile(target, "old database");
    {
      AtomicFile file(target, kind);
      file.Write("half of it");
    }
    EXPECT_EQ(ReadFile(target), "old database");
    EXPECT_EQ(folder.Names(), Names{"GeoLiteCity.dat"});

    AtomicFile discarded(folder / "new.dat", kind);
    discarded.Write("data");
    discarded.Discard();
    discarded.Discard();
    EXPECT_ERROR(discarded.Commit(), FileError, testing::StartsWith("Cannot write \""));
    EXPECT_EQ(folder.Names(), Names{"GeoLiteCity.dat"});
  }
}

TEST(AtomicFile, FailuresLeaveTheTargetAsItWasAndNoTemporaryFile) {
  for (const AtomicFile::Temporary kind : kKinds) {
    SCOPED_TRACE(KindName(kind));
    TempFolder folder;
    const std::string target = folder / "GeoLiteCity.dat";
    WriteFile(target, "old database");

    // No folder to put the new file in.
    ExpectFailure(folder, kind, folder / "missing/GeoLiteCity.dat", [](AtomicFile&) {},
                  "Cannot create \"" + folder / "missing/GeoLiteCity.dat\"", {"GeoLiteCity.dat"});

    // The rename fails: a folder that is not empty stands under the target's name.
    std::filesystem::create_directory(folder / "busy");
    WriteFile(folder / "busy/inside", "kept");
    ExpectFailure(folder, kind, folder / "busy",
                  [](AtomicFile& file) {
                    file.Write("data");
                    file.Commit();
                  },
                  "Cannot rename \"" + folder / ".busy.incomplete\" to \"" + folder / "busy\"",
                  {"GeoLiteCity.dat", "busy"});
    EXPECT_EQ(ReadFile(folder / "busy/inside"), "kept");

    // A write fails part way: the file size limit stops it, as a full disk would.
    {
      SmallFileSizeLimit limit;
      ExpectFailure(folder, kind, target,
                    [](AtomicFile& file) {
                      file.Write(std::string(10000, 'x'));
                      file.Commit();
                    },
                    "Cannot write \"" + target + "\"", {"GeoLiteCity.dat", "busy"});
    }
    EXPECT_EQ(ReadFile(target), "old database");
  }
}

// Nothing can be added once the data is flushed: Commit puts in place what Flush wrote.
TEST(AtomicFile, FlushedDataIsWhatTheCommitPutsInPlace) {
  TempFolder folder;
  const std::string target = folder / "GeoLiteCity.dat";
  WriteFile(target, "old database");
  AtomicFile file(target);
  file.Write("new database");
  file.Flush();
  EXPECT_ERROR(file.Write("more after the flush"), FileError,
               "Cannot write \"" + target + "\": Bad file descriptor");
  EXPECT_EQ(folder.Names(), Names{"GeoLiteCity.dat"});
  EXPECT_EQ(ReadFile(target), "old database");
  file.Commit();
  EXPECT_TRUE(file.committed());
  EXPECT_EQ(ReadFile(target), "new database");
  EXPECT_EQ(folder.Names(), Names{"GeoLiteCity.dat"});
}

// A child writes a file and is killed in the middle: an unnamed file vanishes with it; a named
// one leaves its fixed name, which RemoveLeftover (run by the next tolvek) removes.
TEST(AtomicFile, AKillLeavesNothingOrOnlyTheNameTheNextRunRemoves) {
  for (const AtomicFile::Temporary kind : kKinds) {
    SCOPED_TRACE(KindName(kind));
    TempFolder folder;
    WriteFile(folder / "GeoLiteCity.zip", "old");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      AtomicFile file(folder / "GeoLiteCity.zip", kind);
      file.Write(std::string(1 << 20, 'x'));
      [[maybe_unused]] const ssize_t n = ::write(ready[1], "1", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    if (kind == AtomicFile::Temporary::kUnnamed) {
      EXPECT_EQ(folder.Names(), Names{"GeoLiteCity.zip"});
      EXPECT_FALSE(AtomicFile::RemoveLeftover(folder / "GeoLiteCity.zip"));
    } else {
      EXPECT_EQ(folder.Names(), (Names{".GeoLiteCity.zip.incomplete", "GeoLiteCity.zip"}));
      EXPECT_TRUE(AtomicFile::RemoveLeftover(folder / "GeoLiteCity.zip"));
      EXPECT_EQ(folder.Names(), Names{"GeoLiteCity.zip"});
    }
    EXPECT_EQ(ReadFile(folder / "GeoLiteCity.zip"), "old");
  }
}

// The error carries what the caller needs to say it in its own words: the system's error number
// and the file.
TEST(AtomicFile, FailuresCarryTheErrorNumberAndThePath) {
  TempFolder folder;
  const std::string target = folder / "missing/GeoLiteCity.dat";
  try {
    AtomicFile file(target);
    ADD_FAILURE() << "created in a folder that does not exist";
  } catch (const FileError& error) {
    EXPECT_EQ(error.errorNumber(), ENOENT);
    EXPECT_EQ(error.path(), target);
    EXPECT_EQ(error.message(), "Cannot create \"" + target + "\": No such file or directory");
  }
}

// Several files replace their targets all or none: when one rename fails, those before it get
// their old files back (or go, where there was none), and nothing of the new data is left.
TEST(AtomicFile, CommitTogetherPutsAllOrNoneInPlace) {
  for (const AtomicFile::Temporary kind : kKinds) {
    SCOPED_TRACE(KindName(kind));
    TempFolder folder, other;
    WriteFile(folder / "GeoLiteCity.zip", "old archive");
    WriteFile(other / "packaged.dat", "packaged database");
    std::filesystem::create_symlink(other / "packaged.dat", folder / "GeoLiteCity.dat");
    // The third target cannot be replaced: a folder that is not empty stands under its name.
    std::filesystem::create_directory(folder / "GeoLiteCityv6.dat");
    WriteFile(folder / "GeoLiteCityv6.dat/inside", "kept");
    {
      AtomicFile archive(folder / "GeoLiteCity.zip", kind),
          database(folder / "GeoLiteCity.dat", kind), fresh(folder / "new.dat", kind),
          v6(folder / "GeoLiteCityv6.dat", kind);
      archive.Write("new archive");
      database.Write("new database");
      fresh.Write("new file");
      v6.Write("new v6");
      EXPECT_ERROR(AtomicFile::CommitTogether({&archive, &database, &fresh, &v6}), FileError,
                   testing::StartsWith("Cannot replace \"" + folder / "GeoLiteCityv6.dat\": "));
    }
    EXPECT_EQ(ReadFile(folder / "GeoLiteCity.zip"), "old archive");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "GeoLiteCity.dat"));
    EXPECT_EQ(ReadFile(folder / "GeoLiteCity.dat"), "packaged database");
    EXPECT_EQ(ReadFile(folder / "GeoLiteCityv6.dat/inside"), "kept");
    EXPECT_EQ(folder.Names(), (Names{"GeoLiteCity.dat", "GeoLiteCity.zip", "GeoLiteCityv6.dat"}));

    // Once nothing stands in the way, all of them replace their targets; a link is replaced
    // itself, never written through.
    std::filesystem::remove_all(folder / "GeoLiteCityv6.dat");
    {
      AtomicFile archive(folder / "GeoLiteCity.zip", kind),
          database(folder / "GeoLiteCity.dat", kind), v6(folder / "GeoLiteCityv6.dat", kind);
      archive.Write("new archive");
      database.Write("new database");
      v6.Write("new v6");
      AtomicFile::CommitTogether({&archive, nullptr, &database, &v6});
    }
    EXPECT_EQ(ReadFile(folder / "GeoLiteCity.zip"), "new archive");
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "GeoLiteCity.dat"));
    EXPECT_EQ(ReadFile(folder / "GeoLiteCity.dat"), "new database");
    EXPECT_EQ(ReadFile(other / "packaged.dat"), "packaged database");
    EXPECT_EQ(ReadFile(folder / "GeoLiteCityv6.dat"), "new v6");
    EXPECT_EQ(folder.Names(), (Names{"GeoLiteCity.dat", "GeoLiteCity.zip", "GeoLiteCityv6.dat"}));
  }
}

TEST(AtomicFile, ALeftoverThatIsAFolderOrALinkIsNotFollowed) {
  TempFolder folder;
  ASSERT_EQ(::mkdir((folder / ".GeoLiteCity.dat.incomplete").c_str(), 0755), 0);
  EXPECT_FALSE(AtomicFile::RemoveLeftover(folder / "GeoLiteCity.dat"));
  TempFolder other;
  WriteFile(other / "precious", "keep");
  ASSERT_EQ(
      ::symlink((other / "precious").c_str(), (folder / ".GeoLiteCity.zip.incomplete").c_str()), 0);
  // The link goes, not what it points to; a new named file is then made fresh.
  {
    AtomicFile file(folder / "GeoLiteCity.zip", AtomicFile::Temporary::kNamed);
    file.Write("zip");
    file.Commit();
  }
  EXPECT_EQ(ReadFile(other / "precious"), "keep");
  EXPECT_EQ(ReadFile(folder / "GeoLiteCity.zip"), "zip");
}

}  // namespace
}  // namespace velmara
