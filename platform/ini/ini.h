// INI files with the reading rules and the write layout that the stored files of this system
// rely on ("config/Velmora.conf", "etc/velmora.conf", "rclone.conf"). Sections and keys keep their
// order and the comments read with them. "rclone.conf", which the sync engine reads too, is read
// and written for that reader instead (Reader::kEngine below).
//
// Reading rules:
//  - the text is read line by line ("\n"); white space at both ends of a line is ignored; empty
//    lines and lines starting with "#" or ";" are comments;
//  - "[name]" opens a section (the text up to the LAST "]", blanks kept); no "]" ->
//    "unclosed section: <where>"; a repeated section is the same section; keys before any header
//    belong to "DEFAULT";
//  - "key = value" / "key: value", split at the first "=" or ":", the key trimmed; no delimiter
//    -> "key-value delimiter not found: <where>"; a repeated key keeps the later value (in its
//    first place). A key written between backticks or three double quotes and followed by the
//    delimiter is read without the marks (the writer quotes keys that hold "=", ":" or quotes);
//  - the value is the trimmed rest of the line, then:
//    1. starting with three double quotes (or a backtick): verbatim up to the last three double
//       quotes (backtick) of its line; without one, the value goes on over the following raw
//       lines, line feeds kept, up to the last closing mark of the first line that holds one;
//       none -> "missing closing key quote from <where> to line <n>" (the opening line, the last);
//    2. else a trailing backslash continues the value with the next trimmed line (the backslash
//       dropped; an empty line ends it);
//    3. else the value ends before the first "#" or ";" and is trimmed again; then one pair of
//       matching surrounding quotes (single or double, no other one inside) is removed.
//    Text after a closing mark or from an inline "#"/";" is kept as part of the key's comment.
//
// <where> is the file and the line number ("<path> line <n>"); an error never quotes the text,
// which may hold secrets.
//
// A File is a plain value: const use from several threads is safe, except serialising one File
// from several threads at once (each section keeps its last rendering); changes need outside
// locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"

namespace platform::ini {

inline constexpr std::string_view kDefaultSection = "DEFAULT";

// The program that reads a file besides this code. kEngine: the sync engine, which reads fewer
// forms (engine_reader.h); the writer then uses only forms that both read back exactly. A value
// holding a line feed has none (the engine reads no value over several lines), nor has a section
// name with white space at either end, a key the engine renames or drops, or a key in a section
// with an empty name.
enum class Reader { kOwn, kEngine };

struct Key {
  std::string name;
  std::string value;
  // Comment lines read just before the key (and an inline comment after its value), "\n"-joined,
  // marks kept.
  std::string comment;
};

// Lookup tables by name take std::string_view without a copy.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using NameIndex = std::unordered_map<std::string, size_t, NameHash, std::equal_to<>>;

class Section {
 public:
  explicit Section(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  const std::vector<Key>& keys() const { return keys_; }
  bool HasKey(std::string_view key) const;
  // The value as read (no %(name)s expansion), or nothing when the key is missing.
  std::optional<std::string> Value(std::string_view key) const;
  // Replaces the value of an existing key in place (its comment stays), or appends the key.
  void Set(std::string_view key, std::string value);

  std::string comment;  // comment lines read just before the header, "\n"-joined, marks kept

 private:
  friend class File;
  friend class Writer;
  // Every change of a key goes through here, which drops the kept rendering.
  Key& KeyOrAppend(std::string_view key);

  std::string name_;
  std::vector<Key> keys_;
  NameIndex index_;  // key name -> position in keys_

  // The key lines as last written, kept until a key changes: saving a large file after each of
  // many small changes then renders only the changed sections again.
  struct Rendering {
    bool valid = false;
    Reader reader = Reader::kOwn;  // the reader it was made for
    std::string text;
    std::string failure;  // what could not be written exactly; empty when all could
  };
  mutable Rendering rendering_;
};

// Why a Load failed, for callers that treat a missing file as an empty one.
enum class LoadFailure { kNone, kNotExist, kUnreadable, kInvalid };

class File {
 public:
  File();  // holds the empty "DEFAULT" section

  // Reads a file. A missing or unreadable file is an error "open <path>: <errno text>" (or
  // "read <path>: ..."); text that breaks the rules is the parser's error. When `failure` is
  // given it tells these cases apart (kNotExist only for a missing file or folder entry). With
  // Links::kRefuse a symbolic link at `path` is unreadable ("open <path>: <ELOOP text>").
  static Result<File> Load(const std::string& path, LoadFailure* failure = nullptr,
                           Links links = Links::kFollow, Reader reader = Reader::kOwn);
  // `source` names the text in the errors ("<fault>: <source> line <n>"); no error quotes the text.
  // With kEngine the text is read as the engine reads it (engine_reader.h), not by the rules
  // above, and the file is written for that reader too (ReadBy). A byte-order mark at the start
  // is skipped, and a "[" line that does not end with "]" is a key line; a key "-" is read as
  // "#1", "#2", ... (counted from each header), an empty or one-blank key is dropped. The
  // engine's reading has four faults: a line without a delimiter ("key-value delimiter not
  // found"), a line with nothing before its delimiter ("could not parse line"), a quote that does
  // not close on its line ("missing closing key quote from <where> to line <n>"), and a key line
  // after the header "[]" ("empty section name not allowed").
  static Result<File> Parse(std::string_view text, std::string_view source = {},
                            Reader reader = Reader::kOwn);

  // Sections in order; "DEFAULT" is always the first.
  const std::vector<Section>& sections() const { return sections_; }
  bool HasSection(std::string_view name) const;
  const Section* GetSection(std::string_view name) const;  // nullptr when missing
  // The section of that name, appended at the end when missing. The reference stays valid until
  // the next call that appends a section.
  Section& SectionOrCreate(std::string_view name);

  // Values of "config/Velmora.conf": %(name)s references expanded from the same section (a key's
  // reference to itself from "DEFAULT"), else from "DEFAULT"; each round replaces every
  // occurrence of the first reference, at most 99 rounds, and stops at a reference that names no
  // key, which stays as written. An expansion that would grow past 1 MiB (or the size of the
  // value when larger) stops there. A missing section or key reads as "".
  std::string String(std::string_view section, std::string_view key) const;
  // Whole numbers of String(): decimal, 0x / 0o / 0b prefixes, leading 0 for octal, optional
  // sign, "_" between digits; a missing key, a value that is not a whole number or one out of
  // the int64 range reads as 0.
  int64_t Int(std::string_view section, std::string_view key) const;

  // The write layout: sections in order, "DEFAULT" without a header and only when it has keys,
  // "key = value" with keys padded to the longest key name of their section, quoting as needed,
  // comments before their section or key, one empty line between sections, no empty line at the
  // end.
  //
  // Quoting follows the layout's rules; when that form would read back differently (a value
  // like `"x"`, one ending in a backslash or starting with three double quotes, a key starting
  // with "#"), the first of backticks, three double quotes, double quotes or no marks that reads
  // back exactly is used. A few texts have no such form (a line feed in a key or a section name,
  // white space before the first line feed of a value, ...): Serialize writes them in the
  // layout's form anyway, SerializeExact() and Save() refuse them.
  //
  // Both take the forms for the reader set with ReadBy (kOwn unless set).
  std::string Serialize() const;
  Result<std::string> SerializeExact() const;
  void ReadBy(Reader reader) { reader_ = reader; }
  // Writes SerializeExact() to `path` atomically: a new temporary file in the same folder,
  // written, flushed to disk, given the mode, then renamed over `path`. A new file gets 0600 less
  // the umask (the files saved hold secrets); an existing file keeps its permission bits (and,
  // where allowed, its owner), taken from the file itself. A symbolic link at `path` is refused.
  // On any failure the temporary file is removed, `path` is left as it was, and the error names
  // `path`.
  // kDeferred leaves both flushes to the caller (SyncToDisk), for a file saved many times in a
  // row: each save stays atomic for readers and against a killed process.
  enum class Durability { kSynced, kDeferred };
  Error Save(const std::string& path, Durability durability = Durability::kSynced) const;
  // Removes the temporary files that saves of `path` cut short by the end of their process (a
  // kill, a power cut) left in its folder. Only for a caller that knows no other process saves
  // `path` at the same time, such as a one-shot tool before its first save.
  static void RemoveStaleTemporaries(const std::string& path);

  // No real installation comes near this; a larger file is refused rather than held in memory.
  static constexpr size_t kMaxFileBytes = 64 << 20;

 private:
  size_t IndexOrCreate(std::string_view name);
  static Result<File> ParseAsEngine(std::string_view text, std::string_view source);

  std::vector<Section> sections_;
  NameIndex index_;  // section name -> position in sections_
  Reader reader_ = Reader::kOwn;
};

// Whether the key `key` with `value` has a form that `reader` reads back exactly, as a line of a
// section that Save would write. For kEngine, a value holding a line feed has none, nor has a key
// that the engine renames or drops ("-", "", " ").
bool WritesExactly(std::string_view key, std::string_view value, Reader reader);

// Flushes a saved file and its folder to disk.
Error SyncToDisk(const std::string& path);

// Whole-number parsing with the base taken from the prefix; nothing for garbage or out of range.
std::optional<int64_t> ParseInt(std::string_view text);

}  // namespace platform::ini
