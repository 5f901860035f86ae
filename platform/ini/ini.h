// INI files with the reading rules and the write layout that the stored files of this system
// rely on ("config/Velmora.conf", "etc/velmora.conf", "rclone.conf"). Sections and keys keep their
// order and the comments read with them.
//
// Reading rules (summary):
//  - lines are trimmed; empty lines and lines starting with "#" or ";" are comments;
//  - "[name]" opens a section (the text up to the LAST "]"); no "]" -> "unclosed section: <line>";
//    a repeated section is the same section; keys before any header belong to "DEFAULT";
//  - "key = value" / "key: value", split at the first "=" or ":"; no delimiter ->
//    "key-value delimiter not found: <line>"; a repeated key keeps the later value;
//  - values: triple double quotes or a backtick quote verbatim (possibly over several lines,
//    "missing closing key quote from %q to %q"), else a trailing backslash continues the line,
//    else the value ends before the first "#" or ";", then one pair of matching surrounding
//    quotes (single or double, no other one inside) is removed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform::ini {

inline constexpr std::string_view kDefaultSection = "DEFAULT";

struct Key {
  std::string name;
  std::string value;
  std::string comment;  // comment lines read just before the key, "\n"-joined, marks kept
};

class Section {
 public:
  explicit Section(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  const std::vector<Key>& keys() const { return keys_; }
  bool HasKey(std::string_view key) const;
  // The value as read (no %(name)s expansion), or nothing when the key is missing.
  std::optional<std::string> Value(std::string_view key) const;
  // Replaces the value of an existing key in place, or appends the key.
  void Set(std::string_view key, std::string value);

  std::string comment;  // comment lines read just before the header, "\n"-joined, marks kept

 private:
  std::string name_;
  std::vector<Key> keys_;
};

class File {
 public:
  File();  // holds the empty "DEFAULT" section

  // Reads a file; a missing or unreadable file is an error (errno text with the path).
  static Result<File> Load(const std::string& path);
  static Result<File> Parse(std::string_view text);

  const std::vector<Section>& sections() const { return sections_; }
  bool HasSection(std::string_view name) const;
  const Section* GetSection(std::string_view name) const;  // nullptr when missing
  // The section of that name, appended at the end when missing.
  Section& SectionOrCreate(std::string_view name);

  // Values of "config/Velmora.conf": %(name)s references expanded from the same section, else
  // from "DEFAULT", repeated at most 99 times; a missing section or key reads as "".
  std::string String(std::string_view section, std::string_view key) const;
  // Whole numbers: decimal, 0x / 0o / 0b prefixes, leading 0 for octal, optional sign; a missing
  // key or a value that is not a whole number reads as 0.
  int64_t Int(std::string_view section, std::string_view key) const;

  // The write layout: sections in order, "DEFAULT" without a header and only when it has keys,
  // keys padded to the longest key name of their section, quoting as needed, comments before
  // their section or key, one empty line between sections, no empty line at the end.
  std::string Serialize() const;
  // Writes Serialize() to `path` atomically: a temporary file in the same folder, then a rename.
  // A new file gets 0666 less the umask; an existing file keeps its permission bits.
  Error Save(const std::string& path) const;

 private:
  std::vector<Section> sections_;
};

}  // namespace platform::ini
