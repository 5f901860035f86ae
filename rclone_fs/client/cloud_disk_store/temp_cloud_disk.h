// The pending disk of a cloud-disk creation: a remote that a creation has just put, or is still
// putting, into the engine configuration and that nobody has approved yet. It gives the OAuth
// state to hand to the user, lets the caller wait for the outcome of the creation, and deletes the
// remote by itself when it is not saved within 300 seconds of being made.
//
// Threads: every operation may be called from any thread. `GetAuthState` and `Info` never block;
// `Save` never waits for the creation; `IsSuccess` may block until the creation has ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/error.h"
#include "rclone_fs/client/cloud_disk_store/kinds.h"

namespace rclone_fs::client::cloud_disk_store {

class TempCloudDisk {
 public:
  virtual ~TempCloudDisk() = default;
  // The OAuth state of the creation; the empty text for account kinds and when the state could
  // not be learnt.
  virtual std::string GetAuthState() = 0;
  // A copy of the description the disk was made from, credentials included.
  virtual cloud_disk_store::Info Info() = 0;
  // Nothing when the creation succeeded, else its error, unchanged. The first call completes the
  // creation (once, whatever the number of callers) and, on a failure, deletes the remote; later
  // calls return the recorded outcome at once.
  virtual platform::Error IsSuccess() = 0;
  // Approves the disk: its remote survives the expiry. True when the remote is kept: the disk
  // was saved before its expiry decided. False when the expiry came first: the remote is deleted,
  // or being deleted, and saving brings nothing back. Looks at no outcome of the creation.
  [[nodiscard]] virtual bool Save() = 0;
};

// Completes a creation and reports its outcome.
using saveFunc = std::function<platform::Error()>;
// Deletes the remote of a pending disk.
using cleanCloudDiskFunc = std::function<void()>;
// Told, once, that `disk` is pending no more: it was saved, or its expiry has run.
using settledFunc = std::function<void(const TempCloudDisk* disk)>;

class tempCloudDisk : public TempCloudDisk {
 public:
  // Use newTempCloudDisk.
  tempCloudDisk(saveFunc save, std::string state, cleanCloudDiskFunc c, cloud_disk_store::Info info,
                settledFunc settled);

  std::string GetAuthState() override { return state; }
  cloud_disk_store::Info Info() override { return info; }
  platform::Error IsSuccess() override;
  bool Save() override;

  // The expiry's one check: unless the disk was saved, marks it expired, so that no later Save
  // reports it kept, and deletes the remote.
  void Expire();

 private:
  // Runs settled_ the first time it is called.
  void Settle();

  std::mutex mu_;  // guards isSave, expired_, isSuccess, failure_, running_ and settled_
  std::condition_variable done_;
  bool isSave = false;
  bool expired_ = false;  // the expiry found the disk unsaved; its remote goes
  bool isSuccess = false;
  const cloud_disk_store::Info info;
  const std::string state;
  const saveFunc saveFunc_;
  const cleanCloudDiskFunc c;
  platform::Error failure_;  // the recorded error of a failed outcome
  bool running_ = false;     // saveFunc runs on some caller's thread
  settledFunc settled_;      // empty once it has run
};

// A new pending disk with both flags unset; its expiry starts at once. `settled`, when given,
// runs on the thread that saves the disk or runs its expiry, whichever comes first.
std::shared_ptr<TempCloudDisk> newTempCloudDisk(saveFunc save, std::string state,
                                                cleanCloudDiskFunc c, cloud_disk_store::Info info,
                                                settledFunc settled = {});

// How long a pending disk waits for its approval.
inline constexpr std::chrono::seconds kTempCloudDiskExpiry{300};

// Test seam: runs `expire` once `after` has passed; every new pending disk hands it
// kTempCloudDiskExpiry. The default waits on a thread of its own. Process-wide; an empty function
// restores the default.
using ExpiryTimer = std::function<void(std::chrono::seconds after, std::function<void()> expire)>;
void SetExpiryTimerForTesting(ExpiryTimer timer);

}  // namespace rclone_fs::client::cloud_disk_store
