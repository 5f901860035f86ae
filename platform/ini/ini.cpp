/*
 * Builds a File from INI text and looks up its sections and keys by name. Both parsers go through
 * the text line by line, gather comment lines in a local string and hand it to the next header or
 * key, so a comment travels with what follows it. Sections and keys sit in vectors that keep their
 * order, beside hash indexes from name to position; entries are only appended here, so a stored
 * position stays right. Either parser returns at the first fault and gives up the File built so
 * far.
 */
#include "platform/ini/ini.h"

#include "platform/ini/engine_reader.h"
#include "platform/ini/reader.h"
#include "platform/text.h"

namespace platform::ini {
namespace {

// Skipping an empty `line` keeps stray line feeds out when there is no comment to pass on. `line`
// may itself be a joined block: "# a" followed by "; b" gives "# a\n; b".
void AppendLine(std::string& text, std::string_view line) {
  if (line.empty()) return;
  if (!text.empty()) text += '\n';
  text.append(line);
}

}  // namespace

bool Section::HasKey(std::string_view key) const { return index_.find(key) != index_.end(); }

// Returns a copy, which later changes to the section cannot touch. A key with an empty value gives
// "", not nothing.
std::optional<std::string> Section::Value(std::string_view key) const {
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  return keys_[it->second].value;
}

void Section::Set(std::string_view key, std::string value) {
  KeyOrAppend(key).value = std::move(value);
}

// The rendering is dropped even when the key exists, because the caller changes it through the
// returned reference. That reference points into `keys_`, so it must be used before the next
// append, which may move the keys.
Key& Section::KeyOrAppend(std::string_view key) {
  rendering_.valid = false;
  auto it = index_.find(key);
  if (it != index_.end()) return keys_[it->second];
  index_.emplace(std::string(key), keys_.size());
  keys_.push_back(Key{std::string(key), {}, {}});
  return keys_.back();
}

// Puts "DEFAULT" at position 0, which both parsers rely on when they start with `current` = 0.
File::File() { IndexOrCreate(kDefaultSection); }

bool File::HasSection(std::string_view name) const { return index_.find(name) != index_.end(); }

const Section* File::GetSection(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &sections_[it->second];
}

Section& File::SectionOrCreate(std::string_view name) { return sections_[IndexOrCreate(name)]; }

// Gives a position rather than a reference, since a position still holds after `sections_` has
// grown and moved its elements.
size_t File::IndexOrCreate(std::string_view name) {
  auto it = index_.find(name);
  if (it != index_.end()) return it->second;
  index_.emplace(std::string(name), sections_.size());
  sections_.emplace_back(std::string(name));
  return sections_.size() - 1;
}

namespace {

// Where a fault lies: the file's name (when known) and the line; never the line's text.
std::string LineOf(std::string_view source, size_t number) {
  std::string where = source.empty() ? "" : std::string(source) + " ";
  return where + "line " + std::to_string(number);
}

}  // namespace

Result<File> File::ParseAsEngine(std::string_view text, std::string_view source) {
  File file;
  file.reader_ = Reader::kEngine;
  size_t current = 0;  // "DEFAULT"
  int dashes = 1;      // the number of the next key "-" of the section
  std::string comment;
  // The engine skips a byte-order mark at the start of its file.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  internal::Lines lines(text);
  std::string_view raw;
  while (lines.Next(&raw)) {
    std::string_view line = internal::EngineTrim(raw);
    // A blank line leaves the gathered comment alone, so a comment separated from its key by empty
    // lines still reaches it.
    if (line.empty()) continue;
    if (line[0] == '#' || line[0] == ';') {
      AppendLine(comment, line);
      continue;
    }
    // A "[" line that does not end with "]" is a key line to the engine ("[b = x").
    if (auto name = internal::EngineReadHeader(line)) {
      current = file.IndexOrCreate(*name);
      // A repeated header returns to the same section but restarts the count: "-" under a second
      // "[a]" is "#1" again and replaces the value of the first.
      dashes = 1;
      AppendLine(file.sections_[current].comment, comment);
      comment.clear();
      continue;
    }
    // The engine refuses the whole file then, whatever the line holds.
    if (file.sections_[current].name().empty()) {
      return Error::New("empty section name not allowed: " + LineOf(source, lines.number()));
    }
    internal::KeyLineFault fault = internal::KeyLineFault::kNone;
    auto read = internal::EngineReadKeyLine(line, &fault);
    if (!read) {
      const std::string where = LineOf(source, lines.number());
      if (fault == internal::KeyLineFault::kNoDelimiter) {
        return Error::New("key-value delimiter not found: " + where);
      }
      if (fault == internal::KeyLineFault::kUnparsable) {
        return Error::New("could not parse line: " + where);
      }
      return Error::New("missing closing key quote from " + where + " to line " +
                        std::to_string(lines.number()));
    }
    auto name = internal::EngineKeyName(read->first, dashes);
    if (!name) {  // dropped, with its comment
      comment.clear();
      continue;
    }
    Key& key = file.sections_[current].KeyOrAppend(*name);
    key.value = std::move(read->second);
    AppendLine(key.comment, comment);
    comment.clear();
  }
  return file;
}

Result<File> File::Parse(std::string_view text, std::string_view source, Reader reader) {
  if (reader == Reader::kEngine) return ParseAsEngine(text, source);
  using internal::LineKind;
  File file;
  size_t current = 0;  // "DEFAULT"; an index, since sections_ grows while reading
  std::string comment;
  internal::Lines lines(text);
  std::string_view raw;
  while (lines.Next(&raw)) {
    std::string_view line = Trim(raw);
    switch (internal::Classify(line)) {
      case LineKind::kBlank:
        continue;
      case LineKind::kComment:
        AppendLine(comment, line);
        continue;
      case LineKind::kSection: {
        // The last "]" counts: "[a]b]" names the section "a]b", and text after it, as in "[a] x",
        // is ignored.
        size_t close = line.rfind(']');
        if (close == std::string_view::npos) {
          return Error::New("unclosed section: " + LineOf(source, lines.number()));
        }
        current = file.IndexOrCreate(line.substr(1, close - 1));
        AppendLine(file.sections_[current].comment, comment);
        comment.clear();
        continue;
      }
      case LineKind::kKey:
        break;
    }
    std::string_view name, rest;
    if (!internal::SplitKey(line, &name, &rest)) {
      return Error::New("key-value delimiter not found: " + LineOf(source, lines.number()));
    }
    const size_t first = lines.number();
    internal::ValueRead value = internal::ReadValue(rest, lines);
    if (value.unclosed) {
      return Error::New("missing closing key quote from " + LineOf(source, first) + " to line " +
                        std::to_string(lines.number()));
    }
    Key& key = file.sections_[current].KeyOrAppend(name);
    key.value = std::move(value.value);
    // Lines above the key come first, then the text found after its value. A repeated key adds to
    // the comment it already has, while its value is replaced.
    AppendLine(comment, value.comment);
    AppendLine(key.comment, comment);
    comment.clear();
  }
  return file;
}

}  // namespace platform::ini
