// The tools' command lines are read with getopt_long; these put what it found wrong into the
// words of a usage error ("unknown argument --x", "missing value after --dir"), the same for
// every tool.
#pragma once

#include <getopt.h>

#include <string>

namespace velmara {

// "--dir" for the option whose value getopt_long returns as `value` ("-h" for a short one).
std::string OptionText(const option* longOptions, int value);

// The argument getopt_long has just refused as unknown (it answered '?'): "--quick", or "-x" for
// an unknown letter.
std::string UnknownArgument(char** argv);

}  // namespace velmara
