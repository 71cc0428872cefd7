#include "downloader/core/unzip_database.h"

#include <zip.h>

#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/atomic_file.h"
#include "common/exception.h"
#include "common/text_bytes.h"

namespace velmara::downloader {

namespace {

[[noreturn]] void Fail(const std::string& message) { throw Exception(message, "EUnzipError"); }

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

// The writer's failures as unpacking errors, naming the file the user knows.
[[noreturn]] void FailToCreate(const std::string& target, const std::system_error& error) {
  Fail("Cannot create file \"" + target + "\". " + error.code().message());
}

// Writes member `index` to `base`/`memberName` through a temporary file, checked first.
void ExtractIndex(zip_t* archive, zip_int64_t index, const std::string& base,
                  const std::string& memberName) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
    Fail(std::string("Damaged archive: ") + zip_strerror(archive));
  if ((stat.valid & ZIP_STAT_SIZE) == 0 || stat.size > kMaxMemberSize)
    Fail("\"" + memberName + "\" in the archive is larger than 1 GiB");

  std::unique_ptr<zip_file_t, MemberCloser> member(
      zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
  if (!member) Fail(std::string("Damaged archive: ") + zip_strerror(archive));

  const std::string target = base + memberName;
  // The old database stays readable under its name until the new one is complete, checked and
  // on the disk.
  std::unique_ptr<AtomicFile> temporary;
  try {
    temporary = std::make_unique<AtomicFile>(target);
  } catch (const std::system_error& error) {
    FailToCreate(target, error);
  }
  // libzip checks the member's CRC once the whole member has been read, and fails the last read
  // when it does not match; the count read is checked against the stored size as well.
  std::vector<char> buffer(1 << 20);
  std::uint64_t total = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(member.get(), buffer.data(), buffer.size());
    if (n < 0) Fail(std::string("Damaged archive: ") + zip_file_strerror(member.get()));
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > stat.size) Fail("Damaged archive: \"" + memberName + "\" is longer than stored");
    try {
      temporary->Write(buffer.data(), static_cast<std::size_t>(n));
    } catch (const std::system_error& error) {
      Fail("Cannot write file \"" + temporary->temporaryPath() + "\". " + error.code().message());
    }
  }
  if (total != stat.size) Fail("Damaged archive: \"" + memberName + "\" is shorter than stored");
  try {
    temporary->Commit();
  } catch (const std::system_error& error) {
    FailToCreate(target, error);
  }
}

}  // namespace

void ExtractMember(const std::string& archivePath, const std::string& memberName,
                   const std::string& folder) {
  int error = 0;
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(archivePath.c_str(), ZIP_RDONLY, &error));
  if (!archive) {
    zip_error_t details;
    zip_error_init_with_code(&details, error);
    const std::string text = zip_error_strerror(&details);
    zip_error_fini(&details);
    Fail("Cannot open archive \"" + archivePath + "\": " + text);
  }

  std::string base = folder;
  if (base.empty() || base.back() != '/') base += '/';
  // Every matching member is written in archive order, each replacing the file before it, as
  // extracting by name does; an archive normally holds one.
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* stored = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (stored != nullptr && EqualsIgnoringAsciiCase(BaseName(stored), memberName))
      ExtractIndex(archive.get(), i, base, memberName);
  }
}

}  // namespace velmara::downloader
