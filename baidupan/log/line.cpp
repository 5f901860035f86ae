/*
 * Turns a level, a message and a time into one line of text. Each of the three values passes
 * through the same quoting, so a blank, a quote or a line feed in a message cannot break the
 * key=value form or split the line.
 */
#include "baidupan/log/line.h"

#include <fmt/format.h>

#include <ctime>

#include "platform/quote.h"

namespace baidupan::log {
namespace {

bool Plain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.' || c == '/' || c == '@' || c == '^' || c == '_';
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kTrace:
      return "trace";
    case Level::kDebug:
      return "debug";
    case Level::kInfo:
      return "info";
    case Level::kWarn:
      return "warning";
    case Level::kError:
      return "error";
  }
  return "unknown";
}

std::string QuoteValue(std::string_view value) {
  bool plain = true;
  // An empty value has no character to fail the test, so it stays plain and is written as nothing.
  for (unsigned char c : value) plain = plain && Plain(c);
  return plain ? std::string(value) : platform::Quote(value);
}

std::string LocalRfc3339(std::chrono::system_clock::time_point when) {
  // Rounding down keeps times before 1970 right: -0.5 s gives -1, where a plain cast would give 0.
  const auto secs = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm local{};
  ::localtime_r(&t, &local);
  char buf[40];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  std::string out(buf, n);
  long offset = local.tm_gmtoff;
  if (offset == 0) return out + "Z";
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  // An offset of 19800 s gives +05:30, since 19800 / 3600 is 5 and 330 minutes modulo 60 is 30.
  return out + fmt::format("{}{:02d}:{:02d}", sign, offset / 3600, (offset / 60) % 60);
}

std::string FormatLine(Level level, std::string_view msg,
                       std::chrono::system_clock::time_point when) {
  return fmt::format("time={} level={} msg={}", QuoteValue(LocalRfc3339(when)),
                     QuoteValue(LevelName(level)), QuoteValue(msg));
}

}  // namespace baidupan::log
