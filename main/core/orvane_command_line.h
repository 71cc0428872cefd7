// orvane's command line, `orvane [ADDRESS|FILE|-]...`: what to locate once the window has its map
// (each address given, each address in each file, in standard input for "-"), or --help and
// --version. An argument made of digits and dots is an address; anything else not starting with
// "--" is a file ("--" ends the options, so "--" then "--x" names a file "--x").
#pragma once

#include <string>
#include <vector>

#include "main/core/address_list_reader.h"

namespace velmara {

struct OrvaneCommandLine {
  enum class Action { kRun, kShowHelp, kShowVersion, kUsageError };
  Action action = Action::kRun;
  std::vector<ListSource> sources;  // kRun: in the order given
  std::string error;                // kUsageError: what was wrong
};

// The arguments after the program's name, those of Qt taken out already.
OrvaneCommandLine ParseOrvaneCommandLine(const std::vector<std::string>& arguments);

// --help's text and --version's line.
extern const char* const kOrvaneUsage;
std::string OrvaneVersionLine();

}  // namespace velmara
