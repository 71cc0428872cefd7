/*
 * Creates a unique folder with mkdtemp, which fills in the template's X's in place, and removes
 * the folder recursively when the object is destroyed. WorkInTempFolder moves the process's
 * current folder into such a folder and back. The other helpers list a folder's entries and read
 * or write whole files in binary mode.
 */
#include "tests/support/temp_folder.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace velmara::test {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmara-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // The trailing slash lets callers build paths by plain concatenation, as operator/ does.
  path_ = pattern + "/";
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Errors are swallowed so that a destructor never throws, for example when a test has already
  // removed the folder.
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempFolder::Names() const { return FilesIn(path_); }

WorkInTempFolder::WorkInTempFolder() : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(folder_.path());
}

WorkInTempFolder::~WorkInTempFolder() {
  std::error_code ignored;
  // This runs in the body, before folder_ is destroyed, so the folder is no longer the current one
  // when it is removed.
  std::filesystem::current_path(previous_, ignored);
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // directory_iterator gives no set order; sorting makes listings comparable with EXPECT_EQ.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace velmara::test
