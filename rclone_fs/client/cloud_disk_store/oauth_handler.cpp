// The authorisation callback handler: a reverse proxy from the version-3 web server to the local
// OAuth listener's "/auth".
#include <fmt/core.h>

#include <optional>

#include "platform/http/client.h"
#include "platform/http/request_context.h"
#include "platform/text.h"
#include "rclone_fs/client/cloud_disk_store/store.h"
#include "rclone_fs/engine/oauth_flow.h"
#include "rclone_fs/engine/rc_transport.h"

namespace rclone_fs::client::cloud_disk_store {
namespace {

constexpr auto kProxyTimeout = std::chrono::seconds(30);

// The browser's headers that reach the listener: what a page of the flow is served by. Whatever
// else the browser sends the service's origin (cookies, log-ins, tokens, proofs of possession,
// a front proxy's notes on the user) is no business of the listener, whatever its name. The
// body's type and length go on their own way.
bool Forwarded(std::string_view name) {
  for (const char* h : {"Accept", "Accept-Language", "User-Agent"}) {
    if (platform::EqualFoldAscii(name, h)) return true;
  }
  return false;
}

void Proxy(platform::http::RequestContext& c, const std::string& escapedState) {
  httplib::Response& res = c.Writer();
  // Only this process's own flow listener gets the browser: while no flow runs, whoever serves the
  // port is a stranger.
  const std::optional<int> port = engine::OwnListenerPort();
  if (!port) {
    res.status = 502;
    res.set_content("", "text/plain");
    return;
  }
  engine::RcTransportOptions options;
  options.port = *port;  // the fixed listener address: nothing of the request can change it
  options.connect_timeout = kProxyTimeout;
  options.io_timeout = kProxyTimeout;
  options.max_idle = 0;
  engine::RcTransport transport(std::move(options));

  const httplib::Request& in = c.Request();
  engine::RcRequest out;
  out.method = in.method;
  out.target = "/auth?state=" + escapedState;
  // A control character has no place in a field value: such a page header is left behind, and a
  // body whose type holds one is not forwarded at all, since its type could not be told.
  for (const auto& [name, value] : in.headers) {
    if (Forwarded(name) && !platform::HasAsciiControl(value)) out.headers.emplace_back(name, value);
  }
  out.content_type = in.get_header_value("Content-Type");
  if (platform::HasAsciiControl(out.content_type)) {
    res.status = 400;
    res.set_content("", "text/plain");
    return;
  }
  out.body = in.body;

  auto reply = transport.Send(Context(), out);
  if (!reply.ok()) {
    res.status = 502;
    res.set_content("", "text/plain");
    return;
  }
  // Back to the browser goes what the flow needs, under the service's origin: the status, where a
  // redirect leads, and the page. No cookie, script policy or other header of the listener.
  res.status = reply.value.status;
  if (res.status >= 300 && res.status < 400) {
    if (const std::string* location = reply.value.Header("Location")) {
      res.set_header("Location", *location);
    }
  }
  const std::string* type = reply.value.Header("Content-Type");
  res.set_content(std::move(reply.value.body), type ? type->c_str() : "");
  if (type == nullptr) res.headers.erase("Content-Type");
}

}  // namespace

platform::http::HandlerFunc CloudDiskStore::GetAuthHandel() {
  static const platform::http::HandlerFunc handler =
      [](platform::http::RequestContext& c) -> std::pair<std::any, Error> {
    const std::string state = c.Query("state");
    if (state.empty()) return {std::any(), Error::Coded(platform::Code{}, "state is empty")};
    // The target is the listener's fixed address with the escaped state: it always parses.
    Proxy(c, platform::http::QueryEscape(state));
    return {std::any(), Error()};
  };
  return handler;
}

}  // namespace rclone_fs::client::cloud_disk_store
