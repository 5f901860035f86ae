/*
 * Turns a reply into error text and normalizes header names; StatusNotOk embeds the result of
 * Format, and CanonicalHeaderKey relies on IsHeaderName.
 */
#include "baidupan/utils/httpclient/response.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/http/head.h"

namespace baidupan::httpclient {

bool IsHeaderName(std::string_view name) { return platform::http::IsToken(name); }

std::string CanonicalHeaderKey(std::string_view name) {
  if (!IsHeaderName(name)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    // Only the byte right after "-" is raised, so a digit there uses up the turn: "x-a-1b" gives
    // "X-A-1b".
    upper = c == '-';
  }
  return out;
}

std::string Format(const HttpResponse& response) {
  std::string out = fmt::format("{{StatusCode:{} Header:map[", response.StatusCode);
  bool first = true;
  for (const auto& [name, values] : response.Header) {
    if (!first) out += ' ';
    first = false;
    out += fmt::format("{}:[{}]", name, fmt::join(values, " "));
  }
  out += "] Body:[";
  // Capping the loop keeps a huge body from becoming an equally huge error text.
  const size_t shown = std::min(response.Body.size(), kMaxFormattedBody);
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ' ';
    // Without the cast to unsigned char, bytes from 0x80 up could print as negative numbers where
    // char is signed.
    out += std::to_string(static_cast<unsigned char>(response.Body[i]));
  }
  if (shown < response.Body.size()) out += fmt::format(" ...({} bytes)", response.Body.size());
  out += "]}";
  return out;
}

platform::Error StatusNotOk(std::string_view op, std::string_view label,
                            const HttpResponse& response) {
  return platform::Error::New(
      fmt::format("{} HttpStatusCode is not equal to 200, {}[{}]", op, label, Format(response)));
}

}  // namespace baidupan::httpclient
