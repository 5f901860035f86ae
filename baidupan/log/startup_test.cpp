// Starts the start-up probe with argument zeros of the test's choosing: the work folders follow
// argument zero, and a medium where they cannot be made does not stop start-up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace {
namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::ScratchDir;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Drain(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

// Runs the probe with `args` as its whole argument vector (args[0] is argument zero), in `cwd`
// when given; `remove_cwd` removes that folder after entering it.
Outcome RunProbe(const std::vector<std::string>& args, const std::string& cwd = "",
                 bool remove_cwd = false) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (remove_cwd && ::rmdir(cwd.c_str()) != 0) ::_exit(126);
    ::execv(STARTUP_PROBE, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Outcome o;
  o.out = Drain(out[0]);
  o.err = Drain(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

TEST(StartupTest, FoldersFollowArgumentZeroAndTheLoggerWritesThere) {
  ScratchDir scratch;
  const std::string app = scratch / "opt/app";
  const Outcome o = RunProbe({app + "/bin/tool", "startup"});  // no such file: only the name counts
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "WorkPath=" + app + "\nLogDir=" + app +
                       "/config/baiduPan\nCompareFilesDir=" + app +
                       "/config/baiduData\nProcessedFile=" + app + "/config/baiduData/processed\n");
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(fs::is_directory(app + "/config/baiduPan"));
  EXPECT_TRUE(fs::is_directory(app + "/config/baiduData"));
  EXPECT_FALSE(fs::exists(app + "/config/baiduData/processed"));
  EXPECT_NE(ReadFile(app + "/config/baiduPan/baiduPan-log").find(" level=info msg=started\n"),
            std::string::npos);
}

TEST(StartupTest, WorkPathOfRelativeAndRootArgumentZeros) {
  ScratchDir scratch;
  struct Case {
    std::string arg0;
    std::string cwd;
    std::string want;
  };
  const Case cases[] = {
      {"./tool", scratch / "home/u/bin", "ok " + scratch / "home/u"},
      {"tool", scratch / "a/b", "ok " + scratch / "a"},
      {"../bin/./tool", scratch / "x/y", "ok " + scratch / "x"},
      {"/tool", scratch.path(), "ok /"},
      // An empty argument zero names no folder: "." , whose parent is the work path.
      {"", scratch / "e/f", "ok " + scratch / "e"},
  };
  for (const auto& c : cases) {
    fs::create_directories(c.cwd);
    const Outcome o = RunProbe({c.arg0, "workpath"}, c.cwd);
    EXPECT_EQ(o.out, c.want + "\n") << "argument zero '" << c.arg0 << "': " << o.err;
  }
}

TEST(StartupTest, RelativeArgumentZeroInAVanishedFolderFails) {
  ScratchDir scratch;
  const std::string gone = scratch / "gone";
  fs::create_directories(gone);
  const Outcome o = RunProbe({"./tool", "workpath"}, gone, /*remove_cwd=*/true);
  EXPECT_EQ(o.out.rfind("error getwd: ", 0), 0u) << o.out;
}

TEST(StartupTest, FoldersThatCannotBeMadeDoNotStopStartUp) {
  ScratchDir scratch;
  std::vector<std::string> roots;
  // A file where a folder should be fails for every user ...
  testsupport::WriteFile(scratch / "file", "x");
  roots.push_back(scratch / "file");
  // ... a read-only folder only for users that permissions bind.
  if (::geteuid() != 0) {
    fs::create_directories(scratch / "ro");
    ::chmod((scratch / "ro").c_str(), 0555);
    roots.push_back(scratch / "ro");
  }
  for (const auto& root : roots) {
    const Outcome o = RunProbe({root + "/bin/tool", "startup"});
    EXPECT_EQ(o.status, 0) << root;
    EXPECT_NE(o.out.find("LogDir=" + root + "/config/baiduPan\n"), std::string::npos) << o.out;
    EXPECT_FALSE(fs::exists(root + "/config")) << root;
    // The one line written after start-up is dropped with its notice.
    EXPECT_EQ(o.err.rfind("Failed to write to log, ", 0), 0u) << o.err;
  }
}

}  // namespace
