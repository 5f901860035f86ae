/*
 * Transfers whole files through a view of the remote, and mounts and unmounts its folders. Upload
 * and Download each make their own view with the engine's default options. Mount opens the remote
 * afresh, serves it from a detached thread and polls the path until it is ready or the context
 * ends. Unmount runs the system's command, so it needs only the path.
 */
#include "rclone_fs/client/cloud_disk_store/active_cloud_disk.h"

#include <fmt/core.h>
#include <spdlog/spdlog.h>

#include <thread>

#include "rclone_fs/client/cloud_disk_store/rclone_fs.h"
#include "utils/cmd.h"

namespace rclone_fs::client::cloud_disk_store {

platform::fs::FileSystemPtr activeCloudDisk::Fs(const std::vector<engine::VfsOptions>& opts) {
  auto vfs = engine::Vfs::New(fs, opts.empty() ? nullptr : &opts.front());
  return std::make_shared<rcloneFs>(std::move(vfs));
}

Error activeCloudDisk::Upload(platform::fs::Reader& source, const std::string& path) {
  auto view = Fs();
  auto file = view->Create(path);
  if (!file.ok()) return Error::Wrap(file.err, "create file failed");
  platform::fs::IoResult copied = platform::fs::Copy(*file.value, source);
  if (!copied.err.ok()) {
    (void)file.value->Close();
    return Error::Wrap(copied.err, "copy file failed");
  }
  // Closing can still fail after a full copy, so its result decides the upload.
  return file.value->Close();
}

Error activeCloudDisk::Download(platform::fs::Writer& sink, const std::string& path) {
  auto view = Fs();
  auto file = view->Open(path);
  if (!file.ok()) return Error::Wrap(file.err, "open file failed");
  platform::fs::IoResult copied = platform::fs::Copy(sink, *file.value);
  (void)file.value->Close();
  return copied.err;
}

Error activeCloudDisk::Mount(const Context& ctx, const std::string& remotePath,
                             const std::string& mountPoint) {
  // With the name "disk" and the folder "folder" this opens "disk:folder"; an empty folder gives
  // "disk:".
  auto f = engine::NewFs(ctx, fmt::format("{}:{}", name, remotePath));
  if (!f.ok()) return Error::Wrap(f.err, "new fs failed");
  // The thread can outlive this call, so it holds its own copies; mount is static and uses nothing
  // of this disk.
  std::thread([f = f.value, mountPoint] { (void)mount(f, mountPoint); }).detach();
  while (true) {
    // Tested before readiness, so an ended context wins even over a ready mount; the thread runs
    // on regardless.
    if (Error err = ctx.Err(); !err.ok()) return err;
    // Asks about the path only, so a mount already present there ends the wait at once.
    if (engine::CheckMountReady(mountPoint).ok()) return {};
    ctx.WaitFor(std::chrono::milliseconds(10));  // a short pause between checks
  }
}

Result<std::shared_ptr<engine::MountPoint>> activeCloudDisk::newMountPoint(
    engine::FsPtr f, const std::string& mountPoint) {
  engine::MountFn method = engine::ResolveMountMethod("mount");
  if (!method) {
    return Error::Coded(platform::Code{},
                        "mount option specified is not registered, or is invalid");
  }
  return std::make_shared<engine::MountPoint>(std::move(method), mountPoint, std::move(f),
                                              engine::CurrentMountOptions(),
                                              engine::CurrentVfsOptions());
}

Error activeCloudDisk::mount(engine::FsPtr f, const std::string& mountPoint) {
  Error err;
  auto mp = newMountPoint(std::move(f), mountPoint);
  if (!mp.ok()) {
    err = Error::Wrap(mp.err, "new mount point failed");
  } else if (Error mounted = mp.value->Mount(); !mounted.ok()) {
    err = Error::Wrap(mounted, "mount failed");
  } else {
    // Blocks until the mount ends, which keeps the background thread alive meanwhile.
    err = mp.value->Wait();
  }
  if (!err.ok()) {
    std::string stack = err.stack();
    spdlog::error(stack.empty() ? err.text() : err.text() + "\n" + stack);
  }
  return err;
}

Error activeCloudDisk::Unmount(const std::string& mountPoint) {
  // A mount point that starts with "-" would be read as an option ("-a" unmounts everything):
  // it then comes after "--".
  if (!mountPoint.empty() && mountPoint[0] == '-') {
    return utils::RunCmd(utils::Cmd{{"umount", "--", mountPoint}, {}});
  }
  return utils::RunCmd(utils::Cmd{{"umount", mountPoint}, {}});
}

}  // namespace rclone_fs::client::cloud_disk_store
