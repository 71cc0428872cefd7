// Replacing a file in one step, with nothing left behind: the data goes to a file beside the
// target, is flushed to the disk and only then renamed over the target, so that a reader (orvane
// opens the city database for every lookup) sees either the old file or the whole new one, never
// a part. velmara-mkdb, velmara-update and tolvek write every file they replace through it.
//
// The data is written to a file without a name in the target's folder (O_TMPFILE), which the
// kernel removes however the process ends. Only once it is complete and flushed does it get a
// name, the fixed name "<folder>/.<name>.incomplete", and that name is renamed over the target at
// once. Where the file system has no unnamed files the data is written under the fixed name from
// the start. Either way every failure, and an object dropped without Commit, removes the data;
// the only thing a kill can leave behind is that fixed name (or, in the middle of CommitTogether,
// the old file's name "<folder>/.<name>.previous"), and RemoveLeftover (tolvek runs it before
// every download, and a named writer before it starts) removes it. Two writers of the same target
// at once are not supported. The new file gets the mode any newly created file gets (0666 less
// the umask). After its renames the folder is flushed to the disk too, so that a power loss
// right after a replacement cannot undo it. Every failure raises FileError with the system's
// error number and the target's path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace velmara {

class AtomicFile {
 public:
  enum class Temporary {
    // Without a name in the folder until the commit; where the file system cannot make one,
    // kNamed.
    kUnnamed,
    // Under the fixed name "<folder>/.<name>.incomplete" from the start (for tests of file
    // systems without unnamed files).
    kNamed,
  };

  // Opens the new file beside `target`. Raises FileError ("Cannot create \"<target>\": <why>")
  // when it cannot be created.
  explicit AtomicFile(std::string target, Temporary kind = Temporary::kUnnamed);
  // Removes the data unless Commit succeeded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Appends. Raises FileError ("Cannot write \"<target>\": <why>"), also after Flush.
  void Write(const void* data, std::size_t size);
  void Write(std::string_view data) { Write(data.data(), data.size()); }
  // The bytes written so far.
  std::uint64_t size() const { return size_; }

  // A path that opens the data written so far, for checking it before Commit.
  std::string readPath() const;

  // Flushes the data to the disk: once this returns, Commit only has to rename, so that several
  // files can be completed before any of them replaces its target. Raises FileError ("Cannot
  // write \"<target>\": <why>") and removes the data when it fails.
  void Flush();

  // Flushes the data to the disk (unless Flush did) and puts it in place of the target in one
  // rename; a target that is a symbolic link is replaced itself, never written through. Raises
  // FileError ("Cannot write \"<target>\": <why>", "Cannot create \"<target>\": <why>" or
  // "Cannot rename \"<fixed name>\" to \"<target>\": <why>") and removes the data when a step
  // fails; the target is then as it was.
  void Commit();

  // Commits several files (nullptr stands for none), in the order given, all or none: when one
  // cannot be put in place, the targets replaced before it get their old files back (or lose
  // the new one, where there was none), the data of every file is removed and FileError is
  // raised; every target is then as it was. A kill in the middle can leave a set of mixed files
  // and an old file under ".<name>.previous", which RemoveLeftover removes.
  static void CommitTogether(std::initializer_list<AtomicFile*> files);

  // Removes the data now (the target stays as it was). Safe to call more than once.
  void Discard() noexcept;

  const std::string& target() const { return target_; }
  // What the data is written to: kNamed where the file system has no unnamed files.
  Temporary kind() const { return kind_; }
  bool committed() const { return committed_; }

  // The fixed name a kill may leave behind for `target`.
  static std::string LeftoverName(const std::string& target);
  // Removes that name, and the old file's name of CommitTogether, when they are files (not
  // folders or links to one); true when it removed one.
  static bool RemoveLeftover(const std::string& target);

 private:
  // The steps of a commit: the data flushed gets its fixed name (unnamed data only) ...
  void Name();
  // ... and is renamed over the target; with `keepOld`, the old file stays under its
  // ".previous" name until KeepNew or Restore.
  void Replace(bool keepOld);
  // After a Replace that kept the old file: the old file goes, or comes back.
  void KeepNew() noexcept;
  void Restore() noexcept;

  std::string previousName_;
  bool hadOld_ = false;  // Replace(true) kept an old file under previousName_
  std::string target_;
  std::string fixedName_;
  Temporary kind_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool named_ = false;  // the fixed name exists and is ours
  bool flushed_ = false;
  bool committed_ = false;
};

}  // namespace velmara
