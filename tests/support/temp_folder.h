// Fresh folders for tests that write files, and for tests of code that works in the current
// folder (the locate command and the map service read "GeoLiteCity.dat" from there); and the
// few file helpers such tests share.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmara::test {

// A fresh empty folder under the system's temporary folder, removed with its files at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }  // ends in "/"
  std::string operator/(const std::string& name) const { return path_ + name; }
  std::vector<std::string> Names() const;  // the folder's entries, sorted

 private:
  std::string path_;
};

// A fresh folder that is the current folder for this object's lifetime; the previous current
// folder comes back, and the folder goes, at the end.
class WorkInTempFolder {
 public:
  WorkInTempFolder();
  ~WorkInTempFolder();
  WorkInTempFolder(const WorkInTempFolder&) = delete;
  WorkInTempFolder& operator=(const WorkInTempFolder&) = delete;

  std::filesystem::path path() const { return std::filesystem::path(folder_.path()).parent_path(); }

 private:
  std::filesystem::path previous_;
  TempFolder folder_;
};

// A folder's entries (names only, sorted), to see that nothing was left behind.
std::vector<std::string> FilesIn(const std::string& folder);
// A file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Writes `bytes` as the whole file, replacing what was there.
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace velmara::test
