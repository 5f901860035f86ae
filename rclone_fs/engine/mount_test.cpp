// The command line of `rclone mount`: each mount and VFS option reaches rclone as its own flag
// with the value rclone reads back as the option's.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "rclone_fs/engine/mount.h"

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

}  // namespace
}  // namespace rclone_fs::engine
