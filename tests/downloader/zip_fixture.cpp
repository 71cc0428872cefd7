/*
 * Builds the ZIP bytes the unpacking tests read, using libzip. `MakeZip` writes the members to a
 * file in a temporary folder and returns its bytes. `DamageMember` parses local headers by hand to
 * flip one data byte of a named member. `ArchivesWithoutACityDatabase` lists archives the city
 * unpacking must refuse, each with its expected message.
 */
#include "tests/downloader/zip_fixture.h"

#include <zip.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "tests/downloader/http_fixture.h"

namespace velmara::test {

std::string MakeZip(const std::vector<ZipMember>& members) {
  // The folder and the file in it exist only while the archive is built and read back.
  TempFolder folder;
  const std::string path = folder.path() + "made.zip";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open failed");
  for (const ZipMember& m : members) {
    // With a last argument of 0 libzip does not free the buffer. The data is read at `zip_close`,
    // and `members` outlives that call.
    zip_source_t* source = zip_source_buffer(archive, m.data.data(), m.data.size(), 0);
    const zip_int64_t index = zip_file_add(archive, m.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip_file_add failed");
    // Compression is set per member, deflate or store.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                             m.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    // A nonzero mode is stored as Unix external attributes, the mode in the upper 16 bits.
    if (m.unixMode != 0 &&
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                         ZIP_OPSYS_UNIX, m.unixMode << 16) != 0)
      throw std::runtime_error("zip_file_set_external_attributes failed");
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
  return ReadFile(path);
}

std::string DamageMember(const std::string& zip, const std::string& name) {
  // The local header: signature, then fixed fields; name length at 26, extra length at 28.
  for (std::size_t at = 0; (at = zip.find("PK\3\4", at)) != std::string::npos; ++at) {
    // Reads a little-endian 16-bit field at offset `o` from the header start.
    auto u16 = [&](std::size_t o) {
      return static_cast<std::size_t>(static_cast<unsigned char>(zip[at + o])) |
             static_cast<std::size_t>(static_cast<unsigned char>(zip[at + o + 1])) << 8;
    };
    const std::size_t nameLength = u16(26), extraLength = u16(28);
    // Compares the stored name, 30 bytes in, with `name` at its full length.
    if (zip.compare(at + 30, nameLength, name) != 0) continue;
    std::string damaged = zip;
    // The data begins after the 30 fixed bytes, the name and the extra field.
    const std::size_t data = at + 30 + nameLength + extraLength;
    // Flipping the third data byte changes the member's data while its stored CRC stays, so the
    // member needs at least three bytes of data.
    damaged[data + 2] = static_cast<char>(damaged[data + 2] ^ 0x55);
    return damaged;
  }
  // No header holds the name.
  throw std::runtime_error("member not found: " + name);
}

std::vector<RefusedArchive> ArchivesWithoutACityDatabase(std::uint64_t limit,
                                                         const std::string& cityDatabase) {
  // Exactly `limit` zero bytes are still within the limit, and the case below adds one byte to
  // pass it.
  const std::string zeros(limit, '\0');
  // Shared reason for content that unpacks but is no city edition, the HTML page, the zeros and
  // the bad last member alike.
  const std::string noStructure =
      "\"GeoLiteCity.dat\" in the archive is no city database: it holds no structure block of a "
      "city edition";
  // Modes 0120777 and 040755 mark the member as a symbolic link and as a folder.
  return {
      {"an HTML page",
       {{"GeoLiteCity.dat", "<html><body>Service unavailable</body></html>"}},
       noStructure},
      {"an empty file",
       {{"GeoLiteCity.dat", ""}},
       "\"GeoLiteCity.dat\" in the archive is no city database: it is empty"},
      {"a symbolic link",
       {{"GeoLiteCity.dat", "/etc/passwd", false, 0120777}},
       "\"GeoLiteCity.dat\" in the archive is a symbolic link, not a database"},
      {"a folder's mode",
       {{"GeoLiteCity.dat", "", false, 040755}},
       "\"GeoLiteCity.dat\" in the archive is not a file, not a database"},
      {"zeros within the size limit", {{"GeoLiteCity.dat", zeros}}, noStructure},
      {"zeros over the size limit",
       {{"GeoLiteCity.dat", zeros + "x"}},
       "\"GeoLiteCity.dat\" in the archive is larger than " + std::to_string(limit) + " bytes"},
      // Only the last one would stay, so the first is not even written.
      {"a good database, then a bad one",
       {{"a/GeoLiteCity.dat", cityDatabase}, {"b/GeoLiteCity.dat", "<html></html>"}},
       noStructure},
      {"no database in it", {{"readme.txt", "soon"}}, "The archive holds no \"GeoLiteCity.dat\""},
  };
}

}  // namespace velmara::test
