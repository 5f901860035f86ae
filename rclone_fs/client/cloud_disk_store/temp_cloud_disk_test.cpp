// Pending disks: the outcome of a creation, once for all callers, and the expiry, driven by hand
// through the expiry seam.
#include "rclone_fs/client/cloud_disk_store/temp_cloud_disk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "rclone_fs/client/cloud_disk_store/expiry_testing.h"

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
  saved->Save();
  ASSERT_EQ(expiry_.Pending(), 2u);
  EXPECT_EQ(expiry_.After(0), std::chrono::seconds(300));
  EXPECT_EQ(expiry_.After(1), std::chrono::seconds(300));
  expiry_.FireAll();
  EXPECT_EQ(cleans_, 1);
  saved->Save();  // late saves change nothing
  EXPECT_EQ(cleans_, 1);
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
  disk->Save();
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
