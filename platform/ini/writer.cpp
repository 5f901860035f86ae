// The write layout. Every key and value goes out in the form the layout asks for; where that
// form would read back as something else, another form that reads back exactly is chosen, so
// that a saved file never changes what it holds.
#include <algorithm>
#include <initializer_list>
#include <vector>

#include "platform/ini/engine_reader.h"
#include "platform/ini/ini.h"
#include "platform/ini/reader.h"
#include "platform/quote.h"
#include "platform/text.h"

namespace platform::ini {
namespace {

using internal::IsSpace;

enum class Mark { kNone, kDouble, kBacktick, kTriple };

std::string Wrap(std::string_view text, Mark mark) {
  std::string_view m;
  switch (mark) {
    case Mark::kNone:
      return std::string(text);
    case Mark::kDouble:
      m = "\"";
      break;
    case Mark::kBacktick:
      m = "`";
      break;
    case Mark::kTriple:
      m = R"(""")";
      break;
  }
  std::string out;
  out.reserve(text.size() + 2 * m.size());
  out.append(m).append(text).append(m);
  return out;
}

bool Holds(std::string_view text, std::string_view chars) {
  return text.find_first_of(chars) != std::string_view::npos;
}

Mark LayoutKeyMark(std::string_view key) {
  if (Holds(key, "`")) return Mark::kTriple;
  if (Holds(key, "\"=:")) return Mark::kBacktick;
  return Mark::kNone;
}

Mark LayoutValueMark(std::string_view value) {
  if (Holds(value, "\n`")) return Mark::kTriple;
  if (Holds(value, "#;")) return Mark::kBacktick;
  if (!value.empty() && (IsSpace(value.front()) || IsSpace(value.back()))) return Mark::kDouble;
  return Mark::kNone;
}

// `value_line` is the first line of the value's form: a key quote could close inside it.
bool KeyReadsBack(std::string_view form, std::string_view key, std::string_view value_line) {
  if (Holds(form, "\n")) return false;  // would break the line
  std::string line(form);
  line.append(" = ").append(value_line);
  std::string_view trimmed = Trim(line);
  if (internal::Classify(trimmed) != internal::LineKind::kKey) return false;
  std::string_view name, rest;
  return internal::SplitKey(trimmed, &name, &rest) && name == key && Trim(rest) == Trim(value_line);
}

bool ValueReadsBack(std::string_view form, std::string_view value) {
  internal::Lines lines(form);
  std::string_view first;
  lines.Next(&first);
  internal::ValueRead read = internal::ReadValue(first, lines);
  return !read.unclosed && lines.done() && read.value == value;
}

// The engine must read the whole line, written as the writer writes it, as this key and value,
// and keep the key under that name.
bool EngineReadsBack(std::string_view key_form, std::string_view value_form, const Key& key) {
  if (Holds(value_form, "\n")) return false;
  std::string line(key_form);
  line.append(" = ").append(value_form);
  auto read = internal::EngineReadKeyLine(line);
  return read && read->first == key.name && internal::EngineKeepsKeyName(read->first) &&
         read->second == key.value;
}

// The layout's mark first, then the others.
std::vector<Mark> Preference(Mark layout, std::initializer_list<Mark> others) {
  std::vector<Mark> marks{layout};
  for (Mark mark : others) {
    if (mark != layout) marks.push_back(mark);
  }
  return marks;
}

struct Line {
  std::string key, value;
  bool exact = false;
};

// The key and value in the layout's forms when they read back, else the first other pair of
// forms that does; the forms of the two depend on each other, since a key's closing quote could
// be found inside the value. The engine keeps double quotes: for it, a value with blanks at
// either end goes between backticks instead (three double quotes when it holds a backtick).
Line ChooseForms(const Key& key, Reader reader) {
  const bool engine = reader == Reader::kEngine;
  Mark layout = LayoutValueMark(key.value);
  if (engine && layout == Mark::kDouble) {
    layout = Holds(key.value, "`") ? Mark::kTriple : Mark::kBacktick;
  }
  for (Mark value_mark :
       Preference(layout, {Mark::kBacktick, Mark::kTriple, Mark::kDouble, Mark::kNone})) {
    if (engine && value_mark == Mark::kDouble) continue;
    std::string value = Wrap(key.value, value_mark);
    if (!ValueReadsBack(value, key.value)) continue;
    std::string_view value_line = std::string_view(value).substr(0, value.find('\n'));
    for (Mark key_mark :
         Preference(LayoutKeyMark(key.name), {Mark::kBacktick, Mark::kTriple, Mark::kNone})) {
      std::string name = Wrap(key.name, key_mark);
      if (!KeyReadsBack(name, key.name, value_line)) continue;
      if (engine && !EngineReadsBack(name, value, key)) continue;
      return {std::move(name), std::move(value), true};
    }
  }
  return {Wrap(key.name, LayoutKeyMark(key.name)), Wrap(key.value, LayoutValueMark(key.value)),
          false};
}

void WriteComment(std::string& out, std::string_view comment) {
  internal::Lines lines(comment);
  std::string_view line;
  while (lines.Next(&line)) {
    line = Trim(line);
    if (!line.empty() && (line[0] == '#' || line[0] == ';')) {
      out += line[0];
      out += ' ';
      out.append(Trim(line.substr(1)));
    } else {
      out += "; ";
      out.append(line);
    }
    out += '\n';
  }
}

}  // namespace

class Writer {
 public:
  explicit Writer(Reader reader) : reader_(reader) {}

  void WriteSection(const Section& section) {
    bool is_default = section.name() == kDefaultSection;
    if (is_default && section.keys().empty()) return;
    if (wrote_section_) out_ += '\n';
    wrote_section_ = true;
    WriteComment(out_, section.comment);
    if (!is_default) {
      if (!HeaderReadsBack(section)) Fail("section name " + Quote(section.name()));
      out_.append("[").append(section.name()).append("]\n");
    }
    WriteKeys(section);
  }

  Error err() const { return err_; }
  std::string Take() { return std::move(out_); }

 private:
  // The engine refuses a whole file that has a key under an empty section name.
  bool HeaderReadsBack(const Section& section) const {
    const std::string& name = section.name();
    if (Holds(name, "\n")) return false;
    if (reader_ != Reader::kEngine) return true;
    return internal::EngineReadHeader("[" + name + "]") == name &&
           !(name.empty() && !section.keys().empty());
  }

  void WriteKeys(const Section& section) {
    Section::Rendering& rendering = section.rendering_;
    if (!rendering.valid || rendering.reader != reader_) {
      rendering.text.clear();
      rendering.failure.clear();
      RenderKeys(section, rendering, reader_);
      rendering.valid = true;
      rendering.reader = reader_;
    }
    if (!rendering.failure.empty()) Fail(rendering.failure);
    out_.append(rendering.text);
  }

  static void RenderKeys(const Section& section, Section::Rendering& rendering, Reader reader) {
    std::vector<Line> lines;
    lines.reserve(section.keys().size());
    size_t width = 0;
    for (const Key& key : section.keys()) {
      lines.push_back(ChooseForms(key, reader));
      if (!lines.back().exact && rendering.failure.empty()) {
        rendering.failure =
            "key " + Quote(key.name) + " of section " + Quote(section.name()) + " or its value";
      }
      width = std::max(width, lines.back().key.size());
    }
    std::string& out = rendering.text;
    for (size_t i = 0; i < lines.size(); ++i) {
      WriteComment(out, section.keys()[i].comment);
      out.append(lines[i].key);
      if (lines[i].key.size() < width) out.append(width - lines[i].key.size(), ' ');
      out.append(" = ").append(lines[i].value).append("\n");
    }
  }

  void Fail(const std::string& what) {
    if (err_.ok()) err_ = Error::New(what + " cannot be written so that it reads back the same");
  }

  const Reader reader_;
  std::string out_;
  bool wrote_section_ = false;
  Error err_;
};

bool WritesExactly(std::string_view key, std::string_view value, Reader reader) {
  return ChooseForms(Key{std::string(key), std::string(value), {}}, reader).exact;
}

std::string File::Serialize() const {
  Writer writer(reader_);
  for (const Section& section : sections_) writer.WriteSection(section);
  return writer.Take();
}

Result<std::string> File::SerializeExact() const {
  Writer writer(reader_);
  for (const Section& section : sections_) writer.WriteSection(section);
  if (writer.err()) return writer.err();
  return writer.Take();
}

}  // namespace platform::ini
