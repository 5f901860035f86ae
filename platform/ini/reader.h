// The pieces of the reading rules, shared by the parser and by the writer, which checks that
// what it writes reads back as it was.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::ini::internal {

bool IsSpace(char c);

// The lines of a text, split at "\n" (the last one may lack it).
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}
  bool Next(std::string_view* line);
  bool done() const { return rest_.empty(); }
  // The number of the line that Next gave last, from 1.
  size_t number() const { return number_; }

 private:
  std::string_view rest_;
  size_t number_ = 0;
};

enum class LineKind { kBlank, kComment, kSection, kKey };
LineKind Classify(std::string_view trimmed_line);

// Splits a key line (trimmed) into the key name and the text after the delimiter; false when the
// line holds no delimiter.
bool SplitKey(std::string_view line, std::string_view* key, std::string_view* rest);

struct ValueRead {
  std::string value;
  std::string comment;    // text from an inline comment mark, empty when none
  bool unclosed = false;  // a quoted value whose closing mark never came
};
// Reads the value that starts with `rest` (the text after the delimiter); a quoted or continued
// value takes further lines from `lines`.
ValueRead ReadValue(std::string_view rest, Lines& lines);

}  // namespace platform::ini::internal
