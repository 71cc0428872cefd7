/*
 * Turns orvane's arguments into an action plus an ordered list of sources, and holds the usage and
 * version texts. Options are read until "--". Help, version or an unknown option ends parsing at
 * once. Every other argument becomes standard input, an address text or a file name, as
 * LooksLikeAddress decides. Repeated arguments each add their own source.
 */
#include "main/core/orvane_command_line.h"

#include <algorithm>
#include <string_view>

#include "geoip/city_database.h"
#include "velmara/version.h"

namespace velmara {

const char* const kOrvaneUsage =
    "Usage: orvane [OPTION...] [ADDRESS|FILE|-]...\n"
    "Shows where IPv4 and IPv6 addresses are on a map. Opens the window; once the map is there,\n"
    "locates each ADDRESS given, each address found in each FILE, and with - each address in\n"
    "standard input, one after another in that order, each once, with how often it came. Any\n"
    "text will do: log lines, CSV, HTML; an address counts where it stands as a word of its own\n"
    "(1.2.3.4:443, [2001:db8::1]:443 and fe80::1%eth0 count, 1.2.3.4.5, v1.2.3.4, 10:01:01\n"
    "and std::vector do not). Escape stops the list after the current address.\n"
    "\n"
    "Options:\n"
    "  --help     this text\n"
    "  --version  the program's name and version\n"
    "  --         what follows are addresses and files, also when it starts with --\n"
    "\n"
    "The window also takes a list pasted into it (Ctrl+V, Shift+Insert) and text or text files\n"
    "dropped on it. orvane reads GeoLiteCity.dat, and GeoLiteCityv6.dat for IPv6 addresses,\n"
    "from the current folder.\n"
    "Exit status: 0, or 2 on a usage error.\n";

std::string OrvaneVersionLine() { return std::string("orvane ") + kVersion + "\n"; }

namespace {

// An IPv4 address of digits and dots, or an IPv6 address (in brackets or not, with a zone or
// not): any other argument names a file.
bool LooksLikeAddress(const std::string& argument) {
  // Digits and dots with at least one dot count as an address, even "1.2.3.4.5" or "1..2". "1234"
  // has no dot and names a file.
  if (!argument.empty() && std::all_of(argument.begin(), argument.end(),
                                       [](char c) { return c == '.' || (c >= '0' && c <= '9'); }))
    return argument.find('.') != std::string::npos;
  std::string_view text = argument;
  // Brackets are stripped only with something between them: "[]" is left whole.
  if (text.size() > 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  // Cuts the zone. Without a '%', find gives npos and the whole text is kept.
  text = text.substr(0, text.find('%'));
  // The colon test comes first, so text without one is a file name without calling the parser.
  return text.find(':') != std::string_view::npos &&
         CityDatabase::ParseAddress6(std::string(text)).has_value();
}

}  // namespace

OrvaneCommandLine ParseOrvaneCommandLine(const std::vector<std::string>& arguments) {
  OrvaneCommandLine line;
  bool optionsEnded = false;
  for (const std::string& argument : arguments) {
    // A lone "-" is too short to be an option, and after "--" even "--help" is taken as a file
    // name.
    if (!optionsEnded && argument.size() >= 2 && argument.compare(0, 2, "--") == 0) {
      if (argument == "--") {
        optionsEnded = true;
        continue;
      }
      // The first of help, version or an unknown option wins and drops the sources gathered so
      // far: "--version --help" shows the version.
      if (argument == "--help") return {OrvaneCommandLine::Action::kShowHelp, {}, {}};
      if (argument == "--version") return {OrvaneCommandLine::Action::kShowVersion, {}, {}};
      return {OrvaneCommandLine::Action::kUsageError, {}, "unknown option " + argument};
    }
    if (argument == "-") {
      line.sources.push_back(ListSource::StandardInput());
    } else if (LooksLikeAddress(argument)) {
      line.sources.push_back(ListSource::Text(argument, argument));
    } else {
      // Anything else names a file: "hosts.txt", and also "fe80::zz", which fails the IPv6 parse.
      line.sources.push_back(ListSource::File(argument));
    }
  }
  return line;
}

}  // namespace velmara
