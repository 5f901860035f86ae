// The Baidu token source of a 2.1/2.2 link: a JSON object with the string members
// "access_token" and "refresh_token"; only the first JSON value of the file counts.
#pragma once

#include <string>

#include "baidupan/auth/token.h"
#include "platform/error.h"

namespace migration::v2dot2 {

// The token of the source's text, with an empty Deadline; errors name the source as `path` (as
// the caller quotes it) and, for a missing token, the member.
platform::Result<baidupan::auth::Token> DecodeTokenSource(const std::string& data,
                                                          const std::string& path);
platform::Result<baidupan::auth::Token> ReadTokenSource(int fd, const std::string& path);

}  // namespace migration::v2dot2
