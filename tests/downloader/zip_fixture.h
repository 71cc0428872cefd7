// ZIP archives for the unpacking tests, written with libzip: members stored or deflated, and
// the offset of a member's data so that a test can damage it; and the archives that hold no
// city database, for the unpacking and the window alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmara::test {

struct ZipMember {
  std::string name;  // as stored, folders included
  std::string data;
  bool deflate = true;
  // The Unix mode stored with the member (0: none); 0120777 stores it as a symbolic link
  // whose target is `data`.
  unsigned unixMode = 0;
};

// The bytes of an archive holding the members in order.
std::string MakeZip(const std::vector<ZipMember>& members);

// The archive with one byte of the named member's data changed (its CRC no longer matches).
std::string DamageMember(const std::string& zip, const std::string& name);

// An archive that unpacks without a fault but holds no city database, and the unpacking's reason
// for refusing it.
struct RefusedArchive {
  const char* what;
  std::vector<ZipMember> members;
  std::string reason;
};
// Every such archive, for an unpacking whose size limit is `limit` bytes; `cityDatabase` is a
// sound one, to show that only the last member of the name counts.
std::vector<RefusedArchive> ArchivesWithoutACityDatabase(std::uint64_t limit,
                                                         const std::string& cityDatabase);

}  // namespace velmara::test
