// The OAuth road of creation. Until it is built here, OAuth kinds are refused before anything is
// written.
#include "rclone_fs/client/cloud_disk_store/store.h"

namespace rclone_fs::client::cloud_disk_store {

Result<std::shared_ptr<TempCloudDisk>> CloudDiskStore::createLinkCloudDisk(const Context&,
                                                                           const Info&) {
  return Error::New("creation of OAuth cloud disks is not available");
}

}  // namespace rclone_fs::client::cloud_disk_store
