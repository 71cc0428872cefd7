#include "main/core/orvane_command_line.h"

#include <algorithm>

#include "velmara/version.h"

namespace velmara {

const char* const kOrvaneUsage =
    "Usage: orvane [OPTION...] [ADDRESS|FILE|-]...\n"
    "Shows where IPv4 addresses are on a map. Opens the window; once the map is there, locates\n"
    "each ADDRESS given, each address found in each FILE, and with - each address in standard\n"
    "input, one after another in that order, each once. Any text will do: log lines, CSV, HTML;\n"
    "an address counts where it stands as a word of its own (1.2.3.4:443 and [1.2.3.4] count,\n"
    "1.2.3.4.5 and v1.2.3.4 do not). Escape stops the list after the current address.\n"
    "\n"
    "Options:\n"
    "  --help     this text\n"
    "  --version  the program's name and version\n"
    "  --         what follows are addresses and files, also when it starts with --\n"
    "\n"
    "The window also takes a list pasted into the result list (Ctrl+V, Shift+Insert) and text\n"
    "or text files dropped on it. orvane reads GeoLiteCity.dat from the current folder.\n"
    "Exit status: 0, or 2 on a usage error.\n";

std::string OrvaneVersionLine() { return std::string("orvane ") + kVersion + "\n"; }

namespace {

bool LooksLikeAddress(const std::string& argument) {
  return !argument.empty() && std::all_of(argument.begin(), argument.end(), [](char c) {
    return c == '.' || (c >= '0' && c <= '9');
  }) && argument.find('.') != std::string::npos;
}

}  // namespace

OrvaneCommandLine ParseOrvaneCommandLine(const std::vector<std::string>& arguments) {
  OrvaneCommandLine line;
  bool optionsEnded = false;
  for (const std::string& argument : arguments) {
    if (!optionsEnded && argument.size() >= 2 && argument.compare(0, 2, "--") == 0) {
      if (argument == "--") {
        optionsEnded = true;
        continue;
      }
      if (argument == "--help") return {OrvaneCommandLine::Action::kShowHelp, {}, {}};
      if (argument == "--version") return {OrvaneCommandLine::Action::kShowVersion, {}, {}};
      return {OrvaneCommandLine::Action::kUsageError, {}, "unknown option " + argument};
    }
    if (argument == "-") {
      line.sources.push_back(ListSource::StandardInput());
    } else if (LooksLikeAddress(argument)) {
      line.sources.push_back(ListSource::Text(argument, argument));
    } else {
      line.sources.push_back(ListSource::File(argument));
    }
  }
  return line;
}

}  // namespace velmara
