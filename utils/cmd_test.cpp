/*
 * Runs real shell scripts and missing programs through RunCmd and checks the error that comes
 * back. Since a successful run discards its output, scripts whose text matters end with a non-zero
 * status or a signal, and the captured bytes are then read from the error's text. The tests need a
 * Unix-like system with /bin/sh, and the descriptor check reads /proc.
 */
#include "utils/cmd.h"

#include <dirent.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/ok.h"

namespace utils {
namespace {

Cmd Sh(const std::string& script) { return Cmd{{"/bin/sh", "-c", script}, {}}; }

TEST(RunCmdTest, SuccessReturnsNoErrorWhateverItPrinted) {
  EXPECT_OK(RunCmd(Sh("echo out; echo err >&2; exit 0")));
  EXPECT_OK(RunCmd(Cmd{{"true"}, {}}));  // found on PATH
}

TEST(RunCmdTest, FailureCarriesBothStreamsInArrivalOrder) {
  struct Case {
    const char* script;
    std::string text;
  } cases[] = {
      {"echo out; echo err >&2; exit 1", "out\nerr\n"},
      {"echo err >&2; echo out; exit 7", "err\nout\n"},
      {"printf 'a'; printf 'b' >&2; printf 'c'; exit 2", "abc"},
      {"exit 1", ""},
      {"echo dying; kill -9 $$", "dying\n"},  // ended by a signal
      // Standard input is at its end at once.
      {"if read line; then echo got; else echo eof; fi; exit 1", "eof\n"},
  };
  for (const Case& c : cases) {
    platform::Error err = RunCmd(Sh(c.script));
    ASSERT_FALSE(err.ok()) << c.script;
    EXPECT_TRUE(err.coded()) << c.script;
    EXPECT_EQ(err.code().number, -1) << c.script;
    EXPECT_OK(err.inner()) << c.script;
    EXPECT_EQ(err.text(), c.text) << c.script;
    EXPECT_NE(err.stack(), "") << c.script;
  }
}

TEST(RunCmdTest, OutputLargerThanAPipeIsKeptWhole) {
  // 300000 bytes is well above the usual 64 KiB Linux pipe buffer, so the script can finish only
  // if its output is drained while it runs; waiting for exit first would hang.
  platform::Error err = RunCmd(Sh("head -c 300000 /dev/zero | tr '\\0' a; exit 1"));
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.text(), std::string(300000, 'a'));
}

TEST(RunCmdTest, StartFailureIsAnErrorWithEmptyText) {
  const std::vector<std::vector<std::string>> commands = {
      {"velmora-no-such-program-4711"},
      {"/nonexistent/velmora/prog", "arg"},
      {"/"},  // not executable
      {},
  };
  for (const auto& args : commands) {
    platform::Error err = RunCmd(Cmd{args, {}});
    ASSERT_FALSE(err.ok()) << (args.empty() ? "<empty>" : args[0]);
    EXPECT_TRUE(err.coded());
    EXPECT_EQ(err.text(), "");
  }
}

TEST(RunCmdTest, CallerEnvironmentIsReplacedByTheProcessOne) {
  ASSERT_EQ(setenv("VELMORA_RUNCMD_PROBE", "from-process", 1), 0);
  // `${NAME-unset}` yields "unset" only when NAME is not defined, so a leaked caller variable
  // would print 1 instead.
  Cmd cmd = Sh("echo \"$VELMORA_RUNCMD_PROBE:${VELMORA_ONLY_CALLER-unset}\"; exit 3");
  cmd.env = {"VELMORA_RUNCMD_PROBE=from-caller", "VELMORA_ONLY_CALLER=1"};
  platform::Error err = RunCmd(cmd);
  // Removed before the assertions, because a failing ASSERT returns at once and would leave the
  // variable set for later tests.
  unsetenv("VELMORA_RUNCMD_PROBE");
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.text(), "from-process:unset\n");
}

// The count includes ".", ".." and the descriptor opendir itself holds; these add the same amount
// to both readings, so comparing two counts stays exact.
int OpenFdCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

TEST(RunCmdTest, LeavesNoDescriptorBehind) {
  int before = OpenFdCount();
  for (int i = 0; i < 5; ++i) {
    EXPECT_OK(RunCmd(Sh("echo x")));
    EXPECT_FALSE(RunCmd(Sh("exit 1")).ok());
    EXPECT_FALSE(RunCmd(Cmd{{"velmora-no-such-program-4711"}, {}}).ok());
  }
  EXPECT_EQ(OpenFdCount(), before);
}

}  // namespace
}  // namespace utils
