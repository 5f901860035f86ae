// An opened cloud disk: a remote of the engine, with a file-system view of it, whole-file
// transfers, and FUSE mounts of its folders. Holds no state of its own beyond what it was opened
// with; any number of operations may run on one disk at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/context/context.h"
#include "platform/fs/fs.h"
#include "rclone_fs/engine/fs.h"
#include "rclone_fs/engine/mount.h"
#include "rclone_fs/engine/vfs.h"

namespace rclone_fs::client::cloud_disk_store {

using platform::Error;
using platform::Result;
using platform::context::Context;

class ActiveCloudDisk {
 public:
  virtual ~ActiveCloudDisk() = default;
  // Copies the file at `path` of the view into `sink`.
  virtual Error Download(platform::fs::Writer& sink, const std::string& path) = 0;
  // A view of the remote over the engine VFS made with the first options given (the engine's
  // defaults when none); cannot fail.
  virtual platform::fs::FileSystemPtr Fs(const std::vector<engine::VfsOptions>& opts = {}) = 0;
  // Mounts the remote's folder `remotePath` on `mountPoint` and returns once the mount is ready
  // (none) or `ctx` ends (its error). The mount runs on in the background until unmounted; its
  // failures are logged, not returned. Hazard: a mount that fails (no "mount" method, rclone
  // refusing the mount point) is only logged, so this returns when `ctx` ends and never with the
  // background context; pass a context with a deadline.
  virtual Error Mount(const Context& ctx, const std::string& remotePath,
                      const std::string& mountPoint) = 0;
  // Runs `umount mountPoint` (no shell); its combined output is the error text on failure.
  virtual Error Unmount(const std::string& mountPoint) = 0;
  // Writes everything `source` gives into the file at `path` of the view.
  virtual Error Upload(platform::fs::Reader& source, const std::string& path) = 0;
};

class activeCloudDisk final : public ActiveCloudDisk {
 public:
  activeCloudDisk(engine::FsPtr fs, std::string name) : fs(std::move(fs)), name(std::move(name)) {}

  Error Download(platform::fs::Writer& sink, const std::string& path) override;
  platform::fs::FileSystemPtr Fs(const std::vector<engine::VfsOptions>& opts = {}) override;
  Error Mount(const Context& ctx, const std::string& remotePath,
              const std::string& mountPoint) override;
  Error Unmount(const std::string& mountPoint) override;
  Error Upload(platform::fs::Reader& source, const std::string& path) override;

  const std::string& Name() const { return name; }
  const engine::FsPtr& Remote() const { return fs; }

  // Runs one mount to its end; a failure is logged with its call stack and returned.
  static Error mount(engine::FsPtr f, const std::string& mountPoint);
  static Result<std::shared_ptr<engine::MountPoint>> newMountPoint(engine::FsPtr f,
                                                                   const std::string& mountPoint);

 private:
  const engine::FsPtr fs;
  const std::string name;
};

}  // namespace rclone_fs::client::cloud_disk_store
