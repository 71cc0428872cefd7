/*
 * Checks how ParseOrvaneCommandLine turns arguments into an action, an ordered source list and an
 * error text. Arguments shaped like IPv4 or IPv6 addresses, bracketed or with a zone, become text
 * sources, "-" means standard input, and anything else is a file name, even when it holds digits
 * and dots. --help ends the parse, so a later unknown option is not reported; an unknown option
 * alone gives a usage error; "--" makes what follows plain arguments.
 */
#include "main/core/orvane_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmara {
namespace {

using Action = OrvaneCommandLine::Action;

TEST(ParseOrvaneCommandLine, AddressesFilesStandardInputAndOptions) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    Action action;
    // Each text source here is given the same string twice.
    std::vector<ListSource> sources;
    std::string error;
  } cases[] = {
      {"nothing: the window alone", {}, Action::kRun, {}, ""},
      {"addresses, files and standard input in order",
       {"81.2.69.142", "access.log", "-", "/var/log/fw.txt", "256.1.1.1"},
       Action::kRun,
       {ListSource::Text("81.2.69.142", "81.2.69.142"), ListSource::File("access.log"),
        ListSource::StandardInput(), ListSource::File("/var/log/fw.txt"),
        ListSource::Text("256.1.1.1", "256.1.1.1")},
       ""},
      {"a name with letters is a file",
       {"1.2.3.4.log", "1.2.3.4:443"},
       Action::kRun,
       {ListSource::File("1.2.3.4.log"), ListSource::File("1.2.3.4:443")},
       ""},
      {"IPv6 addresses, in brackets or with a zone",
       {"2001:db8::1", "[2a02:c7f::9]", "fe80::1%eth0", "dead:beef.log", "[2001:db8::1]:443"},
       Action::kRun,
       {ListSource::Text("2001:db8::1", "2001:db8::1"),
        ListSource::Text("[2a02:c7f::9]", "[2a02:c7f::9]"),
        ListSource::Text("fe80::1%eth0", "fe80::1%eth0"), ListSource::File("dead:beef.log"),
        ListSource::File("[2001:db8::1]:443")},
       ""},
      {"--help wins over what follows", {"a.log", "--help", "--bogus"}, Action::kShowHelp, {}, ""},
      {"--version", {"--version"}, Action::kShowVersion, {}, ""},
      {"an unknown option",
       {"a.log", "--bogus"},
       Action::kUsageError,
       {},
       "unknown option --bogus"},
      {"-- ends the options",
       {"--", "--help", "-"},
       Action::kRun,
       {ListSource::File("--help"), ListSource::StandardInput()},
       ""},
  };
  // Action, sources and error are compared together, so the help and error cases also assert an
  // empty source list.
  for (const auto& c : cases) {
    const OrvaneCommandLine line = ParseOrvaneCommandLine(c.arguments);
    EXPECT_EQ(line.action, c.action) << c.name;
    EXPECT_EQ(line.sources, c.sources) << c.name;
    EXPECT_EQ(line.error, c.error) << c.name;
  }
}

}  // namespace
}  // namespace velmara
