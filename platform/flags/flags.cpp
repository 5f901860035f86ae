/*
 * Parses command-line options that take one string value, written "-name value" or "-name=value"
 * with one or two dashes, into a list of flags the caller owns. Parse stores the values,
 * ParseAndReport adds the message and the usage text, and ParseOrExit turns the outcome into an
 * exit code. The values already in the list are the defaults, so they must be set before parsing.
 */
#include "platform/flags/flags.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "platform/quote.h"

namespace platform::flags {
namespace {

// The pointer leads into the caller's vector and holds only while that does not grow; of two flags
// with one name, the first is found.
StringFlag* Find(std::vector<StringFlag>& flags, std::string_view name) {
  for (StringFlag& flag : flags) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

ParseResult Fail(std::string message) { return {ParseOutcome::kError, std::move(message)}; }

// The value's name shown in the usage: a `word` in backquotes (the quotes dropped from the
// text), else "string".
std::string ValueName(std::string* usage) {
  // "write to `file` now" gives "file" and leaves "write to file now"; a lone backquote stays in
  // the text.
  size_t open = usage->find('`');
  if (open != std::string::npos) {
    size_t close = usage->find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = usage->substr(open + 1, close - open - 1);
      // The closing quote goes first, since erasing the opening one would shift its index.
      usage->erase(close, 1);
      usage->erase(open, 1);
      return name;
    }
  }
  return "string";
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  // Goes on after the inserted text, so a newline replaced by a newline and indent is not found
  // again. An empty `from` would never end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

// A repeated flag keeps its last value, and values stored before an error stay stored.
ParseResult Parse(std::vector<StringFlag>& flags, const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends the options
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return Fail("bad flag syntax: " + arg);

    std::string value;
    bool has_value = false;
    // Only the first "=" splits: "-a=b=c" gives "b=c", and "-a=" gives an empty value.
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    StringFlag* flag = Find(flags, name);
    if (flag == nullptr) {
      // Reached only when the caller defines no flag of that name, so its own "h" or "help" wins.
      if (name == "help" || name == "h") return {ParseOutcome::kHelp, {}};
      return Fail("flag provided but not defined: -" + std::string(name));
    }
    // The next argument is taken whatever it looks like: "-a -b" sets a to "-b".
    if (!has_value && i + 1 < args.size()) {
      value = args[++i];
      has_value = true;
    }
    if (!has_value) return Fail("flag needs an argument: -" + std::string(name));
    flag->value = std::move(value);
  }
  return {};
}

std::string Usage(std::string_view program, const std::vector<StringFlag>& flags) {
  std::vector<const StringFlag*> sorted;
  for (const StringFlag& flag : flags) sorted.push_back(&flag);
  std::sort(sorted.begin(), sorted.end(),
            [](const StringFlag* a, const StringFlag* b) { return a->name < b->name; });

  std::string out = "Usage of " + std::string(program) + ":\n";
  for (const StringFlag* flag : sorted) {
    std::string usage = flag->usage;
    std::string line = "  -" + flag->name;
    std::string value_name = ValueName(&usage);
    if (!value_name.empty()) line += " " + value_name;
    // A one-letter flag without a value name keeps its text on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += ReplaceAll(usage, "\n", "\n    \t");
    if (!flag->value.empty()) line += " (default " + platform::Quote(flag->value) + ")";
    out += line + "\n";
  }
  return out;
}

ParseOutcome ParseAndReport(std::vector<StringFlag>& flags, int argc, char** argv,
                            std::ostream& err) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  const std::vector<StringFlag> defaults = flags;  // the usage shows defaults, not parsed values
  ParseResult result = Parse(flags, args);
  if (result.outcome == ParseOutcome::kError) err << result.message << "\n";
  if (result.outcome != ParseOutcome::kOk) err << Usage(program, defaults) << std::flush;
  return result.outcome;
}

void ParseOrExit(std::vector<StringFlag>& flags, int argc, char** argv) {
  switch (ParseAndReport(flags, argc, argv, std::cerr)) {
    case ParseOutcome::kOk:
      return;
    case ParseOutcome::kHelp:
      std::exit(0);
    case ParseOutcome::kError:
      std::exit(2);
  }
}

}  // namespace platform::flags
