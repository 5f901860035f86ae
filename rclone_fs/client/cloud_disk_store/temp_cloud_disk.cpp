#include "rclone_fs/client/cloud_disk_store/temp_cloud_disk.h"

#include <thread>

namespace rclone_fs::client::cloud_disk_store {
namespace {

void WaitOnOwnThread(std::chrono::seconds after, std::function<void()> expire) {
  // Detached: nothing ends the wait early, and the task holds what it needs.
  std::thread([after, expire = std::move(expire)] {
    std::this_thread::sleep_for(after);
    expire();
  }).detach();
}

std::mutex g_timer_mu;
ExpiryTimer g_timer;  // guarded by g_timer_mu; empty: WaitOnOwnThread

ExpiryTimer Timer() {
  std::lock_guard lock(g_timer_mu);
  return g_timer ? g_timer : ExpiryTimer(WaitOnOwnThread);
}

}  // namespace

void SetExpiryTimerForTesting(ExpiryTimer timer) {
  std::lock_guard lock(g_timer_mu);
  g_timer = std::move(timer);
}

tempCloudDisk::tempCloudDisk(saveFunc save, std::string state, cleanCloudDiskFunc c,
                             cloud_disk_store::Info info, settledFunc settled)
    : info(std::move(info)),
      state(std::move(state)),
      saveFunc_(std::move(save)),
      c(std::move(c)),
      settled_(std::move(settled)) {}

platform::Error tempCloudDisk::IsSuccess() {
  {
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return !running_; });
    if (isSuccess) return {};
    if (!failure_.ok()) return failure_;
    running_ = true;
  }
  // Not under the lock: Save, GetAuthState and Info never wait for the creation.
  platform::Error err = saveFunc_ ? saveFunc_() : platform::Error();
  if (!err.ok() && c) c();  // the remote is gone before anyone sees the failure
  {
    std::lock_guard lock(mu_);
    running_ = false;
    if (err.ok()) {
      isSuccess = true;
    } else {
      failure_ = err;
    }
  }
  done_.notify_all();
  return err;
}

bool tempCloudDisk::Save() {
  bool kept;
  {
    std::lock_guard lock(mu_);
    kept = !expired_;
    if (kept) isSave = true;
  }
  Settle();
  return kept;
}

void tempCloudDisk::Expire() {
  bool expired;
  {
    // Decided under the lock: a Save either comes before and keeps the remote, or after and
    // learns that it is gone.
    std::lock_guard lock(mu_);
    expired_ = !isSave;
    expired = expired_;
  }
  // Not under the lock: Save never waits for the engine.
  if (expired && c) c();
  Settle();
}

void tempCloudDisk::Settle() {
  settledFunc settled;
  {
    std::lock_guard lock(mu_);
    settled.swap(settled_);
  }
  // Not under the lock: whoever is told may look at the disk.
  if (settled) settled(this);
}

std::shared_ptr<TempCloudDisk> newTempCloudDisk(saveFunc save, std::string state,
                                                cleanCloudDiskFunc c, cloud_disk_store::Info info,
                                                settledFunc settled) {
  auto disk = std::make_shared<tempCloudDisk>(std::move(save), std::move(state), std::move(c),
                                              std::move(info), std::move(settled));
  Timer()(kTempCloudDiskExpiry, [disk] { disk->Expire(); });
  return disk;
}

}  // namespace rclone_fs::client::cloud_disk_store
