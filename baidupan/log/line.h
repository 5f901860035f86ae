// The text form of one log entry: space-separated key=value pairs "time", "level", "msg".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace baidupan::log {

enum class Level { kTrace, kDebug, kInfo, kWarn, kError };

// "trace", "debug", "info", "warning", "error".
std::string_view LevelName(Level level);

// The value as written in a line: unchanged when it holds only letters, digits and
// "+-./@^_" (the empty value included), else in double quotes with backslash escapes
// (\" \\ \n \t ..., \xNN for control and invalid UTF-8 bytes).
std::string QuoteValue(std::string_view value);

// Local time in RFC 3339 form with its offset, whole seconds ("Z" for a zero offset).
std::string LocalRfc3339(std::chrono::system_clock::time_point when);

// One line without its line feed: time=... level=... msg=...
std::string FormatLine(Level level, std::string_view msg,
                       std::chrono::system_clock::time_point when);

}  // namespace baidupan::log
