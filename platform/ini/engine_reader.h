// How the sync engine reads a line of its configuration file: for reading a file the engine reads
// ("rclone.conf") as it does, and for the writer's check that such a file holds what was meant.
// The engine reads fewer forms than ini.h's reader: it trims Unicode white space (not only ASCII),
// keeps double and single quotes around a value, strips only backticks or three double quotes
// around a value on one line, knows no inline comments or continued lines, and takes a key between
// double quotes, three double quotes or backticks up to the first closing mark. It renames or drops
// a few keys (EngineKeyName) and refuses key lines after a header with an empty name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform::ini::internal {

// `text` without the white space at both ends that the engine trims.
std::string_view EngineTrim(std::string_view text);

// Why the engine refuses a key line: no "=" or ":" where the delimiter must be (none at all, or
// none after a quoted key), nothing before the delimiter ("= x", ": x"), or a quote around the key
// or the value that does not close on the line.
enum class KeyLineFault { kNone, kNoDelimiter, kUnparsable, kUnclosedQuote };

// The key and value that the engine reads from one line of a section, or nothing when it reads
// the line as something else (blank, comment, section header: `*fault` kNone) or cannot parse it
// (`*fault` says why), `fault` when given.
std::optional<std::pair<std::string, std::string>> EngineReadKeyLine(
    std::string_view line, KeyLineFault* fault = nullptr);

// The name under which the engine keeps a key it read as `key`: a key "-" becomes "#" and the
// number `count` counts up from 1 after each header (the first "-" of a section is "#1"), which it
// then advances; an empty key and a one-blank key are dropped (nothing).
std::optional<std::string> EngineKeyName(std::string_view key, int& count);

// Whether the engine keeps the key `key` under its own name.
bool EngineKeepsKeyName(std::string_view key);

// The section name the engine reads from the header "[name]", or nothing for a line it does not
// read as a header.
std::optional<std::string> EngineReadHeader(std::string_view line);

}  // namespace platform::ini::internal
