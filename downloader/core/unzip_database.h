// Unpacking the city database from its ZIP archive (libzip): one member, found by its name
// whatever folder it is stored under, checked, then put in place of the old file in one step.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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
// no such member and returns how many members it wrote. Raises Exception (class "EUnzipError")
// when the archive cannot be read, the member is damaged, larger than `maxSize`, stored as a
// link or anything but a file, fails `check`, or the file cannot be written; the file is then as
// it was (earlier members of the same name may have replaced it).
int ExtractMember(const std::string& archivePath, const std::string& memberName,
                  const std::string& folder, const MemberCheck& check = {},
                  std::uint64_t maxSize = kMaxMemberSize);

// tolvek's unpacking: the last member named "GeoLiteCity.dat" (the one that would stay) into
// `folder`, only when it is a city database (CityDatabaseFault); an archive without one is an
// error too. Raises as ExtractMember; the file is then as it was.
void ExtractCityDatabase(const std::string& archivePath, const std::string& folder,
                         std::uint64_t maxSize = kMaxMemberSize);

}  // namespace velmara::downloader
