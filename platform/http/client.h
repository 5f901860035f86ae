// The process's HTTP client: one request, one whole reply. http and https (the peer's certificate
// is verified against the system's store); no redirect is followed.
//
// Every request has a deadline: the earlier of the caller context's deadline and `timeout`; an
// ending context aborts the request in flight. Thread-safe; nothing is kept between calls.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context/context.h"
#include "platform/error.h"

namespace platform::http {

struct Request {
  std::string method = "GET";
  std::string url;  // scheme://host[:port][/path][?query], already escaped: no blank, no control
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct Reply {
  int status = 0;
  std::multimap<std::string, std::string> headers;
  std::string body;
};

// The largest reply body Do accepts.
inline constexpr size_t kMaxReplyBody = size_t{16} << 20;

// Sends `req`. Any status is a reply. Errors: a malformed URL, a method or header name that is no
// token, a control character in a header value or the content type, a transport failure (the text
// names the method and the address without its query, which may carry codes or tokens), a reply
// body past kMaxReplyBody, or the context's own error when it ended first.
Result<Reply> Do(const context::Context& ctx, const Request& req,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Query escaping as browsers and most servers expect it: unreserved characters stay, a space
// becomes "+", every other byte "%XX".
std::string QueryEscape(std::string_view text);
// "k1=v1&k2=v2" with both sides query-escaped, in the given order.
std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace platform::http
