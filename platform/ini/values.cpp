// Typed reads of values: %(name)s expansion and whole numbers.
#include <string.h>  // memmem: linear-time search, so a long reference cannot make it quadratic

#include <limits>

#include "platform/ini/ini.h"

namespace platform::ini {
namespace {

// Stops reference cycles that never come back to the key being read: with a = %(b)s, b = %(c)s and
// c = %(b)s, reading a swaps b and c back and forth until the rounds run out.
constexpr int kMaxExpansionRounds = 99;
// Rounds alone do not bound the size: a value that names another key twice doubles the text, and a
// few dozen such levels would exhaust memory.
constexpr size_t kMaxExpandedSize = size_t{1} << 20;

// The first "%(name)s" (name: one or more characters other than ")"), or an empty view.
std::string_view FirstReference(std::string_view text) {
  size_t close = 0;  // first ")" at or after the candidate's name; only moves forward
  for (size_t at = text.find("%("); at != std::string_view::npos; at = text.find("%(", at + 1)) {
    if (close < at + 2) close = text.find(')', at + 2);
    if (close == std::string_view::npos) return {};
    // The first test refuses an empty name: in "%()s" the ")" sits right at `at` + 2. In "%(a)s"
    // `close` is 3 and text[4] is 's', so five characters are returned.
    if (close > at + 2 && close + 1 < text.size() && text[close + 1] == 's') {
      return text.substr(at, close + 2 - at);
    }
  }
  return {};
}

// Every occurrence of `from` replaced by `to`; false (text unchanged) when the result would be
// longer than `limit`.
bool ReplaceAll(std::string& text, std::string_view from, std::string_view to, size_t limit) {
  std::vector<size_t> hits;
  // `from` must not be empty, or a hit would not advance `at` and the loop would never end. Hits
  // are collected before anything is built, so the final size is known first and inserted text is
  // not searched again.
  for (size_t at = 0; at + from.size() <= text.size();) {
    const void* hit = memmem(text.data() + at, text.size() - at, from.data(), from.size());
    if (hit == nullptr) break;
    size_t pos = static_cast<const char*>(hit) - text.data();
    hits.push_back(pos);
    at = pos + from.size();
  }
  size_t size = text.size() - hits.size() * from.size();
  // Dividing avoids an overflowing product. With limit 10, size 4 and a `to` of 3 characters, (10
  // - 4) / 3 allows two hits; a third would make 13. The inner min keeps the subtraction from
  // wrapping when `size` is already past the limit.
  if (to.size() > 0 && hits.size() > (limit - std::min(limit, size)) / to.size()) return false;
  std::string out;
  out.reserve(size + hits.size() * to.size());
  size_t done = 0;
  for (size_t pos : hits) {
    out.append(text, done, pos - done).append(to);
    done = pos + from.size();
  }
  out.append(text, done);
  text = std::move(out);
  return true;
}

// An underscore must follow a digit or a base prefix and come before a digit: "1_000" and "0x_1f"
// pass, "_1", "1__0" and "1_" fail. Other bad characters are left to ParseMagnitude.
bool UnderscoresOk(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  size_t i = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'b' || p == 'o' || p == 'x') {
      i = 2, saw = '0', hex = p == 'x';
    }
  }
  for (; i < s.size(); ++i) {
    char c = s[i], l = static_cast<char>(c | 0x20);
    if ((c >= '0' && c <= '9') || (hex && l >= 'a' && l <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

// Reads digits without a sign. A bare leading zero means octal, so "010" is 8 and "08" fails;
// "0x1f" is 31. A lone "0x" is too short for a prefix, is taken as octal and fails at the 'x'.
std::optional<uint64_t> ParseMagnitude(std::string_view s, bool* underscores) {
  if (s.empty()) return std::nullopt;
  unsigned base = 10;
  if (s[0] == '0') {
    char p = s.size() >= 3 ? static_cast<char>(s[1] | 0x20) : 0;
    base = p == 'b' ? 2 : p == 'o' ? 8 : p == 'x' ? 16 : 8;
    s.remove_prefix(base == 8 && p != 'o' ? 1 : 2);
  }
  uint64_t n = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (char c : s) {
    unsigned d;
    char l = static_cast<char>(c | 0x20);
    // Skipped wherever it stands, so even "_" alone would give 0 here; the caller has to check the
    // placement when the flag is set.
    if (c == '_') {
      *underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (l >= 'a' && l <= 'z') {
      d = l - 'a' + 10;
    } else {
      return std::nullopt;
    }
    // Tests for overflow before multiplying: n * base + d fits exactly when n is at most (kMax -
    // d) / base.
    if (d >= base || n > (kMax - d) / base) return std::nullopt;
    n = n * base + d;
  }
  return n;
}

}  // namespace

std::string File::String(std::string_view section_name, std::string_view key) const {
  const Section* section = GetSection(section_name);
  if (section == nullptr) return {};
  std::optional<std::string> value = section->Value(key);
  if (!value) return {};
  std::string text = std::move(*value);
  // A stored value already longer than the cap is still returned; expansion just may not make it
  // longer than it was.
  const size_t limit = std::max(kMaxExpandedSize, text.size());
  const Section& fallback = sections_.front();  // "DEFAULT"
  for (int round = 0; round < kMaxExpansionRounds; ++round) {
    std::string_view ref = FirstReference(text);
    if (ref.empty()) break;
    std::string_view name = ref.substr(2, ref.size() - 4);
    // A key that names itself means the value of "DEFAULT", not a loop.
    std::optional<std::string> with =
        name != key ? section->Value(name) : std::optional<std::string>();
    if (!with) with = fallback.Value(name);
    // An unknown name ends the expansion altogether, so this reference and whatever follows it
    // stay in the result as written.
    if (!with) break;
    std::string from(ref);  // `ref` points into `text`, which ReplaceAll rewrites
    if (!ReplaceAll(text, from, *with, limit)) break;
  }
  return text;
}

// A missing key, a text that is no number and a number out of range give 0 too; use ParseInt to
// tell them apart from a real 0.
int64_t File::Int(std::string_view section, std::string_view key) const {
  return ParseInt(String(section, key)).value_or(0);
}

std::optional<int64_t> ParseInt(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  bool underscores = false;
  std::optional<uint64_t> n = ParseMagnitude(s, &underscores);
  if (!n || (underscores && !UnderscoresOk(text))) return std::nullopt;
  constexpr uint64_t kMaxPositive = std::numeric_limits<int64_t>::max();
  if (!negative) {
    if (*n > kMaxPositive) return std::nullopt;
    return static_cast<int64_t>(*n);
  }
  if (*n > kMaxPositive + 1) return std::nullopt;
  // Negating while still unsigned lets a magnitude of 2^63 become the smallest int64_t; negating
  // it as a signed number would overflow.
  return static_cast<int64_t>(0 - *n);
}

}  // namespace platform::ini
