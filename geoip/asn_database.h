// AsnDatabase answers which network an IPv4 or IPv6 address belongs to: the number of its
// autonomous system (AS) and the organisation that runs it, from the network data file
// ("asn.mmdb", an MMDB file read with libmaxminddb: DB-IP ASN Lite as DB-IP publishes it each
// month, or the file the build makes from the same data). It only reads: it never writes to the
// file, and a damaged record gives no answer rather than a wrong one. One reader may be used from
// several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "geoip/city_database.h"

namespace velmara {

struct AsnRecord {
  std::uint32_t number = 0;  // the AS number, as in "AS15169"
  std::string organization;  // UTF-8, as stored; empty when the file names none
  bool operator==(const AsnRecord&) const = default;
};

// The database types the reader takes: DB-IP's ASN Lite (as DB-IP names it in its monthly file,
// and without the suffix), MaxMind's GeoLite2 ASN, which has the same records, and the build's own
// file.
inline constexpr const char* kAsnDatabaseTypes[] = {"DBIP-ASN-Lite (compat=GeoLite2-ASN)",
                                                    "DBIP-ASN-Lite", "GeoLite2-ASN", "Velmara-ASN"};
bool IsAsnDatabaseType(std::string_view type);

class AsnDatabase {
 public:
  // Opens and maps `fileName` (relative names against the current directory). Raises FileError
  // "Cannot open file \"<absolute path>\". <reason>" when it cannot be opened, is no MMDB file,
  // or is an MMDB file of another kind (a city database, say).
  explicit AsnDatabase(const std::string& fileName);
  ~AsnDatabase();
  AsnDatabase(const AsnDatabase&) = delete;
  AsnDatabase& operator=(const AsnDatabase&) = delete;

  // The network holding an IPv4 or IPv6 address given as text (the forms the city lookups take,
  // see ParseAnyAddress; an IPv4-mapped IPv6 address is its IPv4 address); nothing when no
  // network of the file holds it, when its record has no AS number, or when the text is no
  // address.
  std::optional<AsnRecord> Lookup(std::string_view address) const;
  // The same for an address already parsed.
  std::optional<AsnRecord> Lookup(const ParsedAddress& address) const;

  // The file's metadata: when it was built (seconds since 1970) and what it calls itself.
  std::uint64_t BuildEpoch() const;
  std::string DatabaseType() const;

 private:
  struct Mapped;
  std::unique_ptr<Mapped> mmdb_;
};

}  // namespace velmara
