// The command line of `rclone mount`: each mount and VFS option reaches rclone as its own flag
// with the value rclone reads back as the option's. The shell around it: a stop ends rclone and
// unmounts, however early it comes, and lets rclone finish its own exit.
#include "rclone_fs/engine/mount.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "rclone_fs/engine/process.h"
#include "rclone_fs/engine/testing.h"

namespace rclone_fs::engine {
namespace {

using namespace std::chrono_literals;

bool Has(const std::vector<std::string>& args, const std::string& arg) {
  return std::find(args.begin(), args.end(), arg) != args.end();
}

// What is left until `limit`, none once it passed.
std::chrono::milliseconds Left(std::chrono::steady_clock::time_point limit) {
  return std::chrono::ceil<std::chrono::milliseconds>(
      std::max(limit - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration()));
}

TEST(MountArgsTest, EachOptionMapsToItsFlagAndValue) {
  struct Case {
    std::string flag;  // what the option must add
    std::function<void(MountOptions&, VfsOptions&)> set;
  } cases[] = {
      {"--debug-fuse", [](auto& m, auto&) { m.DebugFUSE = true; }},
      {"--allow-non-empty", [](auto& m, auto&) { m.AllowNonEmpty = true; }},
      {"--allow-root", [](auto& m, auto&) { m.AllowRoot = true; }},
      {"--allow-other", [](auto& m, auto&) { m.AllowOther = true; }},
      {"--default-permissions", [](auto& m, auto&) { m.DefaultPermissions = true; }},
      {"--write-back-cache", [](auto& m, auto&) { m.WritebackCache = true; }},
      {"--attr-timeout=2500ms", [](auto& m, auto&) { m.AttrTimeout = 2500ms; }},
      {"--volname=vol", [](auto& m, auto&) { m.VolumeName = "vol"; }},
      {"--max-read-ahead=4096", [](auto& m, auto&) { m.MaxReadAhead = 4096; }},
      {"--no-seek", [](auto&, auto& v) { v.NoSeek = true; }},
      {"--no-checksum", [](auto&, auto& v) { v.NoChecksum = true; }},
      {"--read-only", [](auto&, auto& v) { v.ReadOnly = true; }},
      {"--no-modtime", [](auto&, auto& v) { v.NoModTime = true; }},
      {"--vfs-case-insensitive", [](auto&, auto& v) { v.CaseInsensitive = true; }},
      {"--dir-cache-time=7000ms", [](auto&, auto& v) { v.DirCacheTime = 7s; }},
      {"--poll-interval=13000ms", [](auto&, auto& v) { v.PollInterval = 13s; }},
      // rclone reads --umask as a decimal integer: 022 must reach it as 18.
      {"--umask=18", [](auto&, auto& v) { v.Umask = 022; }},
      {"--umask=63", [](auto&, auto& v) { v.Umask = 077; }},
      {"--uid=1234", [](auto&, auto& v) { v.UID = 1234; }},
      {"--gid=5678", [](auto&, auto& v) { v.GID = 5678; }},
      {"--dir-perms=750", [](auto&, auto& v) { v.DirPerms = 0750; }},
      {"--file-perms=640", [](auto&, auto& v) { v.FilePerms = 0640; }},
      {"--vfs-cache-mode=writes", [](auto&, auto& v) { v.CacheMode = "writes"; }},
      {"--vfs-cache-max-age=90000ms", [](auto&, auto& v) { v.CacheMaxAge = 90s; }},
      {"--vfs-cache-max-size=1000", [](auto&, auto& v) { v.CacheMaxSize = 1000; }},
      {"--vfs-read-chunk-size=2048", [](auto&, auto& v) { v.ChunkSize = 2048; }},
      {"--vfs-read-chunk-size-limit=8192", [](auto&, auto& v) { v.ChunkSizeLimit = 8192; }},
      {"--vfs-write-wait=3000ms", [](auto&, auto& v) { v.WriteWait = 3s; }},
      {"--vfs-read-wait=40ms", [](auto&, auto& v) { v.ReadWait = 40ms; }},
      {"--vfs-write-back=11000ms", [](auto&, auto& v) { v.WriteBack = 11s; }},
      {"--vfs-read-ahead=512", [](auto&, auto& v) { v.ReadAhead = 512; }},
  };
  const std::vector<std::string> defaults =
      MountArgs("r:path", "/mnt", DefaultMountOptions(), DefaultVfsOptions());
  EXPECT_EQ(std::vector<std::string>(defaults.begin() + 1, defaults.begin() + 4),
            (std::vector<std::string>{"mount", "r:path", "/mnt"}));
  for (const Case& c : cases) {
    MountOptions m = DefaultMountOptions();
    VfsOptions v = DefaultVfsOptions();
    c.set(m, v);
    const std::vector<std::string> args = MountArgs("r:path", "/mnt", m, v);
    // Exactly this flag is new: no other option took this option's value.
    std::vector<std::string> changed;
    for (const std::string& arg : args) {
      if (!Has(defaults, arg)) changed.push_back(arg);
    }
    EXPECT_EQ(changed, std::vector<std::string>{c.flag});
  }
}

// A stand-in for rclone mount, run as `/bin/sh -c STAND_IN PIDFILE MARKER`: it waits to be ended,
// and once it catches signals writes its pid. At its first SIGTERM it behaves as rclone does: it
// stops catching signals, works on its exit for 300 ms (a second TERM then ends it at once),
// writes the marker and exits with status 143. Its waiting `sleep` ends with it.
constexpr const char* kStandIn =
    "trap 'trap - TERM; kill $w; sleep 0.3; echo done > \"$1\"; exit 143' TERM\n"
    "setpriv --pdeathsig KILL sleep 60 & w=$!\n"
    "echo $$ > \"$0\"\n"
    "wait $w\n";

// A folder with a fusermount3 that records the lazy unmount instead of doing it (a marker file
// beside the mount point), and the search path that finds it first.
struct UnmountRecorder {
  UnmountRecorder() {
    testing::WriteFile(dir / "fusermount3", "#!/bin/sh\n: > \"$2.unmounted\"\n");
    EXPECT_EQ(chmod((dir / "fusermount3").c_str(), 0755), 0);
    const char* path = std::getenv("PATH");
    search = "PATH=" + dir.path().string() + ":" + (path ? path : "/usr/bin:/bin");
  }
  testing::ScratchDir dir;
  std::string search;
};

// One mount shell around the stand-in, serving `point`.
struct StandInShell {
  StandInShell(const UnmountRecorder& r, const std::string& mount_point)
      : point(mount_point), pid_file(point + ".pid"), marker(point + ".exited") {
    auto started = Child::Start(
        {.argv = MountShellArgs(point, true, {"/bin/sh", "-c", kStandIn, pid_file, marker}),
         .env = {r.search}});
    EXPECT_TRUE(started.ok()) << started.err.text();
    if (started.ok()) shell = std::move(started.value);
  }
  // The stand-in's pid once it catches signals, or 0.
  pid_t Ready() const {
    const std::string pid = testing::ReadFile(pid_file);
    return pid.empty() || pid.back() != '\n' ? 0 : std::stoi(pid);
  }

  std::string point, pid_file, marker;
  std::unique_ptr<Child> shell;
};

// What the shell's ending says of the stop: the stand-in is gone with its shell; one that caught
// the stop finished its exit (its marker is there as the shell ends) and the shell gives its
// status; the point was unmounted unless the stop ended the shell before it caught anything.
void ExpectStoppedCleanly(StandInShell& s) {
  const std::string how = s.shell->Wait().text();
  const bool caught = std::filesystem::exists(s.marker);
  if (const pid_t pid = s.Ready(); pid != 0) {
    EXPECT_TRUE(testing::Gone(pid)) << s.point << ": the command outlives its shell";
    EXPECT_TRUE(caught) << s.point << ": the stand-in was ended during its exit: " << how;
  }
  if (caught) {
    EXPECT_NE(how.find("exited with status 143"), std::string::npos) << how;
  }
  if (how.find("killed by signal 15") == std::string::npos) {
    EXPECT_TRUE(std::filesystem::exists(s.point + ".unmounted")) << s.point << ": " << how;
  }
}

// The mount's shell told to stop (SIGTERM) in its first milliseconds, when it may not yet have
// started the command or be waiting for it: it ends, the command is gone by then, and the point
// was unmounted unless the stop came before anything was started. Many rounds, a dozen at a time,
// each stop at another moment.
TEST(MountShellTest, AnEarlyStopEndsTheCommandAndUnmounts) {
  UnmountRecorder recorder;
  constexpr int kBatches = 10, kBatch = 12;
  for (int batch = 0; batch < kBatches; ++batch) {
    std::vector<StandInShell> rounds;
    rounds.reserve(kBatch);
    for (int i = 0; i < kBatch; ++i) {
      StandInShell& r =
          rounds.emplace_back(recorder, recorder.dir / fmt::format("mnt-{}-{}", batch, i));
      ASSERT_TRUE(r.shell);
      std::this_thread::sleep_for(std::chrono::microseconds(100 * i));
      r.shell->Signal(SIGTERM);
    }
    const auto limit = std::chrono::steady_clock::now() + 20s;
    for (StandInShell& r : rounds) {
      if (!r.shell->WaitFor(Left(limit))) {
        ADD_FAILURE() << r.point << ": the shell still runs 20 s after its stop";
        r.shell->Signal(SIGKILL);  // the stand-in follows it
        continue;
      }
      ExpectStoppedCleanly(r);
    }
    if (HasFailure()) return;
  }
}

// A stop that comes while the command runs reaches it once, and the shell waits for the whole of
// its exit: rclone stops catching signals at the first TERM, and a second one would end it in the
// middle of unmounting.
TEST(MountShellTest, AStopWhileTheCommandRunsLetsItFinishItsExit) {
  UnmountRecorder recorder;
  StandInShell s(recorder, recorder.dir / "mnt");
  ASSERT_TRUE(s.shell);
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (s.Ready() == 0 && !s.shell->Exited() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_NE(s.Ready(), 0) << "the stand-in did not start: " << s.shell->StderrTail();
  s.shell->Signal(SIGTERM);
  if (!s.shell->WaitFor(Left(limit))) {
    s.shell->Signal(SIGKILL);
    FAIL() << "the shell still runs 20 s after its stop";
  }
  ExpectStoppedCleanly(s);
  EXPECT_TRUE(std::filesystem::exists(s.point + ".unmounted"));
}

}  // namespace
}  // namespace rclone_fs::engine
