// Small text helpers shared by the readers of outside formats (INI files, SQL column names, JSON
// keys, HTTP header fields). ASCII only: none of these formats folds or trims anything else.
#pragma once

#include <string_view>

namespace platform {

// The white space of the C locale: blank, tab, line feed, carriage return, vertical tab, form feed.
inline constexpr std::string_view kAsciiSpace = " \t\n\r\v\f";

// `text` without the leading and trailing characters that are in `space`.
std::string_view Trim(std::string_view text, std::string_view space = kAsciiSpace);

// Equal when ASCII letters are compared without their case; other bytes compare exactly.
bool EqualFoldAscii(std::string_view a, std::string_view b);

// Whether `text` holds an ASCII control character (DEL included): a line break, for one.
bool HasAsciiControl(std::string_view text);
// Whether `text` holds a blank or an ASCII control character: what cannot stand in a word of an
// HTTP request line (the target) without ending the word or the line.
bool HasBlankOrAsciiControl(std::string_view text);

}  // namespace platform
