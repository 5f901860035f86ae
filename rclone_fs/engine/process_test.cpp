// The engine's children: what they inherit, and that none outlives the process that owns it.
#include "rclone_fs/engine/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "rclone_fs/engine/mount.h"
#include "rclone_fs/engine/testing.h"

namespace rclone_fs::engine {
namespace {

using namespace std::chrono_literals;
using testing::Gone;
using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

std::set<int> OpenDescriptors(pid_t pid) {
  std::set<int> fds;
  for (const auto& e : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid))) {
    fds.insert(std::stoi(e.path().filename().string()));
  }
  return fds;
}

// The children of `pid`, from the parent field of every process's stat line.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = ReadFile(e.path() / "stat");
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    int parent = 0;
    if (std::sscanf(stat.c_str() + paren + 1, " %*c %d", &parent) == 1 && parent == pid) {
      children.push_back(std::stoi(name));
    }
  }
  return children;
}

template <typename F>
bool Eventually(F done, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(20ms)) {
    if (done()) return true;
  }
  return done();
}

// Descriptors of this process reach no child, even those opened without close-on-exec; its
// standard streams are /dev/null, /dev/null and the diagnostics pipe or file.
TEST(ChildTest, InheritsOnlyItsStandardStreams) {
  int stray = open("/dev/null", O_RDONLY);  // no O_CLOEXEC, on purpose
  int stray_pipe[2];
  ASSERT_EQ(pipe(stray_pipe), 0);
  for (bool to_file : {false, true}) {
    SCOPED_TRACE(to_file ? "standard error to a file" : "standard error to a pipe");
    auto child = Child::Start({.argv = {"sleep", "30"}, .env = {}, .stderr_to_file = to_file});
    ASSERT_TRUE(child.ok()) << child.err.text();
    const pid_t pid = child.value->pid();
    // The program's loader may hold a descriptor for a moment while it starts.
    EXPECT_TRUE(Eventually(
        [&] {
          return OpenDescriptors(pid) == std::set<int>{0, 1, 2};
        },
        2s))
        << fmt::format("{} descriptors", OpenDescriptors(pid).size());
    auto target = [pid](int fd) {
      return std::filesystem::read_symlink(fmt::format("/proc/{}/fd/{}", pid, fd)).string();
    };
    EXPECT_EQ(target(0), "/dev/null");
    EXPECT_EQ(target(1), "/dev/null");
    EXPECT_EQ(target(2).starts_with("pipe:"), !to_file) << target(2);
  }
  close(stray);
  close(stray_pipe[0]);
  close(stray_pipe[1]);
}

// A child's failure names its status and its last lines of standard error, each on a line of its
// own; a line that does not print as it is comes quoted and escaped.
TEST(ChildTest, FailureShowsTheLastLinesPrintably) {
  auto child = Child::Start(
      {.argv = {"/bin/sh", "-c", "echo plain >&2; printf 'bad \\033[31mname\\r\\n' >&2; exit 3"}});
  ASSERT_TRUE(child.ok()) << child.err.text();
  EXPECT_EQ(child.value->Wait().text(),
            "/bin/sh exited with status 3\nplain\n\"bad \\x1b[31mname\\r\"");
}

// A process that owns an engine child (and a mount) and is killed, or exits, leaves neither
// behind: no engine child, and no dead mount at the mount point.
class OwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "data");
    std::filesystem::create_directories(dir_ / "mnt");
    WriteFile(dir_ / "data/file.txt", "content");
    WriteFile(dir_ / "rclone.conf", "[local]\ntype = local\n");
  }

  // Starts the owner and gives its engine child's pid once it is ready, or -1.
  pid_t StartOwner(std::vector<std::string> extra) {
    std::vector<std::string> args = {ENGINE_OWNER, dir_ / "rclone.conf", report_};
    args.insert(args.end(), extra.begin(), extra.end());
    owner_ = testsupport::Start(args);
    bool ready = Eventually([&] { return std::filesystem::exists(report_); }, 30s);
    return ready ? std::stoi(ReadFile(report_)) : -1;
  }

  void TearDown() override {
    if (owner_ > 0) {
      kill(owner_, SIGKILL);
      waitpid(owner_, nullptr, 0);
    }
    if (engine::CheckMountReady(dir_ / "mnt").ok()) {
      testsupport::Run({"/usr/bin/fusermount3", "-uz", dir_ / "mnt"});
    }
  }

  // Ends the owner: SIGKILL, or its own exit(0) (already under way), which must come within
  // 20 seconds.
  void EndOwner(bool kill_it) {
    if (kill_it) kill(owner_, SIGKILL);
    const bool ended = Eventually([&] { return waitpid(owner_, nullptr, WNOHANG) == owner_; }, 20s);
    if (!ended) {
      kill(owner_, SIGKILL);
      waitpid(owner_, nullptr, 0);
    }
    owner_ = -1;
    EXPECT_TRUE(ended) << "the owner did not end within 20 s";
  }

  ScratchDir dir_;
  std::string report_ = dir_ / "report";
  pid_t owner_ = -1;
};

TEST_F(OwnerTest, KilledOwnerLeavesNoEngineChild) {
  pid_t rcd = StartOwner({});
  ASSERT_GT(rcd, 0);
  ASSERT_FALSE(Gone(rcd));
  EndOwner(true);
  EXPECT_TRUE(Eventually([&] { return Gone(rcd); }, 5s)) << "engine child " << rcd << " lives on";
}

TEST_F(OwnerTest, EndedOwnerLeavesNoDeadMount) {
  std::string why;
  if (!testing::FuseWorks(&why)) GTEST_SKIP() << "FUSE mounts need a usable /dev/fuse: " << why;
  const std::string mnt = dir_ / "mnt";
  for (bool kill_it : {true, true, false, false}) {
    SCOPED_TRACE(kill_it ? "owner killed" : "owner exited");
    std::filesystem::remove(report_);
    std::vector<std::string> extra = {"local:" + (dir_ / "data"), mnt};
    if (!kill_it) extra.push_back("exit");
    pid_t rcd = StartOwner(extra);
    ASSERT_GT(rcd, 0) << "the owner did not mount";
    if (kill_it) {
      ASSERT_EQ(ReadFile(mnt + "/file.txt"), "content");
    }
    EndOwner(kill_it);
    // Unmounted, not left as a mount whose every access fails.
    EXPECT_TRUE(Eventually([&] { return !CheckMountReady(mnt).ok(); }, 5s));
    std::error_code ec;
    (void)std::filesystem::status(mnt, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(Eventually([&] { return Gone(rcd); }, 5s));
    if (CheckMountReady(mnt).ok()) testsupport::Run({"/usr/bin/fusermount3", "-uz", mnt});
  }
}

// The mount's own processes, the shell around rclone and rclone, are killed while the owner lives:
// rclone killed leaves the point unmounted rather than dead; the shell killed takes rclone with it.
TEST_F(OwnerTest, KilledMountProcessesLeaveNeitherADeadMountNorAnOrphan) {
  std::string why;
  if (!testing::FuseWorks(&why)) GTEST_SKIP() << "FUSE mounts need a usable /dev/fuse: " << why;
  const std::string mnt = dir_ / "mnt";
  for (bool kill_rclone : {true, false}) {
    SCOPED_TRACE(kill_rclone ? "rclone killed" : "its shell killed");
    std::filesystem::remove(report_);
    const pid_t rcd = StartOwner({"local:" + (dir_ / "data"), mnt});
    ASSERT_GT(rcd, 0) << "the owner did not mount";
    ASSERT_EQ(ReadFile(mnt + "/file.txt"), "content");
    pid_t shell = -1;
    for (pid_t child : ChildrenOf(owner_)) {
      if (ReadFile(fmt::format("/proc/{}/cmdline", child)).find("velmora-mount") !=
          std::string::npos) {
        shell = child;
      }
    }
    ASSERT_GT(shell, 0) << "no mount shell under the owner";
    std::vector<pid_t> under_shell;
    ASSERT_TRUE(Eventually([&] { return (under_shell = ChildrenOf(shell)).size() == 1; }, 5s));
    const pid_t rclone = under_shell[0];
    kill(kill_rclone ? rclone : shell, SIGKILL);
    EXPECT_TRUE(Eventually([&] { return Gone(rclone); }, 5s)) << "rclone mount lives on";
    if (kill_rclone) {
      EXPECT_TRUE(Eventually([&] { return !CheckMountReady(mnt).ok(); }, 5s));
      std::error_code ec;
      (void)std::filesystem::status(mnt, ec);
      EXPECT_FALSE(ec) << "a dead mount is left: " << ec.message();
    }
    EndOwner(true);
    if (CheckMountReady(mnt).ok()) testsupport::Run({"/usr/bin/fusermount3", "-uz", mnt});
  }
}

}  // namespace
}  // namespace rclone_fs::engine
