// The connection model's cloud-disk store: one per process, made by Init() at start-up, before
// any driver runs.
#pragma once

#include <memory>

#include "rclone_fs/client/cloud_disk_store/store.h"

namespace api::conn::model {

// The store over "rclone.conf" (relative to the working directory at start-up); null before
// Init().
extern std::shared_ptr<rclone_fs::client::cloud_disk_store::CloudDiskStore> store;

// Creates the store; the process stops when the engine cannot take the configuration path.
// Starts nothing: the engine's program runs only when a store operation needs it.
void Init();

}  // namespace api::conn::model
