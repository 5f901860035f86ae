// Measures the cloud-disk store's transfers and listings over the engine, one operation per run,
// so that whole-process timings compare with rclone's own command line on the same remote.
//
//   engine_bench upload   CONF REMOTE LOCAL_FILE DEST_PATH
//   engine_bench download CONF REMOTE SRC_PATH LOCAL_FILE
//   engine_bench readdir  CONF REMOTE DIR
//   engine_bench stat     CONF REMOTE PATH        (prints the engine requests one Stat costs)
//   engine_bench first    CONF                    (prints how long the first engine call took)
//
// Each run prints the in-process time of the operation on standard error.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "rclone_fs/client/cloud_disk_store/store.h"
#include "rclone_fs/engine/config.h"
#include "rclone_fs/engine/engine.h"

namespace {

using namespace rclone_fs::client::cloud_disk_store;
using platform::fs::IoResult;

class FdReader : public platform::fs::Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  IoResult Read(std::span<char> p) override {
    ssize_t n = read(fd_, p.data(), p.size());
    if (n < 0) return {0, platform::Error::FromErrno("read", errno)};
    if (n == 0) return {0, platform::fs::Eof()};
    return {n, {}};
  }

 private:
  int fd_;
};

class FdWriter : public platform::fs::Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  IoResult Write(std::span<const char> p) override {
    size_t done = 0;
    while (done < p.size()) {
      ssize_t n = write(fd_, p.data() + done, p.size() - done);
      if (n < 0) return {static_cast<int64_t>(done), platform::Error::FromErrno("write", errno)};
      done += static_cast<size_t>(n);
    }
    return {static_cast<int64_t>(done), {}};
  }

 private:
  int fd_;
};

int Fail(const std::string& what, const platform::Error& err) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), err.text().c_str());
  return 1;
}

double Ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: engine_bench upload|download|readdir|stat|first CONF ...\n");
    return 2;
  }
  std::string mode = argv[1];
  auto store = New(argv[2]);
  auto start = std::chrono::steady_clock::now();
  if (mode == "first") {
    auto sections = rclone_fs::engine::ConfigListSections();
    if (!sections.ok()) return Fail("first call", sections.err);
    std::fprintf(stderr, "first engine call (child start included): %.1f ms\n", Ms(start));
    return 0;
  }
  if (argc < 4) return 2;
  auto disk = store->GetCloudDiskByName(Context(), argv[3]);
  if (!disk.ok()) return Fail("open", disk.err);
  start = std::chrono::steady_clock::now();
  if (mode == "upload" && argc == 6) {
    int fd = open(argv[4], O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail("open local", platform::Error::FromErrno(argv[4], errno));
    FdReader src(fd);
    if (auto err = disk.value->Upload(src, argv[5]); !err.ok()) return Fail("upload", err);
    close(fd);
  } else if (mode == "download" && argc == 6) {
    int fd = open(argv[5], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Fail("open local", platform::Error::FromErrno(argv[5], errno));
    FdWriter dst(fd);
    if (auto err = disk.value->Download(dst, argv[4]); !err.ok()) return Fail("download", err);
    close(fd);
  } else if (mode == "readdir" && argc == 5) {
    auto dir = disk.value->Fs()->Open(argv[4]);
    if (!dir.ok()) return Fail("open dir", dir.err);
    auto entries = dir.value->Readdir(-1);
    if (!entries.ok()) return Fail("readdir", entries.err);
    std::fprintf(stderr, "%zu entries\n", entries.value.size());
    (void)dir.value->Close();
  } else if (mode == "stat" && argc == 5) {
    auto view = disk.value->Fs();
    uint64_t before = rclone_fs::engine::RequestCount();
    auto info = view->Stat(argv[4]);
    if (!info.ok()) return Fail("stat", info.err);
    std::fprintf(stderr, "engine requests for one Stat: %llu\n",
                 static_cast<unsigned long long>(rclone_fs::engine::RequestCount() - before));
  } else {
    return 2;
  }
  std::fprintf(stderr, "%s: %.1f ms\n", mode.c_str(), Ms(start));
  return 0;
}
