/*
 * Checks and splits single lines of a message head; only ContentLength remembers something from
 * one call to the next. Request lines and fields go through the same token test, and a line that
 * fails a check yields nothing rather than a partial result. The views returned point into the
 * caller's line, so that text must outlive them.
 */
#include "platform/http/head.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"

namespace platform::http {
namespace {

// strchr() also finds the closing NUL of its list, so a NUL byte has to be ruled out first.
bool IsTokenChar(unsigned char c) {
  // Spelled out rather than isalnum: the locale must not widen a token.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return IsTokenChar(static_cast<unsigned char>(c));
  });
}

bool IsOriginForm(std::string_view target) {
  return !target.empty() && target.front() == '/' && !platform::HasBlankOrAsciiControl(target);
}

std::optional<Field> ReadField(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return std::nullopt;
  const std::string_view value = platform::Trim(line.substr(colon + 1), " \t");
  if (std::any_of(value.begin(), value.end(),
                  [](char c) { return c != '\t' && IsControl(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  return Field{line.substr(0, colon), value};
}

std::optional<RequestLine> ReadRequestLine(std::string_view line) {
  const size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return std::nullopt;
  const size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return std::nullopt;
  RequestLine r;
  r.method = line.substr(0, sp1);
  r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // Any further blank lands in the version: for "GET /a b HTTP/1.1" it is "b HTTP/1.1", 10
  // characters instead of 8.
  const std::string_view version = line.substr(sp2 + 1);
  if (!IsToken(r.method) || !IsOriginForm(r.target) || version.size() != 8 ||
      version.substr(0, 7) != "HTTP/1." || !IsDigit(version[7])) {
    return std::nullopt;
  }
  r.minor_version = version[7] - '0';
  return r;
}

ContentLength::Verdict ContentLength::Add(std::string_view value) {
  // 18 digits are at most 10^18 - 1, which fits uint64_t, so the sum below cannot overflow;
  // leading zeros count as digits.
  if (value.empty() || value.size() > 18 || !std::all_of(value.begin(), value.end(), IsDigit)) {
    return Verdict::kMalformed;
  }
  uint64_t v = 0;
  for (char c : value) v = v * 10 + static_cast<uint64_t>(c - '0');
  // Numbers are compared, not texts: "07" agrees with "7". A conflict leaves the earlier value in
  // place.
  if (value_ && *value_ != v) return Verdict::kConflicting;
  value_ = v;
  return Verdict::kOk;
}

}  // namespace platform::http
