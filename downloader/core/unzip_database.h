// Unpacking the city database from its ZIP archive (libzip): one member, found by its name
// whatever folder it is stored under, checked, then put in place of the old file in one step.
#pragma once

#include <cstdint>
#include <string>

namespace velmara::downloader {

inline constexpr std::uint64_t kMaxMemberSize = 1ull << 30;  // 1 GiB

// Writes each member whose name without folders equals `memberName` (letter case ignored) to
// `folder`/`memberName`, in archive order, so the last of them stays. The data goes to a
// temporary file in `folder` first and replaces the old file only after its size and CRC have
// checked out and it has been flushed to the disk, so a damaged member leaves the file as it was
// and a reader never sees a part of the new one. Does nothing when the archive holds
// no such member. Raises Exception (class "EUnzipError") when the archive cannot be read, the
// member is damaged or larger than 1 GiB, or the file cannot be written.
void ExtractMember(const std::string& archivePath, const std::string& memberName,
                   const std::string& folder);

}  // namespace velmara::downloader
