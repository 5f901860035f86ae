// The single-dash command line of the tools: "-name value", "-name=value", "--name" works too;
// "-h" / "-help" print the usage; parsing stops at the first argument that is not an option
// (or after "--"); the arguments after the options are ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::flags {

struct StringFlag {
  std::string name;   // without the dash, e.g. "appRoot"
  std::string usage;  // e.g. "Velmora安装目录"
  std::string value;  // holds the default before parsing
};

enum class ParseOutcome { kOk, kHelp, kError };

struct ParseResult {
  ParseOutcome outcome = ParseOutcome::kOk;
  std::string message;  // for kError: what was wrong ("flag provided but not defined: -x")
};

// Parses argv[1..] against `flags` (values are written into the flags).
ParseResult Parse(std::vector<StringFlag>& flags, const std::vector<std::string>& args);

// The usage text: "Usage of <program>:" then one entry per flag.
std::string Usage(std::string_view program, const std::vector<StringFlag>& flags);

// What a tool's main does: parses; on -h prints the usage to standard error and exits 0; on a bad
// command line prints the message and the usage to standard error and exits 2.
void ParseOrExit(std::vector<StringFlag>& flags, int argc, char** argv);

}  // namespace platform::flags
