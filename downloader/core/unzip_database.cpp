#include "downloader/core/unzip_database.h"

#include <sys/stat.h>
#include <zip.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "common/atomic_file.h"
#include "common/exception.h"
#include "common/file_names.h"
#include "common/text_bytes.h"
#include "downloader/core/database_check.h"

namespace velmara::downloader {

namespace {

[[noreturn]] void Fail(const std::string& message) { throw ArchiveError(message); }

std::string_view BaseName(std::string_view stored) {
  // Archives made on Windows may store either separator.
  if (auto slash = stored.find_last_of("/\\"); slash != std::string_view::npos)
    stored.remove_prefix(slash + 1);
  return stored;
}

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The writer's failures as unpacking errors, in the words the legacy unpacking used.
[[noreturn]] void FailToCreate(const std::string& target, const FileError& error) {
  Fail("Cannot create file \"" + target + "\". " + std::strerror(error.errorNumber()));
}

std::string SizeText(std::uint64_t bytes) {
  if (bytes % (1ull << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  return std::to_string(bytes) + " bytes";
}

// A member stored with the mode of a link, a folder or a device is refused: only its data would
// be written, and that is a link's target or nothing, never a database.
void RefuseWhatIsNoFile(zip_t* archive, zip_int64_t index, const std::string& memberName) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, &system,
                                       &attributes) != 0 ||
      system != ZIP_OPSYS_UNIX)
    return;
  const auto mode = static_cast<mode_t>(attributes >> 16);
  if ((mode & S_IFMT) == 0 || S_ISREG(mode)) return;
  Fail("\"" + memberName + "\" in the archive is " +
       (S_ISLNK(mode) ? "a symbolic link" : "not a file") + ", not a database");
}

void Continue(const KeepGoing& keepGoing) {
  if (keepGoing && !keepGoing()) throw StoppedError("The unpacking was stopped");
}

// Writes member `index` to a staged file for `base`/`memberName`, checked and flushed, but not
// yet in place.
std::unique_ptr<AtomicFile> UnpackIndex(zip_t* archive, zip_int64_t index, const std::string& base,
                                        const std::string& memberName, const MemberCheck& check,
                                        std::uint64_t maxSize, const KeepGoing& keepGoing) {
  RefuseWhatIsNoFile(archive, index, memberName);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
    Fail(std::string("Damaged archive: ") + zip_strerror(archive));
  if ((stat.valid & ZIP_STAT_SIZE) == 0 || stat.size > maxSize)
    Fail("\"" + memberName + "\" in the archive is larger than " + SizeText(maxSize));

  std::unique_ptr<zip_file_t, MemberCloser> member(
      zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
  if (!member) Fail(std::string("Damaged archive: ") + zip_strerror(archive));

  const std::string target = base + memberName;
  // The old database stays readable under its name until the new one is complete, checked and
  // on the disk.
  std::unique_ptr<AtomicFile> temporary;
  try {
    temporary = std::make_unique<AtomicFile>(target);
  } catch (const FileError& error) {
    FailToCreate(target, error);
  }
  // libzip checks the member's CRC once the whole member has been read, and fails the last read
  // when it does not match; the count read is checked against the stored size as well.
  std::vector<char> buffer(1 << 20);
  std::uint64_t total = 0;
  for (;;) {
    Continue(keepGoing);
    const zip_int64_t n = zip_fread(member.get(), buffer.data(), buffer.size());
    if (n < 0) Fail(std::string("Damaged archive: ") + zip_file_strerror(member.get()));
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > stat.size) Fail("Damaged archive: \"" + memberName + "\" is longer than stored");
    try {
      temporary->Write(buffer.data(), static_cast<std::size_t>(n));
    } catch (const FileError& error) {
      Fail("Cannot write file \"" + target + "\". " + std::strerror(error.errorNumber()));
    }
  }
  if (total != stat.size) Fail("Damaged archive: \"" + memberName + "\" is shorter than stored");
  if (check) {
    const std::string fault = check(temporary->readPath());
    if (!fault.empty())
      Fail("\"" + memberName + "\" in the archive is no city database: it " + fault);
  }
  Continue(keepGoing);
  try {
    temporary->Flush();
  } catch (const FileError& error) {
    FailToCreate(target, error);
  }
  return temporary;
}

// The member written and put in place.
void ExtractIndex(zip_t* archive, zip_int64_t index, const std::string& base,
                  const std::string& memberName, const MemberCheck& check, std::uint64_t maxSize) {
  const std::unique_ptr<AtomicFile> temporary =
      UnpackIndex(archive, index, base, memberName, check, maxSize, {});
  try {
    temporary->Commit();
  } catch (const FileError& error) {
    FailToCreate(base + memberName, error);
  }
}

using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// `shownName` names the archive in the error, when its path is not what the user knows.
Archive OpenArchive(const std::string& archivePath, const std::string& shownName = {}) {
  int error = 0;
  Archive archive(zip_open(archivePath.c_str(), ZIP_RDONLY, &error));
  if (!archive) {
    zip_error_t details;
    zip_error_init_with_code(&details, error);
    const std::string text = zip_error_strerror(&details);
    zip_error_fini(&details);
    Fail("Cannot open archive \"" + (shownName.empty() ? archivePath : shownName) + "\": " + text);
  }
  return archive;
}

// The members whose name without folders is `memberName`, letter case ignored, in archive order.
std::vector<zip_int64_t> Matches(zip_t* archive, const std::string& memberName) {
  std::vector<zip_int64_t> found;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* stored = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (stored != nullptr && EqualsIgnoringAsciiCase(BaseName(stored), memberName))
      found.push_back(i);
  }
  return found;
}

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

int ExtractMember(const std::string& archivePath, const std::string& memberName,
                  const std::string& folder, const MemberCheck& check, std::uint64_t maxSize) {
  const Archive archive = OpenArchive(archivePath);
  // Every matching member is written in archive order, each replacing the file before it, as
  // extracting by name does; an archive normally holds one.
  const std::vector<zip_int64_t> matches = Matches(archive.get(), memberName);
  for (const zip_int64_t index : matches)
    ExtractIndex(archive.get(), index, WithSlash(folder), memberName, check, maxSize);
  return static_cast<int>(matches.size());
}

std::unique_ptr<AtomicFile> UnpackCityDatabase(const std::string& archivePath,
                                               const std::string& folder, std::uint64_t maxSize,
                                               const KeepGoing& keepGoing,
                                               const std::string& shownName) {
  const Archive archive = OpenArchive(archivePath, shownName);
  // Only the last match would stay, so only the last one is unpacked: an archive refused
  // halfway never leaves an earlier member in place.
  const std::vector<zip_int64_t> matches = Matches(archive.get(), kDatabaseFileName);
  if (matches.empty()) Fail(std::string("The archive holds no \"") + kDatabaseFileName + "\"");
  const MemberCheck check = [&keepGoing](const std::string& path) {
    return CityDatabaseFault(path, keepGoing);
  };
  return UnpackIndex(archive.get(), matches.back(), WithSlash(folder), kDatabaseFileName, check,
                     maxSize, keepGoing);
}

void ExtractCityDatabase(const std::string& archivePath, const std::string& folder,
                         std::uint64_t maxSize, const KeepGoing& keepGoing) {
  const std::unique_ptr<AtomicFile> database =
      UnpackCityDatabase(archivePath, folder, maxSize, keepGoing);
  try {
    database->Commit();
  } catch (const FileError& error) {
    FailToCreate(WithSlash(folder) + kDatabaseFileName, error);
  }
}

}  // namespace velmara::downloader
