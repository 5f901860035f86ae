#include "rclone_fs/client/cloud_disk_store/oauth_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/stdlog/stdlog.h"

namespace rclone_fs::client::cloud_disk_store {
namespace {

// The captures alive now, by the writing ends of their pipes, and the log's output before the
// first of them began.
struct Taps {
  std::mutex mu;
  std::vector<int> fds;
  platform::stdlog::Output previous;
};

Taps& T() {
  static Taps* taps = new Taps;  // the log may be written to until the process ends
  return *taps;
}

void FanOut(std::string_view line) {
  Taps& t = T();
  std::lock_guard lock(t.mu);
  if (t.fds.empty()) {
    // A line that started just as the last capture ended.
    if (t.previous) t.previous(line);
    return;
  }
  for (int fd : t.fds) {
    platform::IgnoreError(platform::WriteAll(fd, line, "log capture"),
                          "a capture that is gone has no reader left");
  }
}

void Join(int fd) {
  Taps& t = T();
  std::lock_guard lock(t.mu);
  if (t.fds.empty()) t.previous = platform::stdlog::SetOutput(FanOut);
  t.fds.push_back(fd);
}

void Leave(int fd) {
  Taps& t = T();
  std::lock_guard lock(t.mu);
  t.fds.erase(std::remove(t.fds.begin(), t.fds.end(), fd), t.fds.end());
  if (t.fds.empty()) platform::stdlog::SetOutput(t.previous);
}

}  // namespace

platform::Result<std::unique_ptr<LogCapture>> LogCapture::Start() {
  int fds[2];
  // Close-on-exec: an engine child started meanwhile must not hold the writing end open.
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return platform::Error::FromErrno("cannot capture the log", errno);
  std::unique_ptr<LogCapture> capture(new LogCapture);
  capture->read_fd_ = fds[0];
  capture->write_fd_ = fds[1];
  capture->copier_ = std::thread([c = capture.get()] { c->Copy(); });
  Join(capture->write_fd_);
  return capture;
}

LogCapture::~LogCapture() {
  Leave(write_fd_);
  ::close(write_fd_);
  copier_.join();
  ::close(read_fd_);
}

void LogCapture::Copy() {
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(read_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::lock_guard lock(mu_);
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

std::string LogCapture::Unread() const {
  std::lock_guard lock(mu_);
  return buffer_.substr(read_);
}

std::optional<std::string> LogCapture::TakeLine() {
  std::lock_guard lock(mu_);
  if (read_ >= buffer_.size()) return std::nullopt;
  size_t end = buffer_.find('\n', read_);
  std::string line;
  if (end == std::string::npos) {
    line = buffer_.substr(read_);
    read_ = buffer_.size();
  } else {
    line = buffer_.substr(read_, end - read_);
    read_ = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  return line;
}

}  // namespace rclone_fs::client::cloud_disk_store
