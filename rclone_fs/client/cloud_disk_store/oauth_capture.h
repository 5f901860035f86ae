// A capture of the process's standard log: while it lives, every line written through the log
// lands in its buffer (and in those of other captures alive at the same time) and nowhere else.
// When the last capture ends, the log writes to the output it had before the first began.
//
// A capture is a pipe whose writing end receives the log's lines and a copier thread that moves
// them into the buffer. The buffer has its own lock: the copier appends while the owner reads.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/error.h"

namespace rclone_fs::client::cloud_disk_store {

class LogCapture {
 public:
  static platform::Result<std::unique_ptr<LogCapture>> Start();
  // Gives the log back (when no other capture remains), closes the writing end, and waits for
  // the copier, which ends once it has read everything.
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // What has not been read yet.
  std::string Unread() const;
  // Reads the next line from the unread position and takes it out: up to "\n" (without it, a
  // "\r" before it dropped), or the rest when no "\n" follows. Nothing when all was read.
  std::optional<std::string> TakeLine();

 private:
  LogCapture() = default;
  void Copy();

  int read_fd_ = -1;
  int write_fd_ = -1;
  std::thread copier_;
  mutable std::mutex mu_;
  std::string buffer_;
  size_t read_ = 0;
};

}  // namespace rclone_fs::client::cloud_disk_store
