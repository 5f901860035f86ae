/*
 * Checks the command-line parser at three levels: the outcome and values that Parse leaves, the
 * exact text of Usage, and what ParseAndReport and ParseOrExit do with both. The table tests run
 * one list of arguments per row against the flag list from Tool(). The expected usage text is
 * shared through kUsage, so a change of its layout shows up in several tests at once. The exit
 * itself is checked in a child process, since it would end the test program.
 */
#include "platform/flags/flags.h"

#include <gtest/gtest.h>

#include <sstream>

namespace platform::flags {
namespace {

std::vector<StringFlag> Tool() { return {{"appRoot", "Velmora安装目录", ""}}; }

constexpr char kUsage[] = "Usage of ./ambrel:\n  -appRoot string\n    \tVelmora安装目录\n";

TEST(FlagsTest, ParsesTheSingleDashStyle) {
  struct Case {
    std::vector<std::string> args;
    ParseOutcome outcome;
    std::string message;
    std::string app_root;
  };
  // A value starts after the first "=", so "--appRoot=a=b" gives "a=b". Names are case-sensitive,
  // hence the error for "-approot", and the message for "-x=1" leaves out the value.
  const Case cases[] = {
      {{}, ParseOutcome::kOk, "", ""},
      {{"-appRoot", "/mnt/v"}, ParseOutcome::kOk, "", "/mnt/v"},
      {{"-appRoot=/mnt/v"}, ParseOutcome::kOk, "", "/mnt/v"},
      {{"--appRoot", "/mnt/v"}, ParseOutcome::kOk, "", "/mnt/v"},
      {{"--appRoot=a=b"}, ParseOutcome::kOk, "", "a=b"},
      {{"-appRoot="}, ParseOutcome::kOk, "", ""},
      {{"-appRoot", "-x"}, ParseOutcome::kOk, "", "-x"},  // the next argument, whatever it is
      {{"-appRoot", "a", "-appRoot", "b"}, ParseOutcome::kOk, "", "b"},
      {{"-appRoot", "a", "rest", "-x"}, ParseOutcome::kOk, "", "a"},  // stops at a non-option
      {{"--", "-x"}, ParseOutcome::kOk, "", ""},
      {{"-", "-x"}, ParseOutcome::kOk, "", ""},
      {{"-h"}, ParseOutcome::kHelp, "", ""},
      {{"-help"}, ParseOutcome::kHelp, "", ""},
      {{"--help"}, ParseOutcome::kHelp, "", ""},
      {{"-x"}, ParseOutcome::kError, "flag provided but not defined: -x", ""},
      {{"-x=1"}, ParseOutcome::kError, "flag provided but not defined: -x", ""},
      {{"-approot", "a"}, ParseOutcome::kError, "flag provided but not defined: -approot", ""},
      {{"-appRoot"}, ParseOutcome::kError, "flag needs an argument: -appRoot", ""},
      {{"---x"}, ParseOutcome::kError, "bad flag syntax: ---x", ""},
      {{"-=x"}, ParseOutcome::kError, "bad flag syntax: -=x", ""},
      {{"--=x"}, ParseOutcome::kError, "bad flag syntax: --=x", ""},
  };
  for (const Case& c : cases) {
    // Parse writes into the list, so each row needs a new one: with a shared list the "--" row
    // would still see the "a" of the row before it.
    std::vector<StringFlag> flags = Tool();
    ParseResult result = Parse(flags, c.args);
    std::string args = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.outcome, c.outcome) << args;
    EXPECT_EQ(result.message, c.message) << args;
    EXPECT_EQ(flags[0].value, c.app_root) << args;
  }
}

TEST(FlagsTest, UsageListsFlagsByNameWithDefaults) {
  EXPECT_EQ(Usage("./ambrel", Tool()), kUsage);
  std::vector<StringFlag> flags = {{"zeta", "the `dir` to use", "/x\n"}, {"a", "short", ""}};
  // Given as zeta, a and listed as a, zeta. The backquoted word replaces "string" and loses its
  // quotes in the text; the line feed in the default is printed as a backslash and an n, which
  // keeps the entry on its line.
  EXPECT_EQ(Usage("t", flags),
            "Usage of t:\n  -a string\n    \tshort\n"
            "  -zeta dir\n    \tthe dir to use (default \"/x\\n\")\n");
}

TEST(FlagsTest, ReportsOnTheErrorStream) {
  struct Case {
    std::vector<const char*> argv;
    ParseOutcome outcome;
    std::string output;
  };
  const Case cases[] = {
      {{"./ambrel", "-appRoot", "/v"}, ParseOutcome::kOk, ""},
      {{"./ambrel", "-h"}, ParseOutcome::kHelp, kUsage},
      {{"./ambrel", "-nope"},
       ParseOutcome::kError,
       std::string("flag provided but not defined: -nope\n") + kUsage},
      // The usage shows the default, not a value parsed before the error.
      {{"./ambrel", "-appRoot", "/v", "-appRoot"},
       ParseOutcome::kError,
       std::string("flag needs an argument: -appRoot\n") + kUsage},
  };
  for (const Case& c : cases) {
    std::vector<StringFlag> flags = Tool();
    std::ostringstream err;
    std::vector<char*> argv;
    // The parameter is char** as in main, so the const of the literals is cast away; writing
    // through these pointers would be undefined behaviour.
    for (const char* arg : c.argv) argv.push_back(const_cast<char*>(arg));
    EXPECT_EQ(ParseAndReport(flags, static_cast<int>(argv.size()), argv.data(), err), c.outcome);
    EXPECT_EQ(err.str(), c.output);
  }
}

TEST(FlagsDeathTest, ParseOrExitEndsWithTheStatus) {
  auto run = [](std::vector<const char*> args) {
    std::vector<StringFlag> flags = Tool();
    std::vector<char*> argv;
    for (const char* arg : args) argv.push_back(const_cast<char*>(arg));
    ParseOrExit(flags, static_cast<int>(argv.size()), argv.data());
    // Reached only when ParseOrExit returns. 7 means the value arrived and 8 that it did not; both
    // differ from its own statuses 0 and 2.
    std::exit(flags[0].value == "/v" ? 7 : 8);
  };
  EXPECT_EXIT(run({"./ambrel", "-help"}), ::testing::ExitedWithCode(0), "Usage of ./ambrel:");
  EXPECT_EXIT(run({"./ambrel", "-x"}), ::testing::ExitedWithCode(2),
              "flag provided but not defined: -x\nUsage of ./ambrel:");
  EXPECT_EXIT(run({"./ambrel", "-appRoot", "/v"}), ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace platform::flags
