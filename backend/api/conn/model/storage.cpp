// The storage operations of a connection over the cloud-disk store: its view and the removal of
// its remote; the hooks.
#include "backend/api/conn/model/storage.h"

#include <algorithm>

#include "backend/api/conn/model/store.h"
#include "rclone_fs/engine/config.h"
#include "rclone_fs/engine/vfs.h"

namespace api::conn::model {

using platform::Error;
using platform::Result;
using platform::fs::FileSystemPtr;

std::function<void(int64_t, int64_t)> FuncUpdateConnAvaiableSpace = [](int64_t, int64_t) {};
std::function<void(const Conn&)> FuncDeleteConn = [](const Conn&) {};

Result<FileSystemPtr> Conn::Fs(std::chrono::nanoseconds largestCacheTime) const {
  auto disk = store->GetCloudDiskByName(platform::context::Context(), CloudDiskName());
  if (!disk.ok()) return disk.err;
  rclone_fs::engine::VfsOptions opt = rclone_fs::engine::DefaultVfsOptions();
  opt.DirCacheTime = std::min(opt.DirCacheTime, largestCacheTime);
  return disk.value->Fs({opt});
}

Result<FileSystemPtr> Conn::FsWithDefaultOpts() const { return Fs(std::chrono::seconds(5)); }

void Conn::DeleteCloudDisk() const { (void)rclone_fs::engine::ConfigDeleteRemote(CloudDiskName()); }

}  // namespace api::conn::model
