/*
 * Renders text for messages in a form that shows bytes which would not print. Quote walks the
 * text: DecodeRune takes one UTF-8 sequence off the front, AppendRune copies or escapes it, and a
 * byte that does not decode is escaped by itself. QuoteIfUnprintable makes the same walk first and
 * calls Quote only when something needs escaping.
 */
#include "platform/quote.h"

#include <unicode/uchar.h>

#include <cstdint>

namespace platform {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Strict UTF-8 decoding: overlong forms, surrogates and values past U+10FFFF are invalid.
// Returns the length of the sequence at `s`, 0 when it is not a valid one.
size_t DecodeRune(std::string_view s, char32_t* rune) {
  // The cast matters where char is signed: a byte such as 0xE4 would otherwise compare as
  // negative.
  auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  auto cont = [&](size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  // `s` must not be empty; both callers loop only while text is left.
  uint8_t b0 = byte(0);
  if (b0 < 0x80) {
    *rune = b0;
    return 1;
  }
  size_t len;
  char32_t r, min;
  // 0xC0 and 0xC1 could only start overlong forms, so they fall through to invalid, as do stray
  // continuation bytes and 0xF5 upwards.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  for (size_t i = 1; i < len; ++i) {
    if (!cont(i)) return 0;
    // Each continuation byte adds six bits: e2 80 8b goes 0x2, 0x80, 0x200B.
    r = (r << 6) | (byte(i) & 0x3F);
  }
  // `min` catches the overlong forms that the lead byte alone does not show, such as e0 80 80.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  *rune = r;
  return len;
}

// Printable: letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  switch (u_charType(static_cast<UChar32>(r))) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_UNASSIGNED:
      return false;
    default:
      return true;
  }
}

void AppendHex(std::string& out, char prefix, uint32_t value, int digits) {
  out += '\\';
  out += prefix;
  // Writes the highest digit first, zero-padded: four digits use shifts 12, 8, 4 and 0.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

void AppendRune(std::string& out, char32_t r, std::string_view bytes) {
  switch (r) {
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
    default:
      break;
  }
  if (IsPrint(r)) {
    out += bytes;
  } else if (r < 0x20 || r == 0x7F) {
    AppendHex(out, 'x', r, 2);
  } else if (r < 0x10000) {
    AppendHex(out, 'u', r, 4);
  } else {
    AppendHex(out, 'U', r, 8);
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    char32_t r = 0;
    size_t len = DecodeRune(text, &r);
    if (len == 0) {
      AppendHex(out, 'x', static_cast<uint8_t>(text[0]), 2);
      // Skips a single byte so that decoding resumes at the next one; the cut sequence e4 b8 comes
      // out as two escapes.
      len = 1;
    } else {
      AppendRune(out, r, text.substr(0, len));
    }
    text.remove_prefix(len);
  }
  out += '"';
  return out;
}

std::string QuoteIfUnprintable(std::string_view text) {
  for (std::string_view rest = text; !rest.empty();) {
    char32_t r = 0;
    const size_t len = DecodeRune(rest, &r);
    if (len == 0 || !IsPrint(r)) return Quote(text);
    rest.remove_prefix(len);
  }
  return std::string(text);
}

}  // namespace platform
