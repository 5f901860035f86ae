// The Baidu token source of a 2.1/2.2 link: a JSON object with the string members
// "access_token" and "refresh_token"; only the first JSON value of the file counts.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace migration::v2dot2 {

struct SourceTokens {
  std::string access_token;
  std::string refresh_token;
};

// Decodes the source read from `fd`; errors name `path` and, for a missing token, the member.
platform::Result<SourceTokens> DecodeTokenSource(const std::string& data, const std::string& path);
platform::Result<SourceTokens> ReadTokenSource(int fd, const std::string& path);

// The token file's line: {"AccessToken":...,"RefreshToken":...,"Deadline":...} and a newline.
std::string TokenLine(const SourceTokens& tokens, int64_t deadline);

}  // namespace migration::v2dot2
