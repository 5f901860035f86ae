#include "baidupan/auth/token.h"

#include "baidupan/conf/json.h"

namespace baidupan::auth {
namespace {

// The HTML-safe escapes of the token files' writer. The bytes replaced occur only inside the
// JSON texts, so a byte-wise pass over the compact form is enough.
std::string EscapeForHtml(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string TokenJsonLine(const Token& token) {
  conf::Json object = conf::Json::object();
  object["AccessToken"] = token.AccessToken;
  object["RefreshToken"] = token.RefreshToken;
  object["Deadline"] = token.Deadline;
  return EscapeForHtml(object.dump(-1, ' ', false, conf::Json::error_handler_t::replace)) + "\n";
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
