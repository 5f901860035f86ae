/*
 * Decodes percent escapes and urlencoded pairs. The two public unescapers differ only in the flag
 * for "+", and DecodeForm splits first and unescapes each side afterwards, so an escaped "&" or
 * "=" never separates anything.
 */
#include "platform/http/form.h"

namespace platform::http {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Unescape(std::string_view text, bool plus_is_blank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text: "%41" has i + 2 = 2 < 3, while "%4" fails the test and
    // keeps its "%".
    const int hi = c == '%' && i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
    const int lo = hi >= 0 ? HexValue(text[i + 2]) : -1;
    if (lo >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, the slash.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += plus_is_blank && c == '+' ? ' ' : c;
    }
  }
  return out;
}

}  // namespace

std::string PathUnescape(std::string_view text) { return Unescape(text, false); }

std::string QueryUnescape(std::string_view text) { return Unescape(text, true); }

std::vector<std::pair<std::string, std::string>> DecodeForm(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!text.empty()) {
    const size_t amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    text.remove_prefix(amp == std::string_view::npos ? text.size() : amp + 1);
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    pairs.emplace_back(
        QueryUnescape(piece.substr(0, eq)),
        eq == std::string_view::npos ? std::string() : QueryUnescape(piece.substr(eq + 1)));
  }
  return pairs;
}

}  // namespace platform::http
