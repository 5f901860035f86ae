/*
 * Converts between instants and their text forms. A Time holds UTC seconds, nanoseconds and the
 * offset it is shown in: formatting adds the offset to get the wall clock, and parsing subtracts
 * it again. Both directions go through day counts from 1970-01-01, worked out here without the C
 * library's time zone functions.
 */
#include "platform/time.h"

#include <fmt/core.h>

#include <chrono>
#include <cstdlib>

namespace platform {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that a leap day is the last day of its year; January and
  // February belong to the year before.
  y -= m <= 2;
  // Rounds down for negative years too, which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March: 0 for 1 March, 31 for 1 April, 306 for 1 January.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 days make 400 years. For 1970-01-01, era is 4 and doe 135080: 584388 + 135080 - 719468
  // = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
};

Civil CivilFromSeconds(int64_t seconds) {
  int64_t days = seconds / kSecondsPerDay;
  int64_t rest = seconds % kSecondsPerDay;
  // Division rounds towards zero, so times before 1970 need a step back: second -1 becomes day -1
  // with 86399 left, which is 23:59:59.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing. The last term keeps day 146096, the final one of the
  // era, in year 399 instead of 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  Civil c{};
  c.day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March as 0, so 10 and 11 are January and February, for which the next line adds
  // the year back.
  c.month = mp < 10 ? mp + 3 : mp - 9;
  c.year = static_cast<int64_t>(yoe) + era * 400 + (c.month <= 2);
  c.hour = static_cast<unsigned>(rest / 3600);
  c.minute = static_cast<unsigned>(rest / 60 % 60);
  c.second = static_cast<unsigned>(rest % 60);
  return c;
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, as it indexes the table.
unsigned DaysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `width` decimal digits at `pos`.
bool Digits(std::string_view s, size_t pos, size_t width, unsigned& out) {
  if (pos + width > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

std::string Fraction(int32_t nanos) {
  if (nanos == 0) return {};
  // Padding to nine digits keeps leading zeros: 5000000 gives ".005". Zero has returned above, so
  // the loop below stops at some other digit.
  std::string digits = fmt::format(".{:09d}", nanos);
  while (digits.back() == '0') digits.pop_back();
  return digits;
}

// The sign is taken before the division, so -1800 gives "-00:30" although its hours are 0.
std::string Offset(int32_t offset, bool z_for_utc) {
  if (offset == 0 && z_for_utc) return "Z";
  const char sign = offset < 0 ? '-' : '+';
  const int32_t abs = std::abs(offset);
  return fmt::format("{}{:02d}:{:02d}", sign, abs / 3600, abs / 60 % 60);
}

std::string Format(const Time& t, char separator, bool z_for_utc) {
  const Civil c = CivilFromSeconds(t.seconds + t.offset);
  return fmt::format("{:04d}-{:02d}-{:02d}{}{:02d}:{:02d}:{:02d}{}{}", c.year, c.month, c.day,
                     separator, c.hour, c.minute, c.second, Fraction(t.nanos),
                     Offset(t.offset, z_for_utc));
}

// "YYYY-MM-DD?HH:MM:SS" at the start of `s`, as the local wall clock of the instant.
std::optional<int64_t> ParseDateTime(std::string_view s, bool blank_only) {
  unsigned year, month, day, hour, minute, second;
  if (s.size() < 19 || !Digits(s, 0, 4, year) || s[4] != '-' || !Digits(s, 5, 2, month) ||
      s[7] != '-' || !Digits(s, 8, 2, day) || !(s[10] == ' ' || (!blank_only && s[10] == 'T')) ||
      !Digits(s, 11, 2, hour) || s[13] != ':' || !Digits(s, 14, 2, minute) || s[16] != ':' ||
      !Digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  // The month is checked before DaysInMonth uses it. A leap second, written as 60, is refused.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  return DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

}  // namespace

Time Time::Now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  Time t;
  t.seconds = ns / 1'000'000'000;
  t.nanos = static_cast<int32_t>(ns % 1'000'000'000);
  return t;
}

// Writes UTC as "+00:00", where FormatRfc3339 writes "Z".
std::string FormatSqlite(const Time& t) { return Format(t, ' ', false); }

std::string FormatRfc3339(const Time& t) { return Format(t, 'T', true); }

// Takes a blank or 'T' between date and time, then an optional fraction and an optional zone.
// Whatever follows the fraction must be a zone, so other trailing text is refused.
std::optional<Time> ParseSqlite(std::string_view text) {
  auto wall = ParseDateTime(text, false);
  if (!wall) return std::nullopt;
  Time t;
  size_t pos = 19;
  if (pos < text.size() && text[pos] == '.') {
    size_t digits = 0;
    int64_t nanos = 0;
    for (++pos; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits) {
      // Digits after the ninth are read but dropped, so the fraction is cut and not rounded.
      if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
    }
    if (digits == 0) return std::nullopt;
    // Fills up to nine digits: ".12" gives 12, then seven times ten makes 120000000.
    for (size_t i = digits; i < 9; ++i) nanos *= 10;
    t.nanos = static_cast<int32_t>(nanos);
  }
  std::string_view zone = text.substr(pos);
  if (zone == "Z" || zone.empty()) {
    t.offset = 0;
  } else {
    unsigned hours, minutes;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !Digits(zone, 1, 2, hours) ||
        zone[3] != ':' || !Digits(zone, 4, 2, minutes)) {
      return std::nullopt;
    }
    // Cast to signed before the sign is applied: "-01:30" gives -5400.
    t.offset = static_cast<int32_t>(hours * 3600 + minutes * 60) * (zone[0] == '-' ? -1 : 1);
  }
  // 00:15 at +01:00 is 23:15 UTC on the day before.
  t.seconds = *wall - t.offset;
  return t;
}

// Stricter than ParseSqlite: exactly 19 characters with a blank in the middle, so neither fraction
// nor zone. The clock reading is stored without any shift.
std::optional<Time> ParseV2Time(std::string_view text) {
  if (text.size() != 19) return std::nullopt;
  auto wall = ParseDateTime(text, true);
  if (!wall) return std::nullopt;
  Time t;
  t.seconds = *wall;
  return t;
}

}  // namespace platform
