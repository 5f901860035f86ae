// The pending disk of a cloud-disk creation. Only the slot exists so far: the creation of disks
// fills in what a pending disk offers.
#pragma once

namespace rclone_fs::client::cloud_disk_store {

class TempCloudDisk {
 public:
  virtual ~TempCloudDisk() = default;
};

}  // namespace rclone_fs::client::cloud_disk_store
