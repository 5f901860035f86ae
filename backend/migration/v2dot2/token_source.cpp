#include "backend/migration/v2dot2/token_source.h"

#include <fmt/core.h>
#include <unistd.h>

#include <cerrno>

#include "baidupan/conf/json.h"

namespace migration::v2dot2 {

using platform::Error;

platform::Result<baidupan::auth::Token> DecodeTokenSource(const std::string& data,
                                                          const std::string& path) {
  auto parsed = baidupan::conf::ParseFirstJson(data);
  if (!parsed.ok()) return Error::New(fmt::format("token source {}: {}", path, parsed.err.text()));
  baidupan::conf::Json& value = parsed.value;
  if (value.is_null()) value = baidupan::conf::Json::object();
  if (!value.is_object()) {
    return Error::New(
        fmt::format("token source {}: a JSON {} where an object belongs", path, value.type_name()));
  }
  baidupan::auth::Token token;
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
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::FromErrno("read " + path, errno);
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return DecodeTokenSource(data, path);
}

}  // namespace migration::v2dot2
