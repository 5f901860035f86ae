/*
 * Turns a token into its JSON line and back, and replaces a token file through a temporary copy.
 * Open prepares the copy, Write changes its start, and Commit puts it in place; until then the
 * path keeps its old content. What Open learns about the old file is kept for Commit, which passes
 * it on for the final mode and owner.
 */
#include "baidupan/auth/token.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "baidupan/conf/json.h"
#include "platform/file.h"
#include "platform/json_text.h"

namespace baidupan::auth {

// Json keeps insertion order, so the order of these assignments is the order of the keys in the
// file.
std::string TokenJsonLine(const Token& token) {
  conf::Json object = conf::Json::object();
  object["AccessToken"] = token.AccessToken;
  object["RefreshToken"] = token.RefreshToken;
  object["Deadline"] = token.Deadline;
  return platform::JsonText(object) + "\n";
}

platform::Result<Token> TokenFromJson(std::string_view text) {
  auto parsed = conf::ParseFirstJson(text);
  if (!parsed.ok()) return parsed.err;
  Token token;
  // The decoder holds pointers into `token`, so both must stay in this scope until Decode has run.
  conf::FieldDecoder fields;
  fields.String("AccessToken", &token.AccessToken)
      .String("RefreshToken", &token.RefreshToken)
      .Int64("Deadline", &token.Deadline);
  if (platform::Error err = fields.Decode(parsed.value)) return err;
  return token;
}

platform::Result<TokenFile> TokenFile::Open(const std::string& path) {
  TokenFile file;
  file.path_ = path;
  int open_errno = 0;
  // Opened for writing, as the file that is written, so that one this process may not write is
  // refused; it is only read, for its old content.
  auto old = platform::OpenForWriting(path, O_RDWR, 0, &open_errno);
  // Only a missing file is acceptable here and means a new one; any other failure, such as no
  // permission, ends the call before a temporary file is made.
  if (!old.ok() && open_errno != ENOENT) return old.err;
  file.existed_ = old.ok();
  if (file.existed_ && ::fstat(old.value.get(), &file.old_) != 0) {
    return platform::Error::FromErrno("stat " + path, errno);
  }
  auto update = platform::Replacement::Begin(AT_FDCWD, path, path);
  if (!update.ok()) return update.err;
  file.update_ = std::move(update.value);
  if (file.existed_) {
    if (platform::Error err = platform::CopyAll(old.value.get(), file.fd(), path, path)) return err;
    // The copy leaves the position at its end. Without going back to 0, Write would append the
    // token after the old one.
    if (::lseek(file.fd(), 0, SEEK_SET) != 0) {
      return platform::Error::FromErrno("seek " + path, errno);
    }
  }
  return platform::Result<TokenFile>(std::move(file));
}

platform::Error TokenFile::Write(const Token& token) {
  return platform::WriteAll(fd(), TokenJsonLine(token), path_, 0);
}

platform::Error TokenFile::Commit() {
  return update_.Commit(existed_ ? &old_ : nullptr, 0600, /*synced=*/true);
}

platform::Error TokenFile::Commit(platform::Replacement::Sync sync, mode_t umask) {
  return update_.Commit(existed_ ? &old_ : nullptr, 0600, sync, umask);
}

}  // namespace baidupan::auth
