#include "baidupan/auth/token.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "baidupan/conf/json.h"
#include "platform/file.h"
#include "platform/json_text.h"

namespace baidupan::auth {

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
  conf::FieldDecoder fields;
  fields.String("AccessToken", &token.AccessToken)
      .String("RefreshToken", &token.RefreshToken)
      .Int64("Deadline", &token.Deadline);
  if (platform::Error err = fields.Decode(parsed.value)) return err;
  return token;
}

platform::Result<platform::Fd> OpenTokenFile(const std::string& path) {
  auto file = platform::OpenForWriting(path, O_RDWR | O_CREAT, 0600);
  if (!file.ok()) return file;
  // A file left readable by others, by whoever made it, is private before a token goes in.
  if (platform::Error err = platform::RestrictMode(file.value.get(), 0600, path)) return err;
  return file;
}

platform::Error WriteTokenFile(platform::Fd file, const std::string& path, const Token& token) {
  if (platform::Error err = platform::WriteAll(file.get(), TokenJsonLine(token), path, 0)) {
    return err;
  }
  if (::close(file.release()) != 0) return platform::Error::FromErrno("close " + path, errno);
  return {};
}

}  // namespace baidupan::auth
