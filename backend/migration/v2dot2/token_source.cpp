#include "backend/migration/v2dot2/token_source.h"

#include <fmt/core.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/gojson.h"

namespace migration::v2dot2 {

using platform::Error;

platform::Result<SourceTokens> DecodeTokenSource(const std::string& data,
                                                 const std::string& path) {
  nlohmann::json value;
  std::istringstream in(data);
  try {
    in >> value;  // the first JSON value; what follows it is not read
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    if (auto end = what.find("] "); what.starts_with("[json.exception") && end != std::string::npos) {
      what = what.substr(end + 2);
    }
    return Error::New(fmt::format("token source {}: {}", path, what));
  }
  if (value.is_null()) value = nlohmann::json::object();
  if (!value.is_object()) {
    return Error::New(fmt::format("token source {}: a JSON {} where an object belongs", path,
                                  value.type_name()));
  }
  SourceTokens tokens;
  for (auto [member, field] : {std::pair{"access_token", &tokens.access_token},
                               std::pair{"refresh_token", &tokens.refresh_token}}) {
    auto it = value.find(member);
    if (it == value.end() || !it->is_string()) {
      return Error::New(
          fmt::format("token source {}: no string member \"{}\"", path, member));
    }
    *field = it->get<std::string>();
  }
  return tokens;
}

platform::Result<SourceTokens> ReadTokenSource(int fd, const std::string& path) {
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

std::string TokenLine(const SourceTokens& tokens, int64_t deadline) {
  nlohmann::ordered_json token;
  token["AccessToken"] = tokens.access_token;
  token["RefreshToken"] = tokens.refresh_token;
  token["Deadline"] = deadline;
  return platform::GoJson(token) + "\n";
}

}  // namespace migration::v2dot2
