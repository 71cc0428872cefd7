/*
 * Turns the environment and clock values the caller passes into the folders, configuration source
 * and monthly file names velmara-update works with; the configuration file is the only thing it
 * reads. Both folder functions share BaseFolder, so they fall back to HOME the same way.
 * ReadSourceSetting reads the file under a size cap and hands the text to SourceSetting, putting
 * the path in front of any error that parse raises. The date helpers pad month and day to two
 * digits through TwoDigits.
 */
#include "tools/update/update_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "common/exception.h"

namespace velmara::update {
namespace {

UpdateError SettingsError(const std::string& message) { return UpdateError(message); }

// The XDG base folder: the variable when it names an absolute path, else HOME and `fallback`.
std::string BaseFolder(const std::string& variable, const std::string& home, const char* fallback) {
  if (!variable.empty() && variable.front() == '/') return variable;
  if (home.empty()) return {};
  // The check above keeps back() from running on an empty HOME; a HOME ending in '/' gets no
  // second slash, so "/home/a/" gives "/home/a/.local/share".
  return home + (home.back() == '/' ? "" : "/") + fallback;
}

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The first control byte of a line (a tab is a blank, and a CR before its end a line end):
// a NUL would cut the source short where it is used, and the others have no place in a setting.
std::optional<unsigned char> ControlByte(std::string_view line) {
  // Only a CR at the very end is dropped, so CRLF files pass while a CR inside the line is still
  // reported.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    // DEL (0x7f) counts as a control byte as well as the bytes below 0x20.
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) return byte;
  }
  return std::nullopt;
}

std::string TwoDigits(unsigned value) {
  char text[8];
  // The % 100 keeps the text at two digits, so 7 gives "07".
  std::snprintf(text, sizeof text, "%02u", value % 100);
  return text;
}

}  // namespace

std::string DefaultDataFolder(const Environment& environment) {
  const std::string base = BaseFolder(environment.xdgDataHome, environment.home, ".local/share");
  return base.empty() ? base : base + "/velmara";
}

std::string ConfigFilePath(const Environment& environment) {
  const std::string base = BaseFolder(environment.xdgConfigHome, environment.home, ".config");
  return base.empty() ? base : base + "/velmara/" + kConfigFileName;
}

std::optional<std::string> SourceSetting(std::string_view text) {
  std::optional<std::string> source;
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    const std::string where = "line " + std::to_string(number) + ": ";
    // The check runs before trimming, because Trimmed would strip a CR from either end and hide a
    // leading one.
    if (const auto byte = ControlByte(text.substr(0, end))) {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02X", *byte);
      throw SettingsError(where + "a control byte (" + code + ") has no place in a setting");
    }
    const std::string_view line = Trimmed(text.substr(0, end));
    // With no newline left, end is npos: the line is the rest of the text and text becomes empty,
    // which ends the loop, so a final newline adds no extra line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    // Only the first '=' splits, so a value may itself hold '=' characters.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      throw SettingsError(where + "not a setting \"name = value\": " + std::string(line));
    }
    const std::string_view name = Trimmed(line.substr(0, equals));
    const std::string_view value = Trimmed(line.substr(equals + 1));
    if (name != "source") {
      throw SettingsError(where + "unknown setting \"" + std::string(name) +
                          "\" (the one setting is \"source\")");
    }
    if (value.empty()) throw SettingsError(where + "the source is empty");
    source = std::string(value);
  }
  return source;
}

std::optional<std::string> ReadSourceSetting(const std::string& path) {
  // O_NONBLOCK makes opening a FIFO at the path return at once instead of waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw SettingsError("Cannot read " + path + ": " + std::strerror(errno));
  }
  // A configuration file of a few lines: a larger one is a mistake, not a setting.
  constexpr std::size_t kMaxBytes = 64 * 1024;
  std::string text;
  char buffer[4096];
  int error = 0;
  // Reading goes one buffer past the cap so that the check below can tell a file of exactly 64
  // KiB, which reads 0 next and is accepted, from a larger one.
  while (text.size() <= kMaxBytes) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read cut short by a signal is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (error != 0) throw SettingsError("Cannot read " + path + ": " + std::strerror(error));
  if (text.size() > kMaxBytes) throw SettingsError(path + ": larger than 64 KiB");
  try {
    return SourceSetting(text);
  } catch (const Exception& failure) {
    throw SettingsError(path + ": " + failure.message());
  }
}

std::chrono::year_month MonthOf(std::chrono::system_clock::time_point time) {
  // floor rather than truncation puts times before 1970 on the right day: -1 second is 1969-12-31.
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(time)};
  return {day.year(), day.month()};
}

std::string MonthlyFileName(std::chrono::year_month month, Product product) {
  return std::string(product == Product::kCityLite ? "dbip-city-lite-" : "dbip-asn-lite-") +
         std::to_string(static_cast<int>(month.year())) + "-" +
         TwoDigits(static_cast<unsigned>(month.month())) + ".mmdb.gz";
}

std::string MonthlyUrl(const std::string& base, std::chrono::year_month month, Product product) {
  return base + (base.empty() || base.back() != '/' ? "/" : "") + MonthlyFileName(month, product);
}

std::int64_t MonthStart(std::chrono::year_month month) {
  // The first of the month at midnight UTC: 2024-03 gives 19783 days, 1709251200 seconds.
  const std::chrono::sys_days first{month / std::chrono::day{1}};
  return std::chrono::duration_cast<std::chrono::seconds>(first.time_since_epoch()).count();
}

std::string DateText(std::int64_t epochSeconds) {
  const std::chrono::sys_seconds time{std::chrono::seconds{epochSeconds}};
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(time)};
  return std::to_string(static_cast<int>(day.year())) + "-" +
         TwoDigits(static_cast<unsigned>(day.month())) + "-" +
         TwoDigits(static_cast<unsigned>(day.day()));
}

}  // namespace velmara::update
