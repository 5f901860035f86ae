// Which creation put a remote under a name last. A pending disk's clean-up deletes the remote
// only while its own creation is still the latest for that name, so an older pending disk never
// removes the remote of a later creation under the same name.
//
// Threads: any. The mark check and the deletion happen under one lock, so a creation that marks
// the name afterwards writes its remote after the deletion.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace rclone_fs::client::cloud_disk_store {

class creationMarks {
 public:
  // A new mark for a creation under `name`, now the latest for it.
  uint64_t Mark(const std::string& name);
  // Runs `remove` when `mark` is still the latest for `name`.
  void RemoveIfLatest(const std::string& name, uint64_t mark, const std::function<void()>& remove);

 private:
  std::mutex mu_;
  uint64_t last_ = 0;
  std::map<std::string, uint64_t> latest_;
};

}  // namespace rclone_fs::client::cloud_disk_store
