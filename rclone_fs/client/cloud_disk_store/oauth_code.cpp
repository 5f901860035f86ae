// The state capture and the code hand-over of an OAuth creation.
#include <fmt/core.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "platform/http/client.h"
#include "rclone_fs/client/cloud_disk_store/oauth_capture.h"
#include "rclone_fs/client/cloud_disk_store/oauth_relay.h"
#include "rclone_fs/client/cloud_disk_store/store.h"
#include "rclone_fs/engine/oauth_flow.h"

namespace rclone_fs::client::cloud_disk_store {
namespace {

constexpr std::string_view kLinkMarker = "http://127.0.0.1";
constexpr std::string_view kStateMarker = "state=";

Error Canceled(const Context& ctx, const char* text) { return Error::Wrap(ctx.Err(), text); }

}  // namespace

Result<std::string> CloudDiskStore::getOauthState(const Context& ctx,
                                                  const std::function<void()>& onCapturing) {
  auto capture = LogCapture::Start();
  if (!capture.ok()) return capture.err;
  if (onCapturing) onCapturing();
  // The capture ends, and the log gets its output back, on every way out.
  for (;;) {
    if (ctx.Done()) return Canceled(ctx, "cancel get oauth state");
    if (capture.value->Unread().find(engine::kOAuthPrompt) != std::string::npos) {
      while (auto line = capture.value->TakeLine()) {
        if (ctx.Done()) return Canceled(ctx, "cancel get oauth state");
        size_t at = line->find(kStateMarker);
        if (at != std::string::npos && line->find(kLinkMarker) != std::string::npos) {
          return line->substr(at + kStateMarker.size());
        }
      }
    }
    ctx.WaitFor(OAuthTiming().poll);
  }
}

Result<oauthResp> CloudDiskStore::getOauthRespResult(const Context& ctx, const std::string& state) {
  platform::http::Request req;
  req.url = RelayGetCode() + "?state=" + platform::http::QueryEscape(state);
  auto reply = platform::http::Do(ctx, req, OAuthTiming().request);
  if (!reply.ok()) return Error::Wrap(reply.err, "Failed to get oauth code");
  // The status is not judged: the body says whether the code is there.
  nlohmann::json body = nlohmann::json::parse(reply.value.body, nullptr, false);
  if (body.is_null()) return oauthResp{};  // nothing yet, like an object without the keys
  if (body.is_discarded() || !body.is_object()) {
    return Error::Wrap(Error::New("the relay's reply is not a JSON object"),
                       "Failed to unmarshal oauth code");
  }
  oauthResp resp;
  for (auto [key, field] : {std::pair{"code", &resp.Code}, std::pair{"state", &resp.State},
                            std::pair{"hostname", &resp.Hostname}}) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) continue;  // a missing key leaves the field empty
    // Not passed over: a code that is no text would leave the polling waiting for nothing.
    if (!it->is_string()) {
      return Error::Wrap(Error::New(fmt::format("the relay's \"{}\" is not a text", key)),
                         "Failed to unmarshal oauth code");
    }
    *field = it->get<std::string>();
  }
  return resp;
}

Result<oauthResp> CloudDiskStore::getCode(const Context& ctx, const std::string& state) {
  for (;;) {
    if (ctx.Done()) return Canceled(ctx, "cancel get oauth code");
    auto resp = getOauthRespResult(ctx, state);
    // A poll cut short by the context ending is the cancellation, not a relay failure.
    if (!resp.ok() && ctx.Done()) return Canceled(ctx, "cancel get oauth code");
    if (!resp.ok()) return Error::Wrap(resp.err, "Failed to get oauth code");
    if (!resp.value.Code.empty() && !resp.value.State.empty()) return resp.value;
    ctx.WaitFor(OAuthTiming().poll);
  }
}

Error CloudDiskStore::getCodeForward(const Context& ctx, const std::string& state) {
  auto resp = getCode(ctx, state);
  if (!resp.ok()) return Error::Wrap(resp.err, "Failed to get oauth result");
  // The code is a secret: it goes to this process's own flow listener, never to whoever else
  // serves the port once the flow has ended.
  const std::optional<std::string> listener = OwnListenerBase();
  if (!listener) {
    return Error::Wrap(Error::New("no authorisation listener of this process is running"),
                       "Failed to post oauth result");
  }
  platform::http::Request req;
  req.method = "POST";
  req.url = *listener;
  req.content_type = "application/x-www-form-urlencoded";
  // The engine's own state, not the relay's copy.
  req.body = platform::http::EncodeForm(
      {{"code", resp.value.Code}, {"state", state}, {"hostname", resp.value.Hostname}});
  auto reply = platform::http::Do(ctx, req, OAuthTiming().request);
  if (!reply.ok()) return Error::Wrap(reply.err, "Failed to post oauth result");
  return {};
}

}  // namespace rclone_fs::client::cloud_disk_store
