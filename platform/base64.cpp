/*
 * Converts bytes to padded base64 text and back, handling three bytes or four symbols at a time
 * through one 24-bit integer. The encoder indexes the alphabet directly, while the decoder uses a
 * reverse table built from the same string at compile time, so the two directions cannot disagree.
 * Decoding stops at the first offending byte and returns an error with its offset.
 */
#include "platform/base64.h"

#include <fmt/core.h>

#include <array>
#include <cstdint>

namespace platform {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Unused entries hold -1 because 0 is the value of "A". "=" and line breaks are also -1, so the
// decoder must handle them before its lookup.
constexpr std::array<int8_t, 256> MakeTable() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
  return table;
}
constexpr auto kTable = MakeTable();

Error Illegal(size_t at) {
  return Error::New(fmt::format("illegal base64 data at input byte {}", at));
}

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    // "abc" is 0x616263, which splits into 24, 22, 9 and 35, giving "YWJj".
    for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[n >> shift & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits: "a" becomes 0x610000, so the symbols are 24 and 16,
    // then "==".
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[n >> 18 & 63]);
    out.push_back(kAlphabet[n >> 12 & 63]);
    out.push_back(rest == 2 ? kAlphabet[n >> 6 & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Result<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t quad = 0;
  int filled = 0;   // symbols in the current group
  int padding = 0;  // "=" seen in the current group
  size_t group_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') continue;
    if (filled == 0) group_start = i;
    if (c == '=') {
      // One byte needs two symbols, so "=" cannot be the first or second of a group.
      if (filled < 2) return Illegal(i);
      ++padding;
      ++filled;
    } else {
      if (padding > 0 || kTable[c] < 0) return Illegal(i);
      quad = quad << 6 | static_cast<uint32_t>(kTable[c]);
      ++filled;
    }
    if (filled == 4) {
      // Padding added no bits to quad, so they are made up here: "YQ==" holds 0x610, and shifting
      // by 12 gives 0x610000, whose top byte is "a".
      quad <<= 6 * padding;
      out.push_back(static_cast<char>(quad >> 16));
      if (padding < 2) out.push_back(static_cast<char>(quad >> 8 & 0xff));
      if (padding < 1) out.push_back(static_cast<char>(quad & 0xff));
      if (padding > 0) {
        // Nothing but line breaks may follow the padding.
        for (size_t j = i + 1; j < text.size(); ++j) {
          if (text[j] != '\r' && text[j] != '\n') return Illegal(j);
        }
        return out;
      }
      quad = 0;
      filled = 0;
    }
  }
  // The text ended inside a group. "YWJjYQ" reports offset 4, where that group began.
  if (filled != 0) return Illegal(group_start);
  return out;
}

}  // namespace platform
