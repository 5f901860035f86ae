// Double-quoted, escaped rendering of a text for messages: `"`, then
// every character printable as is, `\a \b \f \n \r \t \v \\ \"` escaped, other control bytes and
// invalid UTF-8 as `\xNN`, other non-printable characters as
// `\uNNNN` / `\UNNNNNNNN`, then `"`.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string Quote(std::string_view text);

// `text` as it is when every character of it prints as it is (quotation marks and backslashes
// included), else Quote(text). For another program's messages, which read as they are but must not
// carry a line break or a terminal's control sequence into ours.
std::string QuoteIfUnprintable(std::string_view text);

}  // namespace platform
