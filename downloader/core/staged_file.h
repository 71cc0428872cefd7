// Writing a file that replaces another in one step, with nothing left behind by a kill: the data
// goes to an unnamed file in the target's folder (O_TMPFILE), which the kernel removes however
// the process ends. Only once it is complete and flushed does it get a name, the fixed name
// "<folder>/.<name>.incomplete", and that name is renamed over the target at once. Where the file
// system has no unnamed files the data is written under the fixed name itself. Either way the
// only thing a kill can leave behind is that fixed name, and RemoveLeftover (which tolvek runs
// before every download) removes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmara::downloader {

class StagedFile {
 public:
  enum class Kind { kUnnamed, kNamed };

  // Opens the new file beside `target`: unnamed where the file system allows it (or always
  // named, with `kind` kNamed: for tests of file systems without unnamed files). Raises
  // std::system_error (the errno and "Cannot create \"<target>\"").
  explicit StagedFile(std::string target, Kind kind = Kind::kUnnamed);
  // Removes the data unless Commit succeeded.
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Appends. Raises std::system_error ("Cannot write \"<target>\"").
  void Write(const void* data, std::size_t size);
  void Write(std::string_view data) { Write(data.data(), data.size()); }
  std::uint64_t size() const { return size_; }

  // A path that opens the data written so far, for checking it before Commit.
  std::string readPath() const;

  // Flushes the data to the disk, so that Commit only has to rename: several files can then be
  // completed before any of them replaces its target. Raises std::system_error and removes the
  // data when it fails.
  void Flush();

  // Flushes the data to the disk (unless Flush did) and puts it in place of the target in one
  // rename; a target that is a symbolic link is replaced itself, never written through. Raises
  // std::system_error and removes the data when a step fails; the target is then as it was.
  void Commit();

  Kind kind() const { return kind_; }
  const std::string& target() const { return target_; }

  // The fixed name a kill may leave behind for `target`.
  static std::string LeftoverName(const std::string& target);
  // Removes that name when it is a file (not a folder or a link to one); true when it did.
  static bool RemoveLeftover(const std::string& target);

 private:
  void Discard() noexcept;

  std::string target_;
  std::string fixedName_;
  Kind kind_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool named_ = false;  // the fixed name exists and is ours
  bool flushed_ = false;
  bool committed_ = false;
};

}  // namespace velmara::downloader
