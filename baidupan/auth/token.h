// Token: a Baidu token as the whole system keeps and stores it, and its JSON form (the Baidu
// token files, the migrations of Baidu connections).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/file.h"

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

// A token file holds a secret, and is never changed in place, where a reader that opened it
// before would see the new token: its new content is made in a private temporary file beside it
// (platform::Replacement), starting as a copy of the old content, and is put in the file's place
// by Commit. A token written over the start of a longer one thus leaves the old tail behind it,
// as writing into the file would. The file ends readable by its owner alone: 0600 (less the
// umask) when new, else the old file's mode & 0600 and, where allowed, its owner.
class TokenFile {
 public:
  // Begins the new content of the token file at `path`. An existing file must be one this process
  // may open for reading and writing; a symbolic link, a fifo, a folder or a device at `path` is
  // refused ("open <path>: ..."), and nothing is written.
  static platform::Result<TokenFile> Open(const std::string& path);

  // The new content, open for reading and writing, positioned at its start.
  int fd() const { return update_.fd(); }
  // Writes TokenJsonLine(token) over the start of the new content.
  platform::Error Write(const Token& token);
  // Puts the new content, flushed to disk, in the file's place; the errors name the file.
  platform::Error Commit();
  // The same for a caller that puts many token files of one folder in place: a new file's mode is
  // reduced by `umask` (platform::FileCreationMask, read once), and the folder is left for the
  // caller to flush (platform::SyncFolder) once the content alone is flushed (Sync::kContent).
  platform::Error Commit(platform::Replacement::Sync sync, mode_t umask);

 private:
  std::string path_;
  bool existed_ = false;
  struct stat old_ {};
  platform::Replacement update_;
};

// No token file or token source comes near this size; a larger one is refused unread.
inline constexpr size_t kMaxTokenFileBytes = 1 << 20;

}  // namespace baidupan::auth
