// The command line of the tools on any arguments: the input split at NUL bytes into the
// arguments after the program name, parsed against the one flag -appRoot as the tools do.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/flags/flags.h"
#include "tests/fuzz/check.h"

namespace {

using platform::flags::ParseOutcome;

std::vector<std::string> SplitArgs(std::string_view text) {
  std::vector<std::string> args;
  while (!text.empty()) {
    const size_t end = text.find('\0');
    args.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return args;
}

std::vector<platform::flags::StringFlag> ToolFlags() {
  return {{"appRoot", "Velmora安装目录", ""}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args =
      SplitArgs(std::string_view(reinterpret_cast<const char*>(data), size));

  auto flags = ToolFlags();
  const auto result = platform::flags::Parse(flags, args);
  fuzz::Check((result.outcome == ParseOutcome::kError) == !result.message.empty(),
              "a message goes with an error, and only with one");

  // As a tool's main sees it: argv with a program name, the report on a stream.
  std::vector<char*> argv{const_cast<char*>("tool")};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  auto reported = ToolFlags();
  std::ostringstream err;
  const auto outcome = platform::flags::ParseAndReport(reported, static_cast<int>(argv.size() - 1),
                                                       argv.data(), err);
  fuzz::Check(outcome == result.outcome, "ParseAndReport and Parse disagree");
  fuzz::Check(reported[0].value == flags[0].value, "ParseAndReport and Parse read other values");
  fuzz::Check((outcome == ParseOutcome::kOk) == err.str().empty(),
              "the usage is shown exactly when the line is not accepted");
  return 0;
}
