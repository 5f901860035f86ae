/*
 * Turns the JSON text of a token source into a Token. ReadTokenSource reads an open descriptor,
 * with kMaxTokenFileBytes as the limit, and passes the text to DecodeTokenSource, which also works
 * alone on text already in memory.
 */
#include "backend/migration/v2dot2/token_source.h"

#include <fmt/core.h>

#include "baidupan/conf/json.h"
#include "platform/file.h"

namespace migration::v2dot2 {

using platform::Error;

platform::Result<baidupan::auth::Token> DecodeTokenSource(const std::string& data,
                                                          const std::string& path) {
  auto parsed = baidupan::conf::ParseFirstJson(data);
  if (!parsed.ok()) return Error::New(fmt::format("token source {}: {}", path, parsed.err.text()));
  baidupan::conf::Json& value = parsed.value;
  // A JSON null counts as an empty object, so it fails below as a missing "access_token" and not
  // as a wrong type.
  if (value.is_null()) value = baidupan::conf::Json::object();
  if (!value.is_object()) {
    return Error::New(
        fmt::format("token source {}: a JSON {} where an object belongs", path, value.type_name()));
  }
  baidupan::auth::Token token;
  // The order decides which member an error names: when both are absent, it is "access_token".
  // Only presence and string type are checked, so an empty string is accepted.
  for (auto [member, field] : {std::pair{"access_token", &token.AccessToken},
                               std::pair{"refresh_token", &token.RefreshToken}}) {
    auto it = value.find(member);
    if (it == value.end() || !it->is_string()) {
      return Error::New(fmt::format("token source {}: no string member \"{}\"", path, member));
    }
    *field = it->get<std::string>();
  }
  return token;
}

platform::Result<baidupan::auth::Token> ReadTokenSource(int fd, const std::string& path) {
  auto data = platform::ReadAll(fd, path, baidupan::auth::kMaxTokenFileBytes);
  if (!data.ok()) return data.err;
  return DecodeTokenSource(data.value, path);
}

}  // namespace migration::v2dot2
