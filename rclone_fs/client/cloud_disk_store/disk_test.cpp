// Opened disks: whole-file transfers, views with options, and FUSE mounts.
#include <fcntl.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <sstream>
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

// Without a "mount" method the task only logs its failure; the caller waits for its context.
TEST_F(StoreFixture, MountWithoutAMethodLogsAndWaitsForTheContext) {
  std::ostringstream log;
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>(
      "capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
  auto method = engine::ResolveMountMethod("mount");
  engine::UnregisterMountMethod("mount");
  auto disk = Open("disk");
  auto [ctx, cancel] = Context::WithTimeout(Context(), std::chrono::milliseconds(300));
  Error err = disk->Mount(ctx, "folder", dir_ / "mnt");
  EXPECT_EQ(err, platform::context::DeadlineExceeded());
  engine::RegisterMountMethod("mount", method);
  spdlog::set_default_logger(previous);
  EXPECT_NE(log.str().find("new mount point failed: mount option specified is not registered, or "
                           "is invalid"),
            std::string::npos)
      << log.str();
}

bool FuseWorks(std::string* why) {
  int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *why = std::string("/dev/fuse cannot be opened: ") + strerror(errno);
    return false;
  }
  close(fd);
  if (access("/bin/fusermount3", X_OK) != 0 && access("/usr/bin/fusermount3", X_OK) != 0 &&
      access("/bin/fusermount", X_OK) != 0 && access("/usr/bin/fusermount", X_OK) != 0) {
    *why = "no fusermount program (package fuse3)";
    return false;
  }
  return true;
}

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
  ASSERT_OK(disk->Mount(Context(), "folder", mnt));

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
