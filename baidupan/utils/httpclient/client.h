// SendRequest: the one function through which the Baidu client talks HTTP.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "baidupan/utils/httpclient/response.h"
#include "platform/error.h"

namespace baidupan::httpclient {

// What SendRequest gives back: the reply as far as one was had (status 0 and no headers when
// none) and the failure, when there was one.
struct SendResult {
  HttpResponse response;
  platform::Error err;
};

// Time limits of one request. `io` bounds each wait for the peer while sending and receiving;
// `total` the whole request, redirects included.
struct Limits {
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  std::chrono::milliseconds io{std::chrono::seconds(120)};
  std::chrono::milliseconds total{std::chrono::minutes(5)};
};

// No reply of the Baidu API comes near this; a longer body is an error, not held in memory.
inline constexpr size_t kMaxBodyBytes = 16 << 20;

// Sends one request to `url` (http or https; https verifies the peer's certificate against the
// system's store) and reads the whole reply, following redirects as HTTP clients do by default:
// up to 10; after 301, 302 and 303 a request other than GET or HEAD is repeated as GET without
// body, after 307 and 308 as it was; a custom Host goes only to the URL's own host.
//   - method exactly "POST": `body` is sent with Content-Type application/x-www-form-urlencoded;
//     exactly "PUT": `body` is sent without a content type; any other method: no body.
//   - `headers`: the key "host" (exactly) names the host in the Host header while the connection
//     still goes to the URL's host; other keys are put in canonical form and set to the one
//     value given, replacing earlier ones (the content type above included).
// Failures (the status is never judged here):
//   - request cannot be built (malformed URL, method or header): status 0, nothing else;
//   - transport failure: status 0 and no headers, or, when it came after a reply (too many
//     redirects), that reply's status and headers; no body;
//   - reading the body failed, or it passed kMaxBodyBytes: the status, headers and the bytes
//     read so far;
//   - the deadline `total` passed: "no reply within <n> ms", nothing of the reply.
// Reply header values come as sent, and a redirect's Location is requested exactly as sent.
// A failure text names the request by method and address only: never its query text, which
// carries tokens and the client secret.
// Thread-safe; nothing is kept between calls.
SendResult SendRequest(std::string_view method, std::string_view url, std::string_view body,
                       const std::map<std::string, std::string>& headers,
                       const Limits& limits = {});

}  // namespace baidupan::httpclient
