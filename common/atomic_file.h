// Replacing a file in one step: the data goes to a temporary file beside the target, is flushed
// to the disk and only then renamed over the target, so that a reader (orvane opens the city
// database for every lookup) sees either the old file or the whole new one, never a part. It
// must never leave its temporary file behind: every failure, and an object dropped without
// Commit, removes it again. An unnamed temporary (Temporary::kUnnamed) goes further: it has no
// name in the folder until the commit, so that not even a kill or a crash can leave it behind.
// The new file gets the mode any newly created file gets (0666 less the umask), not the private
// mode of a temporary file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmara {

class AtomicFile {
 public:
  enum class Temporary {
    // "<folder>/.<name>.XXXXXX", visible while it is written.
    kHidden,
    // A file without a name in the target's folder (O_TMPFILE), linked in only by Commit, so
    // that a killed process leaves nothing; where the file system cannot make one, kHidden.
    kUnnamed,
  };

  // Creates the temporary file beside `target`. Raises std::system_error (the errno and
  // "Cannot create \"<target>\"") when it cannot be created.
  explicit AtomicFile(std::string target, Temporary kind = Temporary::kHidden);
  // Removes the temporary file unless Commit succeeded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Appends to the temporary file. Raises std::system_error ("Cannot write \"<temporary>\"").
  void Write(const void* data, std::size_t size);
  void Write(std::string_view data) { Write(data.data(), data.size()); }

  // Flushes the data to the disk: once this returns, Commit only has to rename, so that several
  // files can be completed before any of them replaces its target. Raises std::system_error
  // ("Cannot write \"<temporary>\""); the temporary file is removed then.
  void Flush();

  // Flushes the data to the disk (unless Flush did), closes the temporary file and renames it
  // over the target.
  // Raises std::system_error ("Cannot write \"<temporary>\"" or "Cannot rename \"<temporary>\"
  // to \"<target>\"") and removes the temporary file when a step fails; the target is then as
  // it was.
  void Commit();

  // Removes the temporary file now (the target stays as it was). Safe to call more than once.
  void Discard() noexcept;

  const std::string& target() const { return target_; }
  // The temporary file's name; for an unnamed one, the target's (it has no name of its own).
  const std::string& temporaryPath() const { return temporary_.empty() ? target_ : temporary_; }
  bool unnamed() const { return unnamed_; }
  bool committed() const { return committed_; }

 private:
  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  bool unnamed_ = false;
  bool flushed_ = false;
  bool committed_ = false;
};

}  // namespace velmara
