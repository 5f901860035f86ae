/*
 * The wrapped handle is asked first and its failure returned as is, so digests join only
 * information that exists.
 */
#include "rclone_fs/client/fsx/fsx.h"

namespace rclone_fs::client::fsx {

Result<platform::fs::FileInformationPtr> File::Stat() {
  auto info = file_->Stat();
  if (!info.ok()) return info.err;
  return platform::fs::FileInformationPtr(std::make_shared<FileInfo>(info.value, *hash_sum_));
}

}  // namespace rclone_fs::client::fsx
