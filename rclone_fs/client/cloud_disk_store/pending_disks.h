// The pending disk of each remote name: that of the name's latest creation, until it is saved,
// its expiry has run, or a later creation of the name replaces it. A connection waits on the disk
// of its own remote, whatever other users have created since.
//
// Threads: any.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "rclone_fs/client/cloud_disk_store/temp_cloud_disk.h"

namespace rclone_fs::client::cloud_disk_store {

class pendingDisks {
 public:
  // Makes `disk` the pending disk of `name`, in place of an earlier one.
  void Put(const std::string& name, std::shared_ptr<TempCloudDisk> disk);
  // The pending disk of `name`, or nothing.
  std::shared_ptr<TempCloudDisk> Find(const std::string& name);
  // Takes `disk` out, unless a later creation of `name` has replaced it already.
  void Leave(const std::string& name, const TempCloudDisk* disk);

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<TempCloudDisk>> byName_;
};

}  // namespace rclone_fs::client::cloud_disk_store
