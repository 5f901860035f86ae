// Creation of cloud disks: the dispatch between the two roads, the account road, and what both
// roads share (the remote's creation in the engine, the pending disk's clean-up).
#include <fmt/core.h>

#include "rclone_fs/client/cloud_disk_store/store.h"
#include "rclone_fs/engine/config.h"
#include "rclone_fs/engine/create.h"
#include "rclone_fs/engine/oauth_create.h"

namespace rclone_fs::client::cloud_disk_store {
namespace {

constexpr const char* kDirMarkerMark = "directory_markers option";

}  // namespace

uint64_t creationMarks::Mark(const std::string& name) {
  std::lock_guard lock(mu_);
  return latest_[name] = ++last_;
}

void creationMarks::RemoveIfLatest(const std::string& name, uint64_t mark,
                                   const std::function<void()>& remove) {
  std::lock_guard lock(mu_);
  auto it = latest_.find(name);
  if (it != latest_.end() && it->second == mark) remove();
}

Result<std::shared_ptr<TempCloudDisk>> CloudDiskStore::CreateCloudDisk(const Context& ctx,
                                                                       const Info& info) {
  if (info.Type.IsLink()) return createLinkCloudDisk(ctx, info);
  return createAccountCloudDisk(ctx, info);
}

Result<std::shared_ptr<TempCloudDisk>> CloudDiskStore::createAccountCloudDisk(const Context& ctx,
                                                                              const Info& info) {
  Result<std::shared_ptr<cloud_disk_store::TempCloudDisk>> out;
  out.value =
      newPendingDisk([] { return Error(); }, std::string(), getCleanCloudDiskFunc(info), info);
  out.err = createCloudDisk(ctx, info);
  return out;
}

Error CloudDiskStore::createCloudDisk(const Context& ctx, const Info& info) {
  cloudDiskParams params = getCloudDiskParams(info);
  auto row = params.find(info.Type);
  if (row == params.end()) return Error::Coded(platform::Code{}, "Not support cloud disk type");
  std::string backend = info.Type;
  if (info.Type.IsS3()) {
    if (Error err = setS3OptionDirMarker(); !err.ok()) {
      return Error::Wrap(err, "Failed to set s3 option dir marker");
    }
    backend = "s3";
  }
  // The descriptions carry passwords as the user typed them.
  // OAuth kinds run their backend's dialogue (the authorisation) first; the others have none.
  return engine::CreateRemoteInteractive(ctx, info.Name, backend, row->second, {.obscure = true});
}

Error CloudDiskStore::setS3OptionDirMarker() {
  auto entry = engine::Find("s3");
  if (!entry.ok()) return Error::Wrap(entry.err, "Failed to find box");
  std::lock_guard lock(installMu_);
  // Process-wide like the registry: one installation, whatever the number of stores.
  if (!entry.value->MarkOnce(kDirMarkerMark)) return {};
  engine::NewFsFunc previous = entry.value->NewFs();
  entry.value->SetNewFs([previous](const Context& ctx, const std::string& name,
                                   const std::string& root, engine::ConfigMap& m) {
    m.Set("directory_markers", "true");
    return previous(ctx, name, root, m);
  });
  return {};
}

cleanCloudDiskFunc CloudDiskStore::getCleanCloudDiskFunc(const Info& info) {
  uint64_t mark = marks_->Mark(info.Name);
  return [marks = marks_, name = info.Name, mark] {
    marks->RemoveIfLatest(name, mark, [&] { (void)engine::ConfigDeleteRemote(name); });
  };
}

}  // namespace rclone_fs::client::cloud_disk_store
