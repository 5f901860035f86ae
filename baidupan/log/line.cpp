#include "baidupan/log/line.h"

#include <fmt/format.h>

#include <ctime>

namespace baidupan::log {
namespace {

bool Plain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.' || c == '/' || c == '@' || c == '^' || c == '_';
}

// Length of the valid UTF-8 sequence starting at s[i] (2..4 bytes), or 0 when it is not one.
size_t Utf8SequenceLength(std::string_view s, size_t i, uint32_t* rune) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char lead = b(0);
  size_t n = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (lead >= 0xF5) n = 0;
  if (n == 0 || i + n > s.size()) return 0;
  uint32_t r = lead & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b(k) & 0x3F);
  }
  const bool overlong = (n == 3 && r < 0x800) || (n == 4 && r < 0x10000);
  if (overlong || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  *rune = r;
  return n;
}

void AppendEscapedAscii(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
  }
  if (c < 0x20 || c == 0x7F) {
    out += fmt::format("\\x{:02x}", c);
  } else {
    out += static_cast<char>(c);
  }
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
  for (unsigned char c : value) plain = plain && Plain(c);
  if (plain) return std::string(value);

  std::string out = "\"";
  for (size_t i = 0; i < value.size();) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c < 0x80) {
      AppendEscapedAscii(out, c);
      ++i;
      continue;
    }
    uint32_t rune = 0;
    const size_t n = Utf8SequenceLength(value, i, &rune);
    if (n == 0) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
    } else if ((rune >= 0x80 && rune <= 0x9F) || rune == 0x2028 || rune == 0x2029) {
      out += fmt::format("\\u{:04x}", rune);  // invisible controls and line separators
      i += n;
    } else {
      out.append(value.substr(i, n));
      i += n;
    }
  }
  out += '"';
  return out;
}

std::string LocalRfc3339(std::chrono::system_clock::time_point when) {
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
  return out + fmt::format("{}{:02d}:{:02d}", sign, offset / 3600, (offset / 60) % 60);
}

std::string FormatLine(Level level, std::string_view msg,
                       std::chrono::system_clock::time_point when) {
  return fmt::format("time={} level={} msg={}", QuoteValue(LocalRfc3339(when)),
                     QuoteValue(LevelName(level)), QuoteValue(msg));
}

}  // namespace baidupan::log
