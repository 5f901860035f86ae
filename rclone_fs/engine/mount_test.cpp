// The command line of `rclone mount`: each mount and VFS option reaches rclone as its own flag
// with the value rclone reads back as the option's. The shell around it: a stop ends rclone and
// unmounts, however early it comes.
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

// The mount's shell told to stop (SIGTERM) in its first milliseconds, when it may not yet have
// started rclone or be waiting for it: it ends within two seconds, rclone (a stand-in that waits
// to be ended, as rclone mount does) is gone by then, and the point was unmounted unless the stop
// came before anything was started. Many rounds, a dozen at a time, each stop at another moment.
TEST(MountShellTest, AnEarlyStopEndsTheCommandAndUnmounts) {
  testing::ScratchDir dir;
  // The lazy unmount, recorded instead of done: a marker file beside the mount point.
  testing::WriteFile(dir / "fusermount3", "#!/bin/sh\n: > \"$2.unmounted\"\n");
  ASSERT_EQ(chmod((dir / "fusermount3").c_str(), 0755), 0);
  const char* path = std::getenv("PATH");
  const std::string search = "PATH=" + dir.path().string() + ":" + (path ? path : "/usr/bin:/bin");
  constexpr int kBatches = 10, kBatch = 12;
  for (int batch = 0; batch < kBatches; ++batch) {
    struct Round {
      std::string point, pid_file;
      std::unique_ptr<Child> shell;
    } rounds[kBatch];
    for (int i = 0; i < kBatch; ++i) {
      Round& r = rounds[i];
      r.point = dir / fmt::format("mnt-{}-{}", batch, i);
      r.pid_file = r.point + ".pid";
      const std::vector<std::string> stand_in = {"/bin/sh", "-c", "echo $$ > \"$0\"; exec sleep 60",
                                                 r.pid_file};
      auto shell = Child::Start({.argv = MountShellArgs(r.point, true, stand_in), .env = {search}});
      ASSERT_TRUE(shell.ok()) << shell.err.text();
      r.shell = std::move(shell.value);
      std::this_thread::sleep_for(std::chrono::microseconds(100 * i));
      r.shell->Signal(SIGTERM);
    }
    const auto limit = std::chrono::steady_clock::now() + 2s;
    for (Round& r : rounds) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::max(
          limit - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration()));
      if (!r.shell->WaitFor(left)) {
        ADD_FAILURE() << r.point << ": the shell still runs 2 s after its stop";
        r.shell->Signal(SIGKILL);  // the stand-in follows it
        continue;
      }
      const std::string how = r.shell->Wait().text();
      // Written in one go, or not at all when the stop ended the stand-in first.
      if (const std::string pid = testing::ReadFile(r.pid_file); !pid.empty()) {
        EXPECT_TRUE(testing::Gone(std::stoi(pid))) << r.point << ": the command outlives its shell";
      }
      // Ended by the stop itself, the shell had not yet set out to catch it, nor started anything.
      if (how.find("killed by signal 15") == std::string::npos) {
        EXPECT_TRUE(std::filesystem::exists(r.point + ".unmounted")) << r.point << ": " << how;
      }
    }
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace rclone_fs::engine
