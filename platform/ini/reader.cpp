/*
 * Sorts lines by their first byte, cuts key lines at the delimiter and turns the rest into a value
 * and its comment. The Lines cursor is the shared state: ReadValue pulls further lines from it for
 * a quoted or continued value, so the key's own line must already have been taken with Next, and
 * reading goes on after the last line the value used. Keys are views into the line they came from,
 * while values and comments are copies.
 */
#include "platform/ini/reader.h"

#include "platform/text.h"

namespace platform::ini::internal {
namespace {

constexpr std::string_view kTripleQuote = R"(""")";
constexpr std::string_view kBacktick = "`";
constexpr std::string_view kDelimiters = "=:";
constexpr std::string_view kCommentMarks = "#;";

// A key between `quote` marks counts only when the delimiter follows the closing mark (blanks
// allowed); anything else is read as a plain key, marks included.
bool SplitQuotedKey(std::string_view line, std::string_view quote, std::string_view* key,
                    std::string_view* rest) {
  if (line.size() <= quote.size() || line.substr(0, quote.size()) != quote) return false;
  // The first closing mark counts for a key, whereas ReadQuoted takes the last one on a line for a
  // value.
  size_t close = line.find(quote, quote.size());
  if (close == std::string_view::npos) return false;
  size_t after = close + quote.size();
  while (after < line.size() && IsSpace(line[after])) ++after;
  if (after >= line.size() || kDelimiters.find(line[after]) == std::string_view::npos) {
    return false;
  }
  *key = line.substr(quote.size(), close - quote.size());
  *rest = line.substr(after + 1);
  return true;
}

// Text after a closing quote is dropped, but a comment in it is kept.
std::string TrailingComment(std::string_view after_quote) {
  size_t mark = after_quote.find_first_of(kCommentMarks);
  if (mark == std::string_view::npos) return {};
  return std::string(Trim(after_quote.substr(mark)));
}

ValueRead ReadQuoted(std::string_view value, std::string_view quote, Lines& lines) {
  ValueRead out;
  std::string_view body = value.substr(quote.size());
  // Searching from the end lets the value hold its own mark: "b`c`" closes at the second backtick
  // and gives "b`c".
  size_t close = body.rfind(quote);
  if (close != std::string_view::npos) {
    out.value.assign(body.substr(0, close));
    out.comment = TrailingComment(body.substr(close + quote.size()));
    return out;
  }
  // ReadValue has trimmed this first line, but the lines added below are raw. Blanks before the
  // first line feed are therefore lost, while later ones stay.
  out.value.assign(body);
  std::string_view next;
  while (lines.Next(&next)) {
    out.value += '\n';
    close = next.rfind(quote);
    if (close != std::string_view::npos) {
      out.value.append(next.substr(0, close));
      out.comment = TrailingComment(next.substr(close + quote.size()));
      return out;
    }
    out.value.append(next);
  }
  out.value.clear();
  out.unclosed = true;
  return out;
}

ValueRead ReadContinued(std::string_view value, Lines& lines) {
  ValueRead out;
  out.value.assign(value.substr(0, value.size() - 1));
  std::string_view next;
  while (lines.Next(&next)) {
    next = Trim(next);
    // The blank line is used up, and the value keeps what was joined so far.
    if (next.empty()) break;
    out.value.append(next);
    if (out.value.back() != '\\') break;
    out.value.pop_back();
  }
  return out;
}

bool HasSurroundingQuote(std::string_view v, char quote) {
  // The size check keeps a lone quote from matching itself as both ends.
  return v.size() >= 2 && v.front() == quote && v.back() == quote &&
         v.substr(1, v.size() - 2).find(quote) == std::string_view::npos;
}

}  // namespace

bool IsSpace(char c) { return kAsciiSpace.find(c) != std::string_view::npos; }

bool Lines::Next(std::string_view* line) {
  if (rest_.empty()) return false;
  ++number_;
  // A text that ends in a line feed gives no empty line after it, since nothing is left in rest_.
  size_t end = rest_.find('\n');
  if (end == std::string_view::npos) {
    *line = rest_;
    rest_ = {};
  } else {
    *line = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
  }
  return true;
}

LineKind Classify(std::string_view line) {
  if (line.empty()) return LineKind::kBlank;
  if (line[0] == '#' || line[0] == ';') return LineKind::kComment;
  if (line[0] == '[') return LineKind::kSection;
  return LineKind::kKey;
}

bool SplitKey(std::string_view line, std::string_view* key, std::string_view* rest) {
  // Quoted forms go first because their names may hold a delimiter: "`a=b:c` = 1" would otherwise
  // split after "`a".
  if (SplitQuotedKey(line, kTripleQuote, key, rest)) return true;
  if (SplitQuotedKey(line, kBacktick, key, rest)) return true;
  size_t delim = line.find_first_of(kDelimiters);
  if (delim == std::string_view::npos) return false;
  *key = Trim(line.substr(0, delim));
  *rest = line.substr(delim + 1);
  return true;
}

ValueRead ReadValue(std::string_view rest, Lines& lines) {
  std::string_view value = Trim(rest);
  if (value.empty()) return {};
  // Quotes and the trailing backslash are checked before the comment cut, so "#" and ";" stay part
  // of such values.
  if (value.substr(0, kTripleQuote.size()) == kTripleQuote) {
    return ReadQuoted(value, kTripleQuote, lines);
  }
  if (value[0] == '`') return ReadQuoted(value, kBacktick, lines);
  if (value.back() == '\\') return ReadContinued(value, lines);

  ValueRead out;
  // The comment goes before the quotes are looked at, so that "x" ; c ends in its quote and
  // becomes x.
  size_t mark = value.find_first_of(kCommentMarks);
  if (mark != std::string_view::npos) {
    out.comment.assign(value.substr(mark));
    value = Trim(value.substr(0, mark));
  }
  if (HasSurroundingQuote(value, '"') || HasSurroundingQuote(value, '\'')) {
    value = value.substr(1, value.size() - 2);
  }
  out.value.assign(value);
  return out;
}

}  // namespace platform::ini::internal
