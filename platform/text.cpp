/*
 * Trims, compares and checks text byte by byte, without regard to the locale.
 */
#include "platform/text.h"

#include <algorithm>

namespace platform {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view Trim(std::string_view text, std::string_view space) {
  const size_t begin = text.find_first_not_of(space);
  // Empty text, or nothing but `space`.
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  // Sizes go first: std::equal reads as many bytes of `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

bool HasAsciiControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would otherwise count as below 0x20.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

bool HasBlankOrAsciiControl(std::string_view text) {
  return HasAsciiControl(text) || text.find(' ') != std::string_view::npos;
}

}  // namespace platform
