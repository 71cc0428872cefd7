#include "common/command_line.h"

namespace velmara {

std::string OptionText(const option* longOptions, int value) {
  for (const option* entry = longOptions; entry->name != nullptr; ++entry)
    if (entry->flag == nullptr && entry->val == value) return std::string("--") + entry->name;
  return std::string("-") + static_cast<char>(value);
}

std::string UnknownArgument(char** argv) {
  // getopt_long names an unknown letter in optopt; an unknown long option it leaves at 0, the
  // argument just passed.
  if (optopt != 0) return std::string("-") + static_cast<char>(optopt);
  return argv[optind - 1];
}

}  // namespace velmara
