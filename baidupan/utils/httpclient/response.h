// One HTTP reply as the callers of SendRequest hold it, and its printed form for error texts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace baidupan::httpclient {

// Canonical header name -> its values in the order received. std::map keeps the names in
// ascending byte order.
using HeaderMap = std::map<std::string, std::vector<std::string>>;

struct HttpResponse {
  int64_t StatusCode = 0;
  HeaderMap Header;
  std::string Body;
};

// The printed form used in error texts:
//   {StatusCode:404 Header:map[Content-Type:[text/html]] Body:[97 98]}
// headers by ascending name with their values in brackets, the body as its bytes in unsigned
// decimal; single blanks between entries and between values. Only the first kMaxFormattedBody
// bytes of the body are printed, then " ...(<size> bytes)".
inline constexpr size_t kMaxFormattedBody = 1024;
std::string Format(const HttpResponse& response);

// The error of a reply whose status is not 200, as every caller words it:
// "<op> HttpStatusCode is not equal to 200, <label>[<Format(response)>]".
platform::Error StatusNotOk(std::string_view op, std::string_view label,
                            const HttpResponse& response);

// The first letter and every letter after "-" in upper case, the other letters in lower case
// ("content-type" -> "Content-Type"). A name holding a byte that is not allowed in a header name
// is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// True when `name` is a non-empty run of the characters allowed in a header name.
bool IsHeaderName(std::string_view name);

}  // namespace baidupan::httpclient
