// Token: a Baidu token as the whole system keeps and stores it, and its JSON form (the Baidu
// token files, the migrations of Baidu connections).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/fd.h"

namespace baidupan::auth {

struct Token {
  std::string AccessToken;
  std::string RefreshToken;
  // Unix time in seconds; for a token from Baidu, 1,296,000 s (15 days) before the expiry that
  // Baidu reported.
  int64_t Deadline = 0;

  friend bool operator==(const Token&, const Token&) = default;
};

// The JSON form of `token` followed by one line feed:
//   {"AccessToken":"…","RefreshToken":"…","Deadline":5}\n
// compact, keys in that order; inside the texts "<", ">" and "&" are written \u003c, \u003e and
// \u0026 (and the line separators U+2028, U+2029 as \u2028, \u2029); bytes that are not UTF-8
// become U+FFFD.
std::string TokenJsonLine(const Token& token);

// Reads a Token from the first JSON value of `text`; what follows that value is not looked at
// (a token file rewritten shorter keeps an old tail). Keys are matched to the field names
// exactly first, else ignoring the case of letters; other keys are ignored; a missing key (or
// null) leaves its field empty or 0, and a JSON null as the whole value gives the empty Token.
// Fails when `text` does not start with a JSON value, when that value is neither an object nor
// null, or when a field's value has the wrong JSON type ("Deadline" must be a whole number).
platform::Result<Token> TokenFromJson(std::string_view text);

// A token file holds a secret. It is opened for reading and writing, created with mode 0600 (less
// the umask) when missing, made private (mode & 0600) when it exists, and never truncated; a
// symbolic link, a fifo, a folder or a device at
// `path` is refused, nothing written to it.
platform::Result<platform::Fd> OpenTokenFile(const std::string& path);

// Writes TokenJsonLine(token) over the start of the token file `file` (from OpenTokenFile) and
// closes it; the errors name `path`.
platform::Error WriteTokenFile(platform::Fd file, const std::string& path, const Token& token);

// No token file or token source comes near this size; a larger one is refused unread.
inline constexpr size_t kMaxTokenFileBytes = 1 << 20;

}  // namespace baidupan::auth
