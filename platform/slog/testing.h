// Test support: a handler that keeps every record, and a scope that makes it the default.
#pragma once

#include <mutex>
#include <vector>

#include "platform/slog/slog.h"

namespace platform::slog::testing {

class RecordingHandler final : public Handler {
 public:
  bool Enabled(Level) const override { return true; }
  void Handle(const Record& record) override {
    std::lock_guard<std::mutex> lock(mu_);
    records_.push_back(record);
  }
  std::vector<Record> records() const {
    std::lock_guard<std::mutex> lock(mu_);
    return records_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Record> records_;
};

// Makes a recording handler the default logger's for its life, then restores the previous one.
class ScopedCapture {
 public:
  ScopedCapture() : previous_(Default()) { SetDefault(Logger(handler_)); }
  ~ScopedCapture() { SetDefault(previous_); }
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

  std::vector<Record> records() const { return handler_->records(); }

 private:
  std::shared_ptr<RecordingHandler> handler_ = std::make_shared<RecordingHandler>();
  Logger previous_;
};

}  // namespace platform::slog::testing
