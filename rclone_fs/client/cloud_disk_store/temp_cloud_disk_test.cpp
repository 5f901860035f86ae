// Pending disks: the outcome of a creation, once for all callers, and the expiry, driven by hand
// through the expiry seam.
#include "rclone_fs/client/cloud_disk_store/temp_cloud_disk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "rclone_fs/client/cloud_disk_store/expiry_testing.h"
#include "tests/support/waits.h"

namespace rclone_fs::client::cloud_disk_store {
namespace {

using platform::Error;

const Info kInfo{"disk", "webdav",   "http://127.0.0.1:1/", "user", "secret", "ak",
                 "sk",   "eu-west-1"};

class TempCloudDiskTest : public ::testing::Test {
 protected:
  std::shared_ptr<TempCloudDisk> Make(saveFunc save, std::string state = "") {
    return newTempCloudDisk(
        std::move(save), std::move(state), [this] { ++cleans_; }, kInfo);
  }
  testing::ManualExpiry expiry_;
  std::atomic<int> cleans_ = 0;
};

TEST_F(TempCloudDiskTest, SuccessIsRecordedOnce) {
  int saves = 0;
  auto disk = Make([&] { return ++saves, Error(); }, "st");
  EXPECT_EQ(expiry_.Pending(), 1u);  // started at once
  EXPECT_EQ(disk->GetAuthState(), "st");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(disk->IsSuccess().ok());
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(cleans_, 0);

  Info copy = disk->Info();
  EXPECT_EQ(copy, kInfo);  // all eight fields, credentials included
  copy.Password = "changed";
  EXPECT_EQ(disk->Info().Password, "secret");
}

TEST_F(TempCloudDiskTest, FailureDeletesTheRemoteOnceAndIsReturnedUnchanged) {
  const Error failure = Error::New("engine said no");
  int saves = 0;
  auto disk = Make([&] { return ++saves, failure; });
  EXPECT_EQ(disk->IsSuccess(), failure);
  EXPECT_EQ(cleans_, 1);
  EXPECT_EQ(disk->IsSuccess(), failure);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(cleans_, 1);
  // The expiry still runs its check afterwards.
  expiry_.FireAll();
  EXPECT_EQ(cleans_, 2);
}

TEST_F(TempCloudDiskTest, ExpiryDeletesOnlyUnsavedDisks) {
  auto unsaved = Make([] { return Error(); });
  ASSERT_TRUE(unsaved->IsSuccess().ok());  // a success does not keep the remote
  auto saved = Make([] { return Error(); });
  EXPECT_TRUE(saved->Save());
  ASSERT_EQ(expiry_.Pending(), 2u);
  EXPECT_EQ(expiry_.After(0), std::chrono::seconds(300));
  EXPECT_EQ(expiry_.After(1), std::chrono::seconds(300));
  expiry_.FireAll();
  EXPECT_EQ(cleans_, 1);
  // Late saves change nothing, and say so.
  EXPECT_TRUE(saved->Save());
  EXPECT_FALSE(unsaved->Save());
  EXPECT_EQ(cleans_, 1);
}

// Busy for a moment: `n` steps that the compiler keeps.
void Spin(size_t n) {
  for (size_t i = 0; i < n; ++i) std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Save and the expiry race, the expiry on a thread of its own: whichever decides first wins, and
// Save says which. A kept disk never loses its remote; one that Save reports lost has it deleted.
TEST_F(TempCloudDiskTest, SaveAndTheExpiryAgreeOnWhoWon) {
  for (size_t round = 0; round < 1000; ++round) {
    std::atomic<bool> deleted = false;
    // The deletion takes a while, as the engine's does.
    auto disk = newTempCloudDisk(
        [] { return Error(); }, "",
        [&] {
          deleted = true;
          Spin(1000);
        },
        kInfo);
    std::atomic<bool> started = false;
    std::thread expiry([&] {
      started = true;
      // A different head start for Save each round spreads the interleavings.
      Spin(round % 100 * 10);
      expiry_.Fire(round);
    });
    while (!started) std::this_thread::yield();
    const bool kept = disk->Save();
    expiry.join();
    ASSERT_NE(kept, deleted.load()) << "round " << round;
  }
}

// The expiry deletes the remote outside the disk's lock: a Save meanwhile answers at once.
TEST_F(TempCloudDiskTest, SaveNeverWaitsForTheExpirysDeletion) {
  std::promise<void> deleting;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto disk = newTempCloudDisk(
      [] { return Error(); }, "",
      [&] {
        deleting.set_value();
        released.wait();
      },
      kInfo);
  std::thread expiry([&] { expiry_.Fire(0); });
  deleting.get_future().wait();
  bool kept = true;
  std::once_flag once;
  auto unblock = [&] { std::call_once(once, [&] { release.set_value(); }); };
  EXPECT_TRUE(testsupport::FinishesWithin(std::chrono::seconds(10), [&] { kept = disk->Save(); },
                                          unblock))
      << "Save waited for the expiry's deletion";
  EXPECT_FALSE(kept);
  unblock();
  expiry.join();
}

TEST_F(TempCloudDiskTest, ConcurrentCallersShareOneCompletionAndNeverBlockTheOthers) {
  std::promise<Error> outcome;
  std::shared_future<Error> result = outcome.get_future().share();
  std::atomic<int> saves = 0;
  auto disk = Make([&] {
    ++saves;
    return result.get();
  });

  std::vector<std::future<Error>> callers;
  for (int i = 0; i < 2; ++i) {
    callers.push_back(std::async(std::launch::async, [&] { return disk->IsSuccess(); }));
  }
  while (saves == 0) std::this_thread::yield();
  // While the creation runs, the other operations answer at once.
  EXPECT_TRUE(disk->Save());
  EXPECT_EQ(disk->GetAuthState(), "");
  EXPECT_EQ(disk->Info().Name, "disk");
  for (auto& c : callers) {
    EXPECT_EQ(c.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  }

  const Error failure = Error::New("authorisation ended");
  outcome.set_value(failure);
  for (auto& c : callers) EXPECT_EQ(c.get(), failure);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(cleans_, 1);
  expiry_.FireAll();  // saved: the expiry deletes nothing more
  EXPECT_EQ(cleans_, 1);
}

}  // namespace
}  // namespace rclone_fs::client::cloud_disk_store
