// The authorisation callback handler: a reverse proxy from the version-3 web server to the local
// OAuth listener's "/auth".
#include <fmt/core.h>

#include "platform/http/client.h"
#include "platform/http/request_context.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "rclone_fs/client/cloud_disk_store/store.h"
#include "rclone_fs/engine/rc_transport.h"

namespace rclone_fs::client::cloud_disk_store {
namespace {

constexpr auto kProxyTimeout = std::chrono::seconds(30);

// Headers that belong to one connection, not to the message: a proxy does not pass them on.
bool HopByHop(std::string_view name) {
  for (const char* h :
       {"Connection", "Keep-Alive", "Proxy-Connection", "Transfer-Encoding", "TE", "Trailer",
        "Upgrade", "Proxy-Authorization", "Proxy-Authenticate", "Content-Length", "Host"}) {
    if (platform::EqualFoldAscii(name, h)) return true;
  }
  return false;
}

void Proxy(platform::http::RequestContext& c, const std::string& escapedState) {
  const int port = platform::settings::OAuthListenerPort();
  engine::RcTransportOptions options;
  options.port = port;  // the fixed listener address: nothing of the request can change it
  options.connect_timeout = kProxyTimeout;
  options.io_timeout = kProxyTimeout;
  options.max_idle = 0;
  engine::RcTransport transport(std::move(options));

  const httplib::Request& in = c.Request();
  engine::RcRequest out;
  out.method = in.method;
  out.target = "/auth?state=" + escapedState;
  for (const auto& [name, value] : in.headers) {
    if (HopByHop(name) || platform::EqualFoldAscii(name, "Content-Type") ||
        platform::EqualFoldAscii(name, "REMOTE_ADDR") ||
        platform::EqualFoldAscii(name, "REMOTE_PORT") ||
        platform::EqualFoldAscii(name, "LOCAL_ADDR") ||
        platform::EqualFoldAscii(name, "LOCAL_PORT"))
      continue;
    out.headers.emplace_back(name, value);
  }
  out.content_type = in.get_header_value("Content-Type");
  out.body = in.body;

  httplib::Response& res = c.Writer();
  auto reply = transport.Send(Context(), out);
  if (!reply.ok()) {
    res.status = 502;
    res.set_content("", "text/plain");
    return;
  }
  res.status = reply.value.status;
  std::string contentType;
  for (const auto& [name, value] : reply.value.headers) {
    if (platform::EqualFoldAscii(name, "Content-Type")) {
      contentType = value;
    } else if (!HopByHop(name)) {
      res.headers.emplace(name, value);
    }
  }
  res.set_content(std::move(reply.value.body), contentType.c_str());
  if (contentType.empty()) res.headers.erase("Content-Type");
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
