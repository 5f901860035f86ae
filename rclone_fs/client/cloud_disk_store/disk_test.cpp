// Opened disks: whole-file transfers, views with options, and FUSE mounts.
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "rclone_fs/client/cloud_disk_store/test_fixture.h"

namespace rclone_fs::client::cloud_disk_store {
namespace {

using platform::fs::IoResult;

class StringSource : public platform::fs::Reader {
 public:
  StringSource(std::string data, Error fail_after = {})
      : data_(std::move(data)), fail_(fail_after) {}
  IoResult Read(std::span<char> p) override {
    size_t n = std::min(p.size(), data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, p.data());
    pos_ += n;
    if (n > 0) return {static_cast<int64_t>(n), {}};
    return {0, fail_.ok() ? platform::fs::Eof() : fail_};
  }

 private:
  std::string data_;
  size_t pos_ = 0;
  Error fail_;
};

class StringSink : public platform::fs::Writer {
 public:
  std::string data;
  Error fail;
  IoResult Write(std::span<const char> p) override {
    if (!fail.ok()) return {0, fail};
    data.append(p.data(), p.size());
    return {static_cast<int64_t>(p.size()), {}};
  }
};

TEST_F(StoreFixture, UploadAndDownload) {
  auto disk = Open("disk");
  std::string content(3 << 20, 'q');
  StringSource src(content);
  ASSERT_OK(disk->Upload(src, "folder/up.bin"));
  EXPECT_TRUE(engine::testing::ReadFile(data_ + "/folder/up.bin") == content);

  StringSink sink;
  ASSERT_OK(disk->Download(sink, "folder/up.bin"));
  EXPECT_TRUE(sink.data == content);

  StringSource empty("");  // creates or truncates, writes nothing
  ASSERT_OK(disk->Upload(empty, "hello.txt"));
  EXPECT_EQ(engine::testing::ReadFile(data_ + "/hello.txt"), "");
  ASSERT_OK(disk->Upload(empty, "brand-new.txt"));
  EXPECT_TRUE(std::filesystem::exists(data_ + "/brand-new.txt"));
}

TEST_F(StoreFixture, TransferFailures) {
  auto disk = Open("disk");
  StringSource broken("partial", Error::New("source broke"));
  Error up = disk->Upload(broken, "broken.txt");
  EXPECT_EQ(up.text(), "copy file failed: source broke");
  StringSource any("x");
  EXPECT_EQ(disk->Upload(any, "no/folder/x.txt").text(), "create file failed: file does not exist");

  StringSink sink;
  EXPECT_EQ(disk->Download(sink, "missing.txt").text(), "open file failed: file does not exist");
  EXPECT_TRUE(sink.data.empty());
  sink.fail = Error::New("sink broke");
  EXPECT_EQ(disk->Download(sink, "hello.txt"), sink.fail);  // unwrapped
}

TEST_F(StoreFixture, FsTakesTheFirstOptionsOnly) {
  auto disk = Open("disk");
  engine::VfsOptions read_only = engine::DefaultVfsOptions();
  read_only.ReadOnly = true;
  EXPECT_EQ(disk->Fs({read_only, engine::DefaultVfsOptions()})->Create("x").err,
            engine::ReadOnlyFs());
  auto writable = disk->Fs({engine::DefaultVfsOptions(), read_only})->Create("x");
  ASSERT_OK(writable.err);
  ASSERT_OK(writable.value->Close());
  ASSERT_OK(disk->Fs()->Remove("x"));
}

TEST_F(StoreFixture, MountFailuresBeforeAnyTask) {
  auto disk = Open("disk");
  WriteConf("[disk]\ntype = alias\nremote = nowhere:\n");
  Error err = disk->Mount(Context(), "", dir_ / "mnt");
  EXPECT_EQ(err.text(), "new fs failed: didn't find section in config file");

  Error unmount = disk->Unmount(dir_.path().string());
  ASSERT_FALSE(unmount.ok());
  EXPECT_NE(unmount.text().find("not mounted"), std::string::npos) << unmount.text();
}

// Keeps what is logged; safe to read while other threads log.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Waits until the text logged so far holds `part` (at most `timeout`); the text.
  std::string WaitFor(const std::string& part, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      {
        std::lock_guard lock(mutex_);
        if (text_.find(part) != std::string::npos || std::chrono::steady_clock::now() > deadline) {
          return text_;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    text_.append(line.data(), line.size());
  }
  void flush_() override {}

 private:
  std::string text_;
};

// Without a "mount" method the task only logs its failure; the caller waits for its context.
TEST_F(StoreFixture, MountWithoutAMethodLogsAndWaitsForTheContext) {
  // The detached mount task logs on its own time: the capture lives as long as the process, and
  // the method and the logger come back only once the task has logged.
  static auto capture = std::make_shared<CaptureSink>();
  static auto logger = std::make_shared<spdlog::logger>("capture", capture);
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(logger);
  auto method = engine::ResolveMountMethod("mount");
  engine::UnregisterMountMethod("mount");
  auto disk = Open("disk");
  auto [ctx, cancel] = Context::WithTimeout(Context(), std::chrono::milliseconds(300));
  Error err = disk->Mount(ctx, "folder", dir_ / "mnt");
  EXPECT_EQ(err, platform::context::DeadlineExceeded());
  const std::string want =
      "new mount point failed: mount option specified is not registered, or is invalid";
  std::string log = capture->WaitFor(want, std::chrono::seconds(10));
  engine::RegisterMountMethod("mount", method);
  spdlog::set_default_logger(previous);
  EXPECT_NE(log.find(want), std::string::npos) << log;
}

using engine::testing::FuseWorks;

TEST_F(StoreFixture, RealMountAndUnmount) {
  std::string why;
  if (!FuseWorks(&why)) GTEST_SKIP() << "FUSE mounts need a usable /dev/fuse: " << why;
  auto disk = Open("disk");
  std::string mnt = dir_ / "mnt";
  std::filesystem::create_directories(mnt);
  ASSERT_OK(disk->Mount(Context(), "folder", mnt));
  ASSERT_OK(engine::CheckMountReady(mnt));
  EXPECT_EQ(engine::testing::ReadFile(mnt + "/inner/deep.txt"), "deep");

  // A mount already present: the new mount's failure is only logged; Mount returns at once.
  // Until its engine child has failed, an unmount would let that child mount the point anew:
  // the unmount waits for the failure. The capture outlives the test, as the
  // detached task logs on its own time.
  static auto capture = std::make_shared<CaptureSink>();
  static auto logger = std::make_shared<spdlog::logger>("capture-mount", capture);
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(logger);
  ASSERT_OK(disk->Mount(Context(), "folder", mnt));
  std::string log = capture->WaitFor("exited with status", std::chrono::seconds(30));
  spdlog::set_default_logger(previous);
  EXPECT_NE(log.find("exited with status"), std::string::npos) << log;

  ASSERT_OK(disk->Unmount(mnt));
  for (int i = 0; i < 500 && engine::CheckMountReady(mnt).ok(); ++i) usleep(10000);
  EXPECT_FALSE(engine::CheckMountReady(mnt).ok());
  EXPECT_FALSE(std::filesystem::exists(mnt + "/inner"));
}

// The caller's context ends while the mount is still being prepared: Mount returns the
// context's error, and the task runs on and mounts the path afterwards.
TEST_F(StoreFixture, MountWhoseContextEndsFirstReturnsItsError) {
  std::string why;
  if (!FuseWorks(&why)) GTEST_SKIP() << "FUSE mounts need a usable /dev/fuse: " << why;
  auto disk = Open("disk");
  std::string mnt = dir_ / "late";
  std::filesystem::create_directories(mnt);
  engine::MountFn fuse = engine::ResolveMountMethod("mount");
  engine::RegisterMountMethod(
      "mount", [fuse](const engine::FsPtr& f, const std::string& at, const engine::MountOptions& m,
                      const engine::VfsOptions& v) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        return fuse(f, at, m, v);
      });
  auto [ctx, cancel] = Context::WithTimeout(Context(), std::chrono::milliseconds(300));
  EXPECT_EQ(disk->Mount(ctx, "", mnt), platform::context::DeadlineExceeded());
  engine::RegisterMountMethod("mount", fuse);
  EXPECT_FALSE(engine::CheckMountReady(mnt).ok());
  for (int i = 0; i < 1000 && !engine::CheckMountReady(mnt).ok(); ++i) usleep(10000);
  ASSERT_OK(engine::CheckMountReady(mnt));
  ASSERT_OK(disk->Unmount(mnt));
}

}  // namespace
}  // namespace rclone_fs::client::cloud_disk_store
