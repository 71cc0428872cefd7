/*
 * Exercises both kinds of StagedFile. Writes land in a staging file, readable through readPath,
 * while the target keeps its old content; Commit puts them in its place, and dropping the object
 * without Commit leaves the folder as it was. A forked child killed in the middle of a write shows
 * what each kind leaves behind and that RemoveLeftover clears the named kind's fixed name. Each
 * test runs once per kind, with SCOPED_TRACE naming the kind in failures.
 */
#include "downloader/core/staged_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/downloader/http_fixture.h"

namespace velmara::downloader {
namespace {

using test::FilesIn;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

constexpr StagedFile::Kind kKinds[] = {StagedFile::Kind::kUnnamed, StagedFile::Kind::kNamed};

const char* KindName(StagedFile::Kind kind) {
  return kind == StagedFile::Kind::kUnnamed ? "unnamed" : "named";
}

TEST(StagedFile, CommitReplacesTheTargetAndLeavesNothingElse) {
  for (const StagedFile::Kind kind : kKinds) {
    SCOPED_TRACE(KindName(kind));
    // A fresh folder per kind, so what one kind leaves cannot hide or cause a failure for the
    // other.
    TempFolder folder;
    WriteFile(folder / "GeoLiteCity.dat", "old");
    {
      StagedFile file(folder / "GeoLiteCity.dat", kind);
      file.Write("new ");
      file.Write("data");
      EXPECT_EQ(file.size(), 8u);
      EXPECT_EQ(ReadFile(file.readPath()), "new data");  // what a check before Commit reads
      EXPECT_EQ(ReadFile(folder / "GeoLiteCity.dat"), "old");
      file.Commit();
    }
    EXPECT_EQ(ReadFile(folder / "GeoLiteCity.dat"), "new data");
    EXPECT_EQ(FilesIn(folder.path()), std::vector<std::string>{"GeoLiteCity.dat"});
    struct stat status {};
    ASSERT_EQ(::stat((folder / "GeoLiteCity.dat").c_str(), &status), 0);
    // The umask can only be read by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The committed file must get the mode of a plain new file, 0666 less the umask, e.g. 0644
    // under umask 022, not a mode of the staging file's own.
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
  }
}

TEST(StagedFile, DroppedWithoutCommitLeavesTheFolderAsItWas) {
  for (const StagedFile::Kind kind : kKinds) {
    SCOPED_TRACE(KindName(kind));
    TempFolder folder;
    WriteFile(folder / "GeoLiteCity.dat", "old");
    {
      StagedFile file(folder / "GeoLiteCity.dat", kind);
      file.Write("half");
    }
    EXPECT_EQ(ReadFile(folder / "GeoLiteCity.dat"), "old");
    EXPECT_EQ(FilesIn(folder.path()), std::vector<std::string>{"GeoLiteCity.dat"});
  }
}

// A child writes a staged file and is killed in the middle: an unnamed file vanishes with it;
// a named one leaves its fixed name, which RemoveLeftover (run by the next tolvek) removes.
TEST(StagedFile, AKillLeavesNothingOrOnlyTheNameTheNextRunRemoves) {
  for (const StagedFile::Kind kind : kKinds) {
    SCOPED_TRACE(KindName(kind));
    TempFolder folder;
    WriteFile(folder / "GeoLiteCity.zip", "old");
    // The pipe tells the parent that the 1 MiB write is done, so the kill lands while the file is
    // open and uncommitted.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      StagedFile file(folder / "GeoLiteCity.zip", kind);
      file.Write(std::string(1 << 20, 'x'));
      [[maybe_unused]] const ssize_t n = ::write(ready[1], "1", 1);
      // The child never leaves this loop, so it never returns into the test framework; only the
      // kill ends it.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    // The parent closed its write end, so if the child dies before writing, read returns 0 and the
    // assert fails instead of hanging.
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    if (kind == StagedFile::Kind::kUnnamed) {
      EXPECT_EQ(FilesIn(folder.path()), std::vector<std::string>{"GeoLiteCity.zip"});
      // False means there was nothing to remove.
      EXPECT_FALSE(StagedFile::RemoveLeftover(folder / "GeoLiteCity.zip"));
    } else {
      // The named kind's staging file is the target's name with a leading dot and ".incomplete"
      // added.
      EXPECT_EQ(FilesIn(folder.path()),
                (std::vector<std::string>{".GeoLiteCity.zip.incomplete", "GeoLiteCity.zip"}));
      EXPECT_TRUE(StagedFile::RemoveLeftover(folder / "GeoLiteCity.zip"));
      EXPECT_EQ(FilesIn(folder.path()), std::vector<std::string>{"GeoLiteCity.zip"});
    }
    EXPECT_EQ(ReadFile(folder / "GeoLiteCity.zip"), "old");
  }
}

TEST(StagedFile, ALeftoverThatIsAFolderOrALinkIsNotFollowed) {
  TempFolder folder;
  ASSERT_EQ(::mkdir((folder / ".GeoLiteCity.dat.incomplete").c_str(), 0755), 0);
  // A folder at the leftover name is not removed, and RemoveLeftover reports false.
  EXPECT_FALSE(StagedFile::RemoveLeftover(folder / "GeoLiteCity.dat"));
  TempFolder other;
  WriteFile(other / "precious", "keep");
  ASSERT_EQ(
      ::symlink((other / "precious").c_str(), (folder / ".GeoLiteCity.zip.incomplete").c_str()), 0);
  // The link goes, not what it points to; a new named file is then made fresh.
  {
    StagedFile file(folder / "GeoLiteCity.zip", StagedFile::Kind::kNamed);
    file.Write("zip");
    file.Commit();
  }
  // The link was replaced, not written through, so the file it pointed to keeps its content.
  EXPECT_EQ(ReadFile(other / "precious"), "keep");
  EXPECT_EQ(ReadFile(folder / "GeoLiteCity.zip"), "zip");
}

}  // namespace
}  // namespace velmara::downloader
