// The single-dash command line of the tools: "-name value", "-name=value", and the same with two
// dashes. "-h" / "-help" (unless defined as flags) ask for the usage; parsing stops at "--", at a
// lone "-" or at the first argument that does not start with "-"; the arguments after the
// options are ignored. A repeated option keeps its last value.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace platform::flags {

struct StringFlag {
  std::string name;   // without the dash, e.g. "appRoot"
  std::string usage;  // e.g. "Velmora安装目录"; a `word` in backquotes names the value
  std::string value;  // holds the default before parsing
};

enum class ParseOutcome { kOk, kHelp, kError };

struct ParseResult {
  ParseOutcome outcome = ParseOutcome::kOk;
  // For kError, what was wrong: "flag provided but not defined: -x", "flag needs an argument:
  // -appRoot", "bad flag syntax: ---x".
  std::string message;
};

// Parses the arguments after the program name against `flags` (values are written into them;
// on an error the flags parsed before it keep their new values).
ParseResult Parse(std::vector<StringFlag>& flags, const std::vector<std::string>& args);

// The usage text: "Usage of <program>:\n", then per flag in name order
// "  -<name> string\n    \t<usage>\n" (with ` (default "<value>")` before the line feed when the
// default is not empty).
std::string Usage(std::string_view program, const std::vector<StringFlag>& flags);

// Parses argv[1..]; on help writes the usage to `err`, on an error the message line and then the
// usage. Returns the outcome; ParseOrExit is this plus the exit.
ParseOutcome ParseAndReport(std::vector<StringFlag>& flags, int argc, char** argv,
                            std::ostream& err);

// What a tool's main does: parses; on -h prints the usage to standard error and exits 0; on a bad
// command line prints the message and the usage to standard error and exits 2.
void ParseOrExit(std::vector<StringFlag>& flags, int argc, char** argv);

}  // namespace platform::flags
