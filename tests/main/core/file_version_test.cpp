// The file version read back from program files with and without one, and the version this
// program file holds.
#include "main/core/file_version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "main/core/build_settings.h"
#include "tests/support/temp_folder.h"

namespace velmara {
namespace {

// Writes the bytes to a file named "program" in the folder and returns its path. The file is
// truncated first, so each case in the loop below reuses the same path and sees only its own
// bytes.
std::string WriteProgramFile(const test::TempFolder& dir, const std::string& bytes) {
  const std::string path = dir / "program";
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  EXPECT_TRUE(file);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The running test program's own file.
std::string ProgramFile() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Counts matches that may overlap, because each search restarts one byte after the previous match
// rather than after its end.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

TEST(ReadFileVersion, ReadsTheEmbeddedVersionOrLeavesTheStrings) {
  const std::string marker = FileVersionMarker();
  const std::string padding(1 << 20, 'x');
  struct Case {
    const char* name;
    std::string file;
    const char* version;
    const char* build;
  };
  // In the read-boundary case the marker starts 5 bytes before the 1 MiB offset, so a reader
  // working in pieces of that size finds it split across two reads.
  const Case cases[] = {
      {"version at the start", marker + std::string("2.3.4.5\0", 8), "2.3", "4.5"},
      {"largest parts", "ELF" + marker + std::string("65535.65535.65535.65535\0tail", 28),
       "65535.65535", "65535.65535"},
      {"marker across a read boundary",
       padding.substr(0, (1 << 20) - 5) + marker + std::string("1.0.1.1\0", 8), "1.0", "1.1"},
      {"no version", "an ordinary file without one", "keep", "keep"},
      {"empty file", "", "keep", "keep"},
      {"three parts only", marker + std::string("1.2.3\0", 6), "keep", "keep"},
      {"part above 65535", marker + std::string("1.2.3.65536\0", 12), "keep", "keep"},
      {"no end after the version", marker + "1.2.3.4", "keep", "keep"},
      {"not a number", marker + std::string("1.x.3.4\0", 8), "keep", "keep"},
  };
  test::TempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string version = "keep";
    std::string build = "keep";
    ReadFileVersion(WriteProgramFile(dir, c.file), version, build);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(build, c.build);
  }
  std::string version = "keep";
  std::string build = "keep";
  // A file that does not exist throws nothing and leaves both outputs untouched.
  ReadFileVersion(dir / "missing", version, build);
  EXPECT_EQ(version + build, "keepkeep");
}

TEST(ReadFileVersion, AProgramFileHoldsItsVersionAndNothingElseLooksLikeIt) {
  const std::string self = ProgramFile();
  std::ifstream file(self, std::ios::binary);
  ASSERT_TRUE(file);
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // The marker appears only where the version is embedded (debug information may copy it),
  // never as the search key itself.
  const std::string marker = FileVersionMarker();
  // This is the marker, the full version text and the closing zero byte together. Requiring equal
  // counts means every copy of the marker in the binary is followed by the version, so the search
  // key is never stored on its own.
  const std::string embedded = marker + ProgramVersion() + '\0';
  ASSERT_GE(Count(bytes, marker), 1u);
  EXPECT_EQ(Count(bytes, marker), Count(bytes, embedded));
  std::string version;
  std::string build;
  ReadFileVersion(self, version, build);
  EXPECT_EQ(version + "." + build, ProgramVersion());
}

}  // namespace
}  // namespace velmara
