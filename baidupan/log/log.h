// The Baidu client's levelled text logger: threshold debug, one key=value line per entry
// (see line.h) in a file of <LogDir> that changes every local day ("baiduPan-log.YYYYMMDD0000"),
// with the link <LogDir>/baiduPan-log to the current file and the files older than 30 days
// removed whenever a file is opened.
//
// Start-up: every tool calls baidupan::conf::Init() and then Init() below, once, before it
// starts a thread of its own; `Logger` is not changed afterwards.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "baidupan/log/line.h"

namespace spdlog::sinks {
class sink;
}

namespace baidupan::log {

// Safe to use from several threads: lines are written whole, one at a time. Writing never fails
// the caller: a line that cannot be written is dropped with "Failed to write to log, <why>" on
// standard error. The file is opened when the first line is written, and opening is tried again
// with the next line after a failure (for instance once the folder can be made).
class TextLogger {
 public:
  explicit TextLogger(std::string dir);
  ~TextLogger();
  TextLogger(const TextLogger&) = delete;
  TextLogger& operator=(const TextLogger&) = delete;

  void Trace(std::string_view msg);  // below the threshold: never written
  void Debug(std::string_view msg);
  void Info(std::string_view msg);
  void Warn(std::string_view msg);
  void Error(std::string_view msg);

  // Writes an entry stamped `when`; the stamp also chooses the period's file.
  void Write(Level level, std::string_view msg, std::chrono::system_clock::time_point when);

 private:
  std::mutex mu_;
  const std::string dir_;
  std::shared_ptr<spdlog::sinks::sink> sink_;  // guarded by mu_; null until opened
};

// The process's logger of the Baidu client; null until Init() has run.
extern std::shared_ptr<TextLogger> Logger;

// A logger writing into baidupan::conf::LogDir.
std::shared_ptr<TextLogger> NewLogger();
// A logger writing into `dir`.
std::shared_ptr<TextLogger> NewLogger(std::string dir);

// Logger = NewLogger(). Never fails: nothing is opened until a line is written.
void Init();

}  // namespace baidupan::log
