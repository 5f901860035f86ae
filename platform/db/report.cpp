// The statement report on standard output: failed statements and slow ones.
#include <fmt/core.h>

#include <atomic>
#include <cstdio>

#include "platform/db/connection.h"

namespace platform::db {
namespace {

std::atomic<int64_t> slow_threshold_ns{200'000'000};

double Millis(std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1e6; }

}  // namespace

std::chrono::nanoseconds SetSlowThreshold(std::chrono::nanoseconds threshold) {
  return std::chrono::nanoseconds(slow_threshold_ns.exchange(threshold.count()));
}

namespace detail {

void Report(std::string_view sql, const Error& err, std::chrono::nanoseconds elapsed,
            int64_t rows) {
  const std::chrono::nanoseconds threshold(slow_threshold_ns.load());
  std::string headline;
  if (err) {
    headline = err.text();
  } else if (elapsed > threshold) {
    headline = fmt::format("SLOW SQL >= {}ms", Millis(threshold));
  } else {
    return;
  }
  // The SQL text carries "?" placeholders only: the values (passwords, keys) stay out.
  const std::string text =
      fmt::format("\n{}\n[{:.3f}ms] [rows:{}] {}\n", headline, Millis(elapsed), rows, sql);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace detail
}  // namespace platform::db
