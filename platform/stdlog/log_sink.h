// For tests: takes over the standard log's output for its lifetime and keeps what is written.
#pragma once

#include <mutex>
#include <string>

#include "platform/stdlog/stdlog.h"

namespace platform::stdlog {

class LogSink {
 public:
  LogSink() {
    previous_ = SetOutput([this](std::string_view line) {
      std::lock_guard lock(mu_);
      text_.append(line);
    });
  }
  ~LogSink() { SetOutput(previous_); }
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  std::string text() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    text_.clear();
  }

 private:
  Output previous_;
  mutable std::mutex mu_;
  std::string text_;
};

}  // namespace platform::stdlog
