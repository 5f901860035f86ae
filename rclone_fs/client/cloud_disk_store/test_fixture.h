// A scratch installation for store tests: a data folder, "rclone.conf" with remotes over it, and
// the engine pointed at that file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "rclone_fs/client/cloud_disk_store/store.h"
#include "rclone_fs/engine/config.h"
#include "rclone_fs/engine/engine.h"
#include "rclone_fs/engine/testing.h"
#include "tests/support/ok.h"

namespace platform {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to live in the namespace of
// Error. Failed comparisons then show the error's text.
inline void PrintTo(const Error& e, std::ostream* os) { *os << '"' << e.text() << '"'; }
}  // namespace platform

namespace rclone_fs::client::cloud_disk_store {

class StoreFixture : public ::testing::Test {
 protected:
  // Leaves the data folder with two entries, "folder" and "hello.txt", which listing tests count
  // on. The configuration is written before the store is made.
  void SetUp() override {
    data_ = dir_ / "data";
    std::filesystem::create_directories(data_ + "/folder/inner");
    engine::testing::WriteFile(data_ + "/hello.txt", "hello\n");
    engine::testing::WriteFile(data_ + "/folder/inner/deep.txt", "deep");
    conf_ = dir_ / "rclone.conf";
    WriteConf("[disk]\ntype = alias\nremote = " + data_ + "\n");
    store_ = New(conf_);
  }

  void WriteConf(const std::string& text) { engine::testing::WriteFile(conf_, text); }
  std::string Conf() const { return engine::testing::ReadFile(conf_); }

  // Uses EXPECT because GoogleTest's fatal assertions compile only in functions that return void.
  std::shared_ptr<ActiveCloudDisk> Open(const std::string& name) {
    auto disk = store_->GetCloudDiskByName(Context(), name);
    EXPECT_OK(disk);
    return disk.value;
  }

  // Declared first and so destroyed last: the scratch folder outlives the store that works on it.
  engine::testing::ScratchDir dir_;
  std::string data_, conf_;
  std::shared_ptr<CloudDiskStore> store_;
};

}  // namespace rclone_fs::client::cloud_disk_store
