// An instant with a UTC offset, as the records store it. The zero time is 0001-01-01 00:00:00 UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Time {
  int64_t seconds = kZeroSeconds;  // since 1970-01-01 00:00:00 UTC
  int32_t nanos = 0;               // 0..999,999,999
  int32_t offset = 0;              // seconds east of UTC

  static constexpr int64_t kZeroSeconds = -62135596800;  // 0001-01-01 00:00:00 UTC

  bool IsZero() const { return seconds == kZeroSeconds && nanos == 0; }
  static Time Now();  // UTC
  friend bool operator==(const Time&, const Time&) = default;
};

// "2023-05-16 12:36:15+08:00"; fraction digits only when not zero, trailing zeros dropped.
std::string FormatSqlite(const Time& t);
// Reads FormatSqlite's form back (also "T" in place of the blank and "Z" for +00:00).
std::optional<Time> ParseSqlite(std::string_view text);
// RFC 3339 with up to nine fraction digits: "0001-01-01T00:00:00Z", "2023-05-16T12:36:15+08:00".
std::string FormatRfc3339(const Time& t);
// The version-2 form "YYYY-MM-DD HH:MM:SS", exactly (two-digit fields, hour 0..23), read as UTC.
std::optional<Time> ParseV2Time(std::string_view text);

}  // namespace platform
