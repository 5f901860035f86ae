// The HTTP/1.1 client of the engine child's remote-control endpoint.
//
// The child listens on this machine only, so this client does plain TCP to a numeric IPv4 address
// and nothing else: no TLS, no name lookup, no proxies, no redirects, no compression. What it does:
// basic authentication on every request, bodies read by Content-Length, by chunked transfer coding
// or until the peer closes, reply bodies streamed to a receiver that may stop early, kept-alive
// connections reused from a small idle pool, and cancellation by the caller's context (the socket
// in flight is shut down, which wakes any blocked wait at once).
//
// Linking this instead of a general-purpose HTTP library keeps TLS and compression libraries out of
// every program that carries the engine (the migration tools start in a few milliseconds).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context/context.h"
#include "platform/error.h"

namespace rclone_fs::engine {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RcRequest {
  std::string method = "GET";
  std::string target;  // origin form, already percent-encoded: "/rc/noop"
  Headers headers;     // extra headers, for example {"Range", "bytes=0-9"}
  // The body and its type. A POST always carries a Content-Length (0 for an empty body).
  std::string content_type;
  std::string body;
  // Bounds each single wait for the peer during this exchange; zero: the transport's io_timeout.
  std::chrono::milliseconds idle_timeout{0};
};

struct RcReply {
  int status = 0;
  Headers headers;   // as received, in order
  std::string body;  // the whole body, unless a receiver took it

  // The value of the first header named `name` (any case), or nullptr.
  const std::string* Header(std::string_view name) const;
};

// Takes a reply's body piece by piece; `head` holds the status and the headers. Returning false
// stops reading: the exchange then ends without error and its connection is closed, not reused.
using RcBodyReceiver = std::function<bool(const RcReply& head, std::string_view piece)>;

struct RcTransportOptions {
  std::string address = "127.0.0.1";  // numeric IPv4 only
  int port = 0;
  // Sent as basic authentication; nothing is sent when both are empty.
  std::string user, pass;
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  // Bounds each single wait for the peer (one send, one receive), not the whole exchange: long
  // operations of the engine are bounded by the caller's context instead.
  std::chrono::milliseconds io_timeout = std::chrono::hours(24);
  size_t max_idle = 16;               // idle connections kept for reuse
  size_t max_head_bytes = 64 * 1024;  // status line and headers (and a chunked body's trailers)
  size_t max_body_bytes = 128 << 20;  // a body kept in RcReply::body (a receiver bounds its own)
};

// Thread-safe: any number of threads may send at once, each on its own connection.
class RcTransport {
 public:
  explicit RcTransport(RcTransportOptions options);
  ~RcTransport();
  RcTransport(const RcTransport&) = delete;
  RcTransport& operator=(const RcTransport&) = delete;

  // Sends `req` and reads its reply. With a `receive`, the body goes to it instead of
  // `RcReply::body`. Interim (1xx) replies are passed over. Any status is a reply, not an error.
  //
  // Errors: the context's own error value when `ctx` ended before or during the exchange (an
  // exchange that completed is a reply, however soon after it the context ends);
  // context::DeadlineExceeded() when one wait for the peer passed the idle limit; otherwise a text
  // saying what failed ("connect to 127.0.0.1:5572: Connection refused", "malformed reply: ...",
  // "connection closed before the reply", ...), the bytes already given to a receiver being given.
  // A reused connection that turns out closed before any byte of the reply came is replaced by a
  // new one and the request sent again, once, for GET and HEAD only: any other method may have had
  // its effect.
  platform::Result<RcReply> Send(const platform::context::Context& ctx, const RcRequest& req,
                                 const RcBodyReceiver& receive = {});

  // For tests and measurements.
  size_t IdleConnections() const;
  uint64_t ConnectionsOpened() const;

  struct Conn;  // opaque

 private:
  std::unique_ptr<Conn> TakeIdle();
  void GiveBack(std::unique_ptr<Conn> conn);

  const RcTransportOptions options_;
  const std::string fixed_head_;  // the Host and Authorization lines
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Conn>> idle_;
  uint64_t opened_ = 0;
};

}  // namespace rclone_fs::engine
