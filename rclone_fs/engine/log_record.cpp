/*
 * Tests the start of each line for a log time and keeps the last match, so unstamped lines after
 * it stay with their record.
 */
#include "rclone_fs/engine/log_record.h"

namespace rclone_fs::engine {

std::string LastLogRecord(std::string_view out) {
  constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
  const auto stamped = [&](size_t at) {
    if (out.size() - at < kShape.size()) return false;
    for (size_t i = 0; i < kShape.size(); ++i) {
      const char c = out[at + i];
      if (kShape[i] == 'd' ? c < '0' || c > '9' : c != kShape[i]) return false;
    }
    return true;
  };
  // Stays 0 when no line matches, which makes the record the whole output.
  size_t last = 0;
  for (size_t at = 0; at != std::string_view::npos;) {
    if (stamped(at)) last = at;
    const size_t nl = out.find('\n', at);
    at = nl == std::string_view::npos ? nl : nl + 1;
  }
  std::string_view record = out.substr(last);
  while (!record.empty() && record.back() == '\n') record.remove_suffix(1);
  return std::string(record);
}

}  // namespace rclone_fs::engine
