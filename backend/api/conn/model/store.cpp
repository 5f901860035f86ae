/*
 * Defines the shared store pointer and fills it; calling Init again replaces the pointer.
 */
#include "backend/api/conn/model/store.h"

#include "backend/config/config.h"

namespace api::conn::model {

std::shared_ptr<rclone_fs::client::cloud_disk_store::CloudDiskStore> store;

void Init() { store = rclone_fs::client::cloud_disk_store::New(config::RCLONE_CONFIG_PATH); }

}  // namespace api::conn::model
