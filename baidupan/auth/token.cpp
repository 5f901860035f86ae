#include "baidupan/auth/token.h"

#include "baidupan/conf/json.h"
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

}  // namespace baidupan::auth
