// Where velmara-update works and what it fetches: the data folder and the configuration file
// after the XDG base directory rules, the source setting of the configuration file, and the
// monthly file's name and address. Nothing here reads the environment or the clock: the caller
// passes both, so that tests can fix them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmara::update {

// Where DB-IP publishes City Lite; the monthly file name is appended.
inline constexpr const char* kDefaultSource = "https://download.db-ip.com/free/";
// The configuration file's name in $XDG_CONFIG_HOME/velmara.
inline constexpr const char* kConfigFileName = "update.conf";

// The variables the folders come from; empty when unset.
struct Environment {
  std::string home{};
  std::string xdgDataHome{};
  std::string xdgConfigHome{};
};

// $XDG_DATA_HOME/velmara, or $HOME/.local/share/velmara when XDG_DATA_HOME is empty or relative
// (the XDG rules ignore a relative one), as the menu entry's launcher chooses it. Empty when
// there is no absolute XDG_DATA_HOME and no HOME.
std::string DefaultDataFolder(const Environment& environment);
// $XDG_CONFIG_HOME/velmara/update.conf, by the same rules ($HOME/.config/velmara/update.conf).
std::string ConfigFilePath(const Environment& environment);

// The source a configuration text sets: lines "source = URL" (blanks around the name and the
// value do not count), blank lines and '#' comments; the last source line wins. Raises
// velmara::Exception ("line 3: ...") on any other line, on a line holding a control byte (a NUL
// included; a tab is a blank), and on a source that is empty.
std::optional<std::string> SourceSetting(std::string_view text);
// The source the configuration file at `path` sets; empty when the file does not exist. Raises
// velmara::Exception ("<path>: line 3: ...", "Cannot read <path>: ...").
std::optional<std::string> ReadSourceSetting(const std::string& path);

// What DB-IP publishes each month, each under a name of its own: City Lite, which becomes the
// city databases, and ASN Lite, the network data (asn.mmdb).
enum class Product : std::uint8_t { kCityLite, kAsnLite };

// The month (UTC) a time falls in.
std::chrono::year_month MonthOf(std::chrono::system_clock::time_point time);
// "dbip-city-lite-2026-12.mmdb.gz", "dbip-asn-lite-2026-12.mmdb.gz".
std::string MonthlyFileName(std::chrono::year_month month, Product product = Product::kCityLite);
// The base with the monthly file name appended, after a '/' when the base does not end in one.
std::string MonthlyUrl(const std::string& base, std::chrono::year_month month,
                       Product product = Product::kCityLite);
// The first second of the month (UTC), in seconds since 1970.
std::int64_t MonthStart(std::chrono::year_month month);
// "2026-12-01": the day (UTC) of a time in seconds since 1970.
std::string DateText(std::int64_t epochSeconds);

}  // namespace velmara::update
