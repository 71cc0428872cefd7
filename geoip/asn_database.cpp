/*
 * Opens a network data file with libmaxminddb in mmap mode and rejects it unless its metadata
 * names one of the accepted database types. A lookup turns the parsed address into a socket
 * address, and the found record yields the AS number and the organisation. Mapped owns the
 * libmaxminddb handle and closes it only when the open succeeded. An IPv4 address that finds
 * nothing in an IPv6 file is tried again under the IPv4-mapped prefix.
 */
#include "geoip/asn_database.h"

#include <arpa/inet.h>
#include <maxminddb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "common/exception.h"

namespace velmara {
namespace {

// The path as the user reads it in the error: expanded against the current directory.
std::string AsnFilePath(const std::string& fileName) {
  std::error_code error;
  // If the name cannot be made absolute, the error shows it as given.
  const std::filesystem::path path = std::filesystem::absolute(fileName, error);
  return error ? fileName : path.lexically_normal().string();
}

[[noreturn]] void ThrowAsnOpenError(const std::string& fileName, const std::string& reason) {
  throw FileError("Cannot open file \"" + AsnFilePath(fileName) + "\". " + reason);
}

// The system's text for an error number, without the full stop some end in.
std::string AsnSystemText(int code) {
  std::string text = std::error_code(code, std::generic_category()).message();
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// An unsigned number of the record's map at `key`, whatever width the file stores it in.
std::optional<std::uint32_t> AsNumberOf(MMDB_entry_s& entry) {
  static const char* const kPath[] = {"autonomous_system_number", nullptr};
  MMDB_entry_data_s data{};
  if (MMDB_aget_value(&entry, &data, kPath) != MMDB_SUCCESS || !data.has_data) return std::nullopt;
  switch (data.type) {
    case MMDB_DATA_TYPE_UINT16: return data.uint16;
    case MMDB_DATA_TYPE_UINT32: return data.uint32;
    // A 64-bit value above 4294967295 gives no number rather than a cut-down one; any other type,
    // such as a text, also gives none.
    case MMDB_DATA_TYPE_UINT64:
      if (data.uint64 > 0xFFFFFFFFu) return std::nullopt;
      return static_cast<std::uint32_t>(data.uint64);
    default: return std::nullopt;
  }
}

std::string OrganizationOf(MMDB_entry_s& entry) {
  static const char* const kPath[] = {"autonomous_system_organization", nullptr};
  MMDB_entry_data_s data{};
  if (MMDB_aget_value(&entry, &data, kPath) != MMDB_SUCCESS || !data.has_data ||
      data.type != MMDB_DATA_TYPE_UTF8_STRING)
    return {};
  // libmaxminddb's string is not zero-terminated, so its length comes from data_size.
  return std::string(data.utf8_string, data.data_size);
}

}  // namespace

bool IsAsnDatabaseType(std::string_view type) {
  // Only the whole type text matches: a file typed "GeoLite2-ASN-Extra", say, is refused.
  return std::find(std::begin(kAsnDatabaseTypes), std::end(kAsnDatabaseTypes), type) !=
         std::end(kAsnDatabaseTypes);
}

struct AsnDatabase::Mapped {
  MMDB_s mmdb{};
  bool open = false;  // a failed MMDB_open has freed what it made: nothing to close
  ~Mapped() {
    if (open) MMDB_close(&mmdb);
  }

  // The record of the network holding `address`, when one does and it has an AS number.
  std::optional<AsnRecord> Find(const sockaddr* address) {
    int error = MMDB_SUCCESS;
    MMDB_lookup_result_s result = MMDB_lookup_sockaddr(&mmdb, address, &error);
    // A lookup error, such as an IPv6 address in an IPv4-only file, counts as no answer.
    if (error != MMDB_SUCCESS || !result.found_entry) return std::nullopt;
    const std::optional<std::uint32_t> number = AsNumberOf(result.entry);
    if (!number) return std::nullopt;
    return AsnRecord{*number, OrganizationOf(result.entry)};
  }
};

AsnDatabase::AsnDatabase(const std::string& fileName) : mmdb_(std::make_unique<Mapped>()) {
  // errno is cleared so that a value left by earlier calls is not given as the reason; only a
  // failed file open with errno set reports the system text, and every other failure reports
  // libmaxminddb's own.
  errno = 0;
  const int status = MMDB_open(fileName.c_str(), MMDB_MODE_MMAP, &mmdb_->mmdb);
  if (status != MMDB_SUCCESS) {
    const int error = errno;
    ThrowAsnOpenError(fileName,
                      status == MMDB_FILE_OPEN_ERROR && error != 0
                          ? AsnSystemText(error)
                          : std::string("It is no MMDB database: ") + MMDB_strerror(status));
  }
  // Set before the type check so that a throw below still closes the handle when the member is
  // destroyed.
  mmdb_->open = true;
  const std::string type = DatabaseType();
  if (!IsAsnDatabaseType(type)) {
    std::string known;
    for (const char* name : kAsnDatabaseTypes)
      known += (known.empty() ? "\"" : ", \"") + std::string(name) + "\"";
    ThrowAsnOpenError(fileName,
                      "It is a \"" + type + "\" database, not a network database (" + known + ")");
  }
}

AsnDatabase::~AsnDatabase() = default;

std::optional<AsnRecord> AsnDatabase::Lookup(std::string_view address) const {
  return Lookup(ParseAnyAddress(std::string(address)));
}

std::optional<AsnRecord> AsnDatabase::Lookup(const ParsedAddress& address) const {
  switch (address.family) {
    case ParsedAddress::Family::kBad: return std::nullopt;
    case ParsedAddress::Family::kV4: {
      sockaddr_in v4{};
      v4.sin_family = AF_INET;
      // The parsed number is in host order while sockaddr_in wants network order.
      v4.sin_addr.s_addr = htonl(address.v4);
      if (auto found = mmdb_->Find(reinterpret_cast<const sockaddr*>(&v4))) return found;
      // A file that keeps its IPv4 networks only under ::ffff:0:0/96, not under ::/96 where
      // libmaxminddb looks for them.
      if (mmdb_->mmdb.metadata.ip_version != 6) return std::nullopt;
      sockaddr_in6 mapped{};
      mapped.sin6_family = AF_INET6;
      mapped.sin6_addr.s6_addr[10] = mapped.sin6_addr.s6_addr[11] = 0xFF;
      std::memcpy(&mapped.sin6_addr.s6_addr[12], &v4.sin_addr.s_addr, 4);
      return mmdb_->Find(reinterpret_cast<const sockaddr*>(&mapped));
    }
    case ParsedAddress::Family::kV6: {
      // A file of IPv4 networks holds no IPv6 address.
      if (mmdb_->mmdb.metadata.ip_version != 6) return std::nullopt;
      sockaddr_in6 v6{};
      v6.sin6_family = AF_INET6;
      std::memcpy(v6.sin6_addr.s6_addr, address.v6.data(), address.v6.size());
      return mmdb_->Find(reinterpret_cast<const sockaddr*>(&v6));
    }
  }
  // Reached only when family holds a value outside the enum.
  return std::nullopt;
}

std::uint64_t AsnDatabase::BuildEpoch() const { return mmdb_->mmdb.metadata.build_epoch; }

std::string AsnDatabase::DatabaseType() const {
  const char* type = mmdb_->mmdb.metadata.database_type;
  // A missing type reads as empty, which the constructor's type check refuses.
  return type != nullptr ? type : "";
}

}  // namespace velmara
