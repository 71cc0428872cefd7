// The stamp beside a city database that tells which data it was made from, so that a newer
// release can be told from the data in place: text lines "key=value", at least "build-epoch=N"
// (the build time of the MMDB source in seconds since 1970, its metadata's build_epoch) and
// "database-size=N" (the size in bytes of the GeoLiteCity.dat the stamp describes). velmara-mkdb
// writes one with --stamp, velmara-update after the files it replaced, and the launcher reads the
// packaged one. A stamp counts only while its database has the size it names: a database put in
// place by other means (tolvek, a copy by hand) voids it, and the date of the data in place is
// then unknown. Reading never changes anything; writing replaces the stamp whole or not at all.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/atomic_file.h"
#include "common/file_names.h"

namespace velmara::stamp {

struct SourceStamp {
  std::uint64_t buildEpoch = 0;
  std::uint64_t databaseSize = 0;
  // Where the data came from (a URL or a file name), for people who read the stamp.
  std::string source{};

  bool operator==(const SourceStamp&) const = default;
};

// The stamp as text: "build-epoch=N", "database-size=N" and, when there is one, "source=TEXT"
// (control characters in it become spaces, so that it stays one line), each ending in "\n".
std::string StampText(const SourceStamp& stamp);

// The stamp a text holds. Empty lines and lines starting with '#' are skipped and unknown keys
// ignored (a later version may add some); empty when a line is not "key=value", a number is not
// a plain decimal that fits 64 bits, or either number is missing.
std::optional<SourceStamp> ParseStamp(std::string_view text);

// The stamp in the file at `path` (a link is followed); empty when there is none, it cannot be
// read, it is larger than any stamp (4 KiB), or it does not parse.
std::optional<SourceStamp> ReadStamp(const std::string& path);

// The stamp at `stampPath` when it describes the database at `databasePath` as it is now: its
// database-size equals the database's size (a link followed). Empty otherwise, and when either
// file is missing.
std::optional<SourceStamp> StampOfDatabase(const std::string& stampPath,
                                           const std::string& databasePath);

// Writes the stamp to `path` through an unnamed temporary file renamed over it: a symbolic link
// at `path` is replaced by the new file, never written through. Raises FileError.
void WriteStamp(const std::string& path, const SourceStamp& stamp);
// The same stamp written and flushed, not yet in place: the caller commits it together with the
// files it dates (AtomicFile::CommitTogether), last.
std::unique_ptr<AtomicFile> StageStamp(const std::string& path, const SourceStamp& stamp);

}  // namespace velmara::stamp
