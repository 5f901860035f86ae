// The engine parameters of a new remote, built from the description of the disk.
#pragma once

#include <map>
#include <string>

#include "rclone_fs/client/cloud_disk_store/kinds.h"

namespace rclone_fs::client::cloud_disk_store {

// Engine option key -> text value.
using cloudDiskParam = std::map<std::string, std::string>;
// Kind -> the parameters of a remote of that kind. Every kind has an entry; the OAuth kinds get
// theirs from the authorisation, so their entries hold at most fixed keys.
using cloudDiskParams = std::map<CloudDiskType, cloudDiskParam>;

}  // namespace rclone_fs::client::cloud_disk_store
