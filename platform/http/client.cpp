#include "platform/http/client.h"

#include <fmt/core.h>
#include <httplib.h>

#include <algorithm>

#include "platform/http/exchange.h"
#include "platform/http/head.h"
#include "platform/text.h"

namespace platform::http {
namespace {

struct Target {
  std::string origin;  // scheme://host[:port]
  std::string path;    // /path?query
  std::string host;    // without the brackets of an IPv6 literal
  int port = 0;
};

// Host and port of the origin; the library reads them alike. False for a port that is no number.
bool SplitHostPort(std::string_view authority, bool https, Target& t) {
  size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) != std::string_view::npos) {
    colon = std::string_view::npos;  // the colons of an IPv6 literal
  }
  t.port = https ? 443 : 80;
  if (colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != port.npos) {
      return false;
    }
    t.port = std::stoi(std::string(port));
    authority = authority.substr(0, colon);
  }
  if (authority.size() >= 2 && authority.front() == '[' && authority.back() == ']') {
    authority = authority.substr(1, authority.size() - 2);
  }
  t.host = std::string(authority);
  return true;
}

Result<Target> Split(const std::string& url) {
  // Sent as they are, a line break would end the request line and start a header of its own.
  if (HasBlankOrAsciiControl(url)) {
    return Error::New("malformed URL: a blank or a control character");
  }
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return Error::New("malformed URL: no scheme");
  std::string scheme = url.substr(0, scheme_end);
  if (scheme != "http" && scheme != "https") {
    return Error::New(fmt::format("unsupported URL scheme \"{}\"", scheme));
  }
  size_t path_start = url.find_first_of("/?", scheme_end + 3);
  Target t;
  t.origin = url.substr(0, path_start);
  if (t.origin.size() == scheme_end + 3) return Error::New("malformed URL: no host");
  t.path = path_start == std::string::npos ? "/" : url.substr(path_start);
  if (t.path[0] == '?') t.path = "/" + t.path;
  if (!SplitHostPort(std::string_view(t.origin).substr(scheme_end + 3), scheme == "https", t)) {
    return Error::New("malformed URL: bad port");
  }
  return t;
}

// The address for error texts: no query.
std::string Named(const Request& req, const Target& t) {
  return fmt::format("{} {}{}", req.method, t.origin, t.path.substr(0, t.path.find('?')));
}

}  // namespace

Result<Reply> Do(const context::Context& ctx, const Request& req,
                 std::chrono::milliseconds timeout) {
  if (Error err = ctx.Err(); !err.ok()) return err;
  auto target = Split(req.url);
  if (!target.ok()) return target.err;
  // A method or a field name that is no token could end its word of the head, or the head.
  if (!IsToken(req.method)) return Error::New("invalid request: a method that is not a token");
  for (const auto& [name, value] : req.headers) {
    if (!IsToken(name)) return Error::New("invalid request: a header name that is not a token");
    if (HasAsciiControl(value)) {
      return Error::New("invalid request: a control character in a header");
    }
  }
  if (HasAsciiControl(req.content_type)) {
    return Error::New("invalid request: a control character in the content type");
  }
  httplib::Client client(target.value.origin);
  client.set_url_encode(false);
  client.set_follow_location(false);
  client.set_connection_timeout(timeout);
  client.set_read_timeout(timeout);
  client.set_write_timeout(timeout);
  // An ending context shuts the socket in flight, which wakes the blocked read at once.
  ExchangeSocket socket(client);
  auto stop = ctx.OnDone([&socket] { socket.Stop(); });

  httplib::Request r;
  r.method = req.method;
  r.path = target.value.path;
  for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
  if (!req.content_type.empty()) r.headers.emplace("Content-Type", req.content_type);
  r.body = req.body;
  // Replies come from peers on the network: a body past the cap ends the exchange.
  std::string body;
  bool too_large = false;
  r.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    too_large = body.size() + n > kMaxReplyBody;
    if (!too_large) body.append(data, n);
    return !too_large;
  };
  // The library's limits bound each wait; this bounds the whole exchange.
  // The caller's deadline, when it comes first, ends the exchange through the context: the
  // library's own waits stay longer, so that its time-out never reads as the caller's.
  auto deadline = context::Clock::now() + timeout;
  if (auto d = ctx.Deadline(); d && *d < deadline) deadline = *d;
  bool late = false;
  httplib::Response res;
  httplib::Error error = httplib::Error::Success;
  bool sent = false;
  {
    ExchangeDeadline whole([&socket] { socket.Stop(); }, deadline);
    sent = client.send(r, res, error);
    // The library's own time-out of a wait may end the exchange just as the deadline passes:
    // that is the deadline too.
    late = whole.fired() || context::Clock::now() >= deadline;
  }
  stop.reset();
  if (Error err = ctx.Err(); !err.ok()) return err;
  if (late && !sent) {
    // The caller's own deadline, when it is the one that passed, reads as the context's.
    // Its timer ends the context any moment now: wait for it, so that a caller that sees this
    // error also sees its context ended.
    if (auto d = ctx.Deadline(); d && *d <= deadline) {
      ctx.Wait();
      return ctx.Err();
    }
    return Error::New(
        fmt::format("{}: timed out after {} ms", Named(req, target.value), timeout.count()));
  }
  if (too_large) {
    return Error::New(fmt::format("{}: reply body larger than {} bytes", Named(req, target.value),
                                  kMaxReplyBody));
  }
  if (!sent) {
    return Error::New(
        fmt::format("{}: {}", Named(req, target.value),
                    TransportFailure(error, target.value.host, target.value.port, deadline)));
  }
  Reply reply;
  reply.status = res.status;
  for (const auto& [k, v] : res.headers) reply.headers.emplace(k, v);
  reply.body = std::move(body);
  return reply;
}

std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // Spelled out rather than isalnum: the locale must not widen what stays unescaped.
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += QueryEscape(k) + "=" + QueryEscape(v);
  }
  return out;
}

}  // namespace platform::http
