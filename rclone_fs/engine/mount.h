// Mounting remotes on local folders through FUSE.
//
// Mount methods are registered by name; "mount" is the FUSE mount, which runs `rclone mount` as a
// child of this process. The child ends with the process, however it ends, and leaves no dead
// mount behind: it gets SIGTERM and unmounts, and a small shell around it lazily unmounts the
// path should rclone end without doing so, or be killed; rclone ends too when that shell is
// killed; their output goes to a file, not to a pipe whose
// reader may be gone. A mount point is made from a method, the local path, an opened remote and
// copies of the mount and VFS options.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rclone_fs/engine/fs.h"
#include "rclone_fs/engine/vfs.h"

namespace rclone_fs::engine {

struct MountOptions {
  bool DebugFUSE = false;
  bool AllowNonEmpty = false;
  bool AllowRoot = false;
  bool AllowOther = false;
  bool DefaultPermissions = false;
  bool WritebackCache = false;
  std::chrono::nanoseconds AttrTimeout = std::chrono::seconds(1);
  std::vector<std::string> ExtraOptions;  // -o options
  std::string VolumeName;
  int64_t MaxReadAhead = 128 << 10;

  friend bool operator==(const MountOptions&, const MountOptions&) = default;
};

MountOptions DefaultMountOptions();
// The process-wide current mount options (mount points take a copy); the defaults until set.
MountOptions CurrentMountOptions();
void SetCurrentMountOptions(const MountOptions& opt);

// A file system being served at a local path by a mount method.
class Mounted {
 public:
  virtual ~Mounted() = default;
  // Returns when the file system has been unmounted: nothing, or why it ended.
  virtual Error Wait() = 0;
};

// Starts serving `fs` at `mountpoint`; returns once it is served, or the failure.
using MountFn = std::function<Result<std::unique_ptr<Mounted>>(
    const FsPtr& fs, const std::string& mountpoint, const MountOptions& mopt,
    const VfsOptions& vopt)>;

// The method registered under `name`, or an empty function. "mount" is built in.
MountFn ResolveMountMethod(const std::string& name);
void RegisterMountMethod(const std::string& name, MountFn fn);
void UnregisterMountMethod(const std::string& name);

class MountPoint {
 public:
  MountPoint(MountFn method, std::string mountpoint, FsPtr fs, MountOptions mopt, VfsOptions vopt);

  // Starts serving the remote at the mount point; an error on failure.
  Error Mount();
  // Returns when the file system is unmounted, with an error or none. Call after Mount.
  Error Wait();

 private:
  MountFn method_;
  std::string mountpoint_;
  FsPtr fs_;
  MountOptions mopt_;
  VfsOptions vopt_;
  std::unique_ptr<Mounted> mounted_;
};

// The command line of `rclone mount` serving `remote` ("name:path") at `mountpoint` with the
// options: each option as its flag, durations in milliseconds.
std::vector<std::string> MountArgs(const std::string& remote, const std::string& mountpoint,
                                   const MountOptions& m, const VfsOptions& v);

// The command line of the small shell that runs `command` (rclone mount's) serving the absolute
// mount point `point`: told to stop (SIGTERM), it passes the stop on to the command once and waits
// for the whole of its exit; it unmounts the point lazily when told to stop once the command has
// ended, and when the command ended by a signal on a point that was `free` before.
std::vector<std::string> MountShellArgs(const std::string& point, bool free,
                                        const std::vector<std::string>& command);

// Nothing once the system's mount table (/proc/self/mountinfo) lists `mountpoint` as a mount of
// the engine's own file-system type (fuse.rclone); an error otherwise.
Error CheckMountReady(const std::string& mountpoint);

}  // namespace rclone_fs::engine
