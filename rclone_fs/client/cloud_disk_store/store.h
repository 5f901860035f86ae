// The cloud-disk store: the model's single way into cloud disks. Every cloud disk is a remote of
// the engine, a section of its configuration file named by the disk's name, whose "type" names
// the engine backend serving it.
//
// There is one store per process, made at start-up with `New`; it is shared by all threads.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/context/context.h"
#include "platform/error.h"
#include "rclone_fs/client/cloud_disk_store/active_cloud_disk.h"
#include "rclone_fs/client/cloud_disk_store/temp_cloud_disk.h"
#include "rclone_fs/engine/registry.h"

namespace rclone_fs::client::cloud_disk_store {

// A cloud-disk type ("box", "s3AWS", "webdav", ...).
using CloudDiskType = std::string;

class CloudDiskStore {
 public:
  // Use New.
  explicit CloudDiskStore(std::map<CloudDiskType, std::string> tokenUrls);

  // Opens every remote of the configuration, in section order; the first failure ends it and is
  // returned unchanged, with no list.
  Result<std::vector<std::shared_ptr<ActiveCloudDisk>>> Get(const Context& ctx);

  // Opens remote `name` at the first of `root` (the remote's top when none is given). Remotes of
  // the OAuth types get their token refreshes pointed at the relay first. Errors: "Failed to get
  // fs type" (no such section or no type), "Failed to find box" (no backend of that type),
  // "Failed to new fs" (the engine could not open it).
  Result<std::shared_ptr<ActiveCloudDisk>> GetCloudDiskByName(
      const Context& ctx, const std::string& name, std::initializer_list<std::string> root = {});

  // Deletes the remote from the configuration; failures are not reported.
  void DelCloudDiskByName(const std::string& name);

  // The pending disk of the latest creation, or nothing before the first.
  std::shared_ptr<cloud_disk_store::TempCloudDisk> TempCloudDisk();

  // The provider token endpoint of each OAuth type.
  const std::map<CloudDiskType, std::string>& TokenUrls() const { return cloudDiskLinkTokenUrlMap; }

 private:
  // Makes every later open of the backend's remotes set `token_url` to the relay's token front
  // for `type`, installed once per backend for the life of the process.
  void setRedirectTokenUrl(const std::shared_ptr<engine::RegInfo>& entry,
                           const CloudDiskType& type);
  // For the creation of disks: replaces the pending disk.
  void setTmpCloudDisk(std::shared_ptr<cloud_disk_store::TempCloudDisk> disk);

  std::mutex mu_;  // guards tmp_cloud_disk_
  std::shared_ptr<cloud_disk_store::TempCloudDisk> tmp_cloud_disk_;
  const std::map<CloudDiskType, std::string> cloudDiskLinkTokenUrlMap;
  std::mutex installMu_;  // guards changes to the engine's backend registry
};

// The OAuth types: "box", "dropbox", "onedrive", "pcloud", "drive", "yandex".
bool IsLink(const CloudDiskType& type);

// Initialises the engine and points it at `path` (starting nothing). Stops the process when the
// engine cannot take the path.
std::shared_ptr<CloudDiskStore> New(const std::string& path);

}  // namespace rclone_fs::client::cloud_disk_store
