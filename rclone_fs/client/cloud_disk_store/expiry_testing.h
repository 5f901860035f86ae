// Test support: holds the expiries of the pending disks made while it lives, for the test to run
// when it chooses (no test waits 300 seconds).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "rclone_fs/client/cloud_disk_store/temp_cloud_disk.h"

namespace rclone_fs::client::cloud_disk_store::testing {

class ManualExpiry {
 public:
  ManualExpiry() {
    SetExpiryTimerForTesting([this](std::chrono::seconds after, std::function<void()> expire) {
      std::lock_guard lock(mu_);
      after_.push_back(after);
      pending_.push_back(std::move(expire));
    });
  }
  ~ManualExpiry() { SetExpiryTimerForTesting({}); }
  ManualExpiry(const ManualExpiry&) = delete;
  ManualExpiry& operator=(const ManualExpiry&) = delete;

  size_t Pending() {
    std::lock_guard lock(mu_);
    return pending_.size();
  }
  // How long the `i`th disk made (counting from 0) was to wait for its approval.
  std::chrono::seconds After(size_t i) {
    std::lock_guard lock(mu_);
    return i < after_.size() ? after_[i] : std::chrono::seconds(-1);
  }
  // Runs the expiry of the `i`th disk made (counting from 0), once.
  void Fire(size_t i) {
    std::function<void()> expire;
    {
      std::lock_guard lock(mu_);
      if (i >= pending_.size() || !pending_[i]) return;
      expire = std::move(pending_[i]);
      pending_[i] = nullptr;
    }
    expire();
  }
  void FireAll() {
    for (size_t i = 0; i < Pending(); ++i) Fire(i);
  }

 private:
  std::mutex mu_;
  std::vector<std::chrono::seconds> after_;
  std::vector<std::function<void()>> pending_;
};

}  // namespace rclone_fs::client::cloud_disk_store::testing
