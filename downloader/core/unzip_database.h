// Unpacking the city database from its ZIP archive (libzip): one member, found by its name
// whatever folder it is stored under, checked, then put in place of the old file in one step.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/atomic_file.h"

namespace velmara::downloader {

inline constexpr std::uint64_t kMaxMemberSize = 1ull << 30;  // 1 GiB

// What a member must pass before it may replace the file: empty when it may, else why not
// (words that follow "it", such as "is empty"). It gets a path that opens the unpacked data.
using MemberCheck = std::function<std::string(const std::string& path)>;

// Writes each member whose name without folders equals `memberName` (letter case ignored) to
// `folder`/`memberName`, in archive order, so the last of them stays. The data goes to a
// temporary file in `folder` first and replaces the old file only after its size and CRC have
// checked out and it has been flushed to the disk, so a damaged member leaves the file as it was
// and a reader never sees a part of the new one. Does nothing when the archive holds
// no such member and returns how many members it wrote. Raises ArchiveError
// when the archive cannot be read, the member is damaged, larger than `maxSize`, stored as a
// link or anything but a file, fails `check`, or the file cannot be written; the file is then as
// it was (earlier members of the same name may have replaced it).
int ExtractMember(const std::string& archivePath, const std::string& memberName,
                  const std::string& folder, const MemberCheck& check = {},
                  std::uint64_t maxSize = kMaxMemberSize);

// Asked between steps of a long unpacking: false stops it (StoppedError, "The
// unpacking was stopped"), the file as it was. tolvek's window lets its events run here.
using KeepGoing = std::function<bool()>;

// tolvek's unpacking: the last member named "GeoLiteCity.dat" (the one that would stay), checked
// to be a city database (CityDatabaseFault), written to an unnamed file in `folder` and flushed
// to the disk, but not yet in place: the caller commits it, after the archive it came from. An
// archive without such a member is an error too. Raises as ExtractMember. `shownName`, when
// given, names the archive in the errors instead of its path (an unnamed file's path means
// nothing to the user).
std::unique_ptr<AtomicFile> UnpackCityDatabase(const std::string& archivePath,
                                               const std::string& folder,
                                               std::uint64_t maxSize = kMaxMemberSize,
                                               const KeepGoing& keepGoing = {},
                                               const std::string& shownName = {});

// UnpackCityDatabase, and the database put in place at once.
void ExtractCityDatabase(const std::string& archivePath, const std::string& folder,
                         std::uint64_t maxSize = kMaxMemberSize, const KeepGoing& keepGoing = {});

}  // namespace velmara::downloader
