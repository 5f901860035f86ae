/*
 * Reads single INI lines as the engine would: a key with its value, or a section header.
 * EngineReadKeyLine() trims the line, finds the key and the delimiter, and leaves the rest to
 * ReadValue(); EngineKeyName() tells under which name, if any, a key is kept. No state is held
 * between calls: the running number for "-" keys belongs to the caller.
 */
#include "platform/ini/engine_reader.h"

#include <array>
#include <string>

namespace platform::ini::internal {
namespace {

constexpr std::string_view kTripleQuote = R"(""")";

// The engine's white space beyond ASCII, as UTF-8: NEL, no-break space, and the other Unicode
// spaces (ogham, the en quad to hair space range, line and paragraph separators, narrow
// no-break, medium mathematical, ideographic).
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
    "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86",
    "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
    "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};

// The length of the white space that `text` starts (ends) with, 0 when none.
size_t SpaceAtFront(std::string_view text) {
  if (text.empty()) return 0;
  if (std::string_view("\t\n\v\f\r ").find(text.front()) != std::string_view::npos) return 1;
  for (std::string_view space : kWideSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

size_t SpaceAtBack(std::string_view text) {
  if (text.empty()) return 0;
  if (std::string_view("\t\n\v\f\r ").find(text.back()) != std::string_view::npos) return 1;
  // Whole sequences are compared, since a last byte alone proves nothing: "\xc3\xa0" is a letter
  // that ends in the same byte as the no-break space.
  for (std::string_view space : kWideSpaces) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

std::optional<std::string> ReadValue(std::string_view rest) {
  std::string_view value = EngineTrim(rest);
  std::string_view quote;
  if (value.size() >= 2 && value[0] == '`') {
    quote = "`";
  } else if (value.size() >= 6 && value.starts_with(kTripleQuote)) {
    quote = kTripleQuote;
  }
  if (quote.empty()) return std::string(value);
  value.remove_prefix(quote.size());
  // The last mark closes the value, so "`a`b`" gives "a`b", and in "`a` x" the " x" is dropped.
  size_t close = value.rfind(quote);
  // The engine would look for the closing mark on the lines that follow, and fail.
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(value.substr(0, close));
}

}  // namespace

std::string_view EngineTrim(std::string_view text) {
  while (size_t n = SpaceAtFront(text)) text.remove_prefix(n);
  while (size_t n = SpaceAtBack(text)) text.remove_suffix(n);
  return text;
}

std::optional<std::pair<std::string, std::string>> EngineReadKeyLine(std::string_view line,
                                                                     KeyLineFault* fault) {
  KeyLineFault ignored;
  KeyLineFault& why = fault != nullptr ? *fault : ignored;
  // Blank lines, comments and headers return nothing with kNone, which sets them apart from lines
  // that cannot be read.
  why = KeyLineFault::kNone;
  line = EngineTrim(line);
  if (line.empty() || line[0] == '#' || line[0] == ';') return std::nullopt;
  if (line[0] == '[' && line.back() == ']') return std::nullopt;
  std::string_view quote;
  if (line.starts_with(kTripleQuote) && line.size() >= 6) {
    quote = kTripleQuote;
  } else if (line[0] == '"' || line[0] == '`') {
    quote = line.substr(0, 1);
  }
  std::string_view key;
  size_t delimiter;
  if (quote.empty()) {
    // The first of either sign splits: "a:b=c" is the key "a" with the value "b=c".
    delimiter = line.find_first_of("=:");
    if (delimiter == std::string_view::npos) {
      why = KeyLineFault::kNoDelimiter;
      return std::nullopt;
    }
    if (delimiter == 0) {
      why = KeyLineFault::kUnparsable;
      return std::nullopt;
    }
    key = EngineTrim(line.substr(0, delimiter));
  } else {
    // Unlike in a value, the first mark after the opening closes the key. Delimiters inside the
    // quotes are skipped: `a=b` = c is the key a=b with the value c.
    size_t close = line.find(quote, quote.size());
    if (close == std::string_view::npos) {
      why = KeyLineFault::kUnclosedQuote;
      return std::nullopt;
    }
    delimiter = line.find_first_of("=:", close);
    if (delimiter == std::string_view::npos) {
      why = KeyLineFault::kNoDelimiter;
      return std::nullopt;
    }
    key = line.substr(quote.size(), close - quote.size());
  }
  auto value = ReadValue(line.substr(delimiter + 1));
  if (!value) {
    why = KeyLineFault::kUnclosedQuote;
    return std::nullopt;
  }
  return std::make_pair(std::string(key), std::move(*value));
}

std::optional<std::string> EngineKeyName(std::string_view key, int& count) {
  // A quoted key is not trimmed, so it can arrive here empty or as one blank.
  if (key.empty() || key == " ") return std::nullopt;
  if (key == "-") return "#" + std::to_string(count++);
  return std::string(key);
}

// The key "-" is not kept, as it turns into "#1"; the count is local because only the comparison
// matters.
bool EngineKeepsKeyName(std::string_view key) {
  int count = 1;
  const std::optional<std::string> kept = EngineKeyName(key, count);
  return kept && *kept == key;
}

std::optional<std::string> EngineReadHeader(std::string_view line) {
  line = EngineTrim(line);
  // The length test comes first, as front() and back() need a character. "[]" passes and gives an
  // empty name, not nothing.
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
  return std::string(EngineTrim(line.substr(1, line.size() - 2)));
}

}  // namespace platform::ini::internal
