/*
 * Keeps one shared pointer per remote name behind a mutex, so lookups, replacements and departures
 * may come from different threads.
 */
#include "rclone_fs/client/cloud_disk_store/pending_disks.h"

namespace rclone_fs::client::cloud_disk_store {

void pendingDisks::Put(const std::string& name, std::shared_ptr<TempCloudDisk> disk) {
  std::lock_guard lock(mu_);
  byName_[name] = std::move(disk);
}

std::shared_ptr<TempCloudDisk> pendingDisks::Find(const std::string& name) {
  std::lock_guard lock(mu_);
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

void pendingDisks::Leave(const std::string& name, const TempCloudDisk* disk) {
  std::shared_ptr<TempCloudDisk> gone;  // released after the lock: it may be the last owner
  std::lock_guard lock(mu_);
  auto it = byName_.find(name);
  // Identity decides, not the name: if A was replaced by B, A's late Leave finds B here and
  // removes nothing.
  if (it == byName_.end() || it->second.get() != disk) return;
  gone = std::move(it->second);
  byName_.erase(it);
}

}  // namespace rclone_fs::client::cloud_disk_store
