// The decoding of what a browser puts in a URL and in an urlencoded form: the reverse of
// QueryEscape and EncodeForm (client.h).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

// `text` with each "%XX" turned into its byte; a "%" not followed by two hexadecimal digits
// stays as it is. A "+" stays too: in a path it is no blank.
std::string PathUnescape(std::string_view text);

// The same, with "+" read as a blank, as in a query text or a form.
std::string QueryUnescape(std::string_view text);

// The pairs of "k1=v1&k2=v2", each side unescaped with QueryUnescape, in their order. A piece
// without "=" is a key with the empty value; empty pieces are passed over.
std::vector<std::pair<std::string, std::string>> DecodeForm(std::string_view text);

}  // namespace platform::http
