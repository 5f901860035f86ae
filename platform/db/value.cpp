// Readings of bound/read values into field kinds, following SQLite's own conversions.
#include <fmt/core.h>

#include <cctype>
#include <charconv>
#include <limits>

#include "platform/db/db.h"

namespace platform::db {
namespace {

std::string_view SkipBlanks(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// The leading integer of a text, saturating as SQLite does; 0 when there is none.
int64_t LeadingInteger(std::string_view s) {
  // Blanks and one sign may come before the digits, and whatever follows them is ignored: "
  // -12abc" gives -12.
  s = SkipBlanks(s);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  bool overflow = false;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, and arranged so that the test itself cannot wrap around.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      overflow = true;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  constexpr uint64_t kMaxPositive = std::numeric_limits<int64_t>::max();
  if (negative) {
    if (overflow || magnitude > kMaxPositive + 1) return std::numeric_limits<int64_t>::min();
    // The magnitude 2^63 has no positive int64_t counterpart to negate, so the minimum is returned
    // directly.
    return magnitude == kMaxPositive + 1 ? std::numeric_limits<int64_t>::min()
                                         : -static_cast<int64_t>(magnitude);
  }
  if (overflow || magnitude > kMaxPositive) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(magnitude);
}

// std::from_chars accepts neither leading blanks nor a plus sign, so both are removed first. It
// reads the longest numeric start whatever the locale: "+2.5kg" gives 2.5, "kg" gives 0.
double LeadingReal(std::string_view s) {
  s = SkipBlanks(s);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  double out = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  (void)ptr;
  return ec == std::errc() ? out : 0;
}

// Casting a double outside the int64_t range is undefined, so both ends are clamped first. The
// upper literal rounds to 2^63, the first value that no longer fits, hence >=.
int64_t Truncate(double d) {
  if (d != d) return 0;  // NaN
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

}  // namespace

// Reals lose their fraction toward zero, so -2.9 reads as -2. A value that is neither number nor
// text reads as 0.
int64_t AsInt64(const Value& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return Truncate(*d);
  if (const auto* s = std::get_if<std::string>(&v)) return LeadingInteger(*s);
  return 0;
}

// Integers beyond 2^53 may be rounded, as a double cannot hold them all.
double AsDouble(const Value& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* s = std::get_if<std::string>(&v)) return LeadingReal(*s);
  return 0;
}

// A real is written with the shortest digits that read back as the same double.
std::string AsText(const Value& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return fmt::format("{}", *d);
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return {};
}

// Only text is parsed: a number, or text that ParseSqlite rejects, gives the default Time, so
// callers cannot tell a failed reading from that value.
Time AsTime(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) {
    if (auto t = ParseSqlite(*s)) return *t;
  }
  return Time{};
}

}  // namespace platform::db
