#include "rclone_fs/engine/oauth_flow.h"

#include <fmt/core.h>

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>

#include "platform/http/client.h"
#include "platform/settings.h"
#include "platform/stdlog/stdlog.h"
#include "rclone_fs/engine/oauth_listener.h"
#include "rclone_fs/engine/random.h"

namespace rclone_fs::engine {
namespace {

constexpr auto kBindPatience = std::chrono::seconds(3);  // a cancelled flow frees the port soon
constexpr auto kExchangeTimeout = std::chrono::seconds(60);

// The mark of the listener that serves now; nullptr when none does.
std::mutex own_listener_mu;
const OwnListenerMark* own_listener = nullptr;

std::string AuthCodeUrl(const OAuth2Config& c, const std::string& state) {
  std::vector<std::pair<std::string, std::string>> q;
  if (!c.ClientID.empty()) q.emplace_back("client_id", c.ClientID);
  q.emplace_back("redirect_uri", c.RedirectURL);
  q.emplace_back("response_type", "code");
  if (!c.Scopes.empty()) {
    std::string scope;
    for (const auto& s : c.Scopes) scope += (scope.empty() ? "" : " ") + s;
    q.emplace_back("scope", scope);
  }
  q.emplace_back("state", state);
  const char sep = c.AuthURL.find('?') == std::string::npos ? '?' : '&';
  return c.AuthURL + sep + platform::http::EncodeForm(q);
}

std::string Rfc3339(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// What the listener received: the code with its form, or why the flow ended.
struct Outcome {
  std::mutex mu;
  std::condition_variable_any cv;
  std::optional<AuthResult> auth;
  Error failure;
  bool done = false;

  void Finish(std::optional<AuthResult> a, Error err) {
    std::lock_guard lock(mu);
    if (done) return;
    auth = std::move(a);
    failure = std::move(err);
    done = true;
    cv.notify_all();
  }
};

ListenerReply Page(int status, const std::string& text) {
  return {status, "", "text/html; charset=utf-8",
          "<!DOCTYPE html><html><body><p>" + text + "</p></body></html>"};
}

// The flow's answers to the listener's requests.
ListenerReply Answer(const ListenerRequest& req, const std::string& state,
                     const std::string& auth_url, Outcome& outcome) {
  if (req.path == "/auth") {
    if (req.method != "GET") return Page(405, "Method not allowed.");
    if (req.Param("state") != state) return Page(400, "State mismatch.");
    return {307, auth_url, "", ""};
  }
  if (req.path != "/") return Page(404, "Not found.");
  if (req.method != "GET" && req.method != "POST") return Page(405, "Method not allowed.");
  // Only the flow's own state may end it: any local client can reach this port.
  if (req.Param("state") != state) return Page(400, "State mismatch.");
  const std::string code = req.Param("code");
  if (code.empty()) {
    outcome.Finish(std::nullopt, Error::New("no code returned by the authorisation"));
    return Page(400, "No code returned: the authorisation was ended.");
  }
  AuthResult auth;
  auth.OK = true;
  auth.Code = code;
  for (const auto& [k, v] : req.params) auth.Form.emplace(k, v);  // first value of each key
  outcome.Finish(std::move(auth), {});
  return Page(200, "Success! All done. Please go back to Velmora.");
}

// Binds the listener, retrying while a flow that has just ended still holds the port.
Error StartListener(const Context& ctx, LoopbackListener& listener, int port) {
  const auto give_up = std::chrono::steady_clock::now() + kBindPatience;
  for (;;) {
    Error err = listener.Start(port);
    if (err.ok()) return {};
    if (std::chrono::steady_clock::now() >= give_up) {
      return Error::New(
          fmt::format("failed to start the authorisation listener: 127.0.0.1:{} is in use", port));
    }
    if (ctx.WaitFor(std::chrono::milliseconds(50))) return ctx.Err();
  }
}

Result<std::string> Exchange(const Context& ctx, const OAuth2Config& c, const std::string& code) {
  std::vector<std::pair<std::string, std::string>> form = {
      {"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", c.RedirectURL}};
  if (!c.ClientID.empty()) form.emplace_back("client_id", c.ClientID);
  if (!c.ClientSecret.empty()) form.emplace_back("client_secret", c.ClientSecret);
  platform::http::Request req;
  req.method = "POST";
  req.url = c.TokenURL;
  req.content_type = "application/x-www-form-urlencoded";
  req.body = platform::http::EncodeForm(form);
  req.headers = {{"Accept", "application/json"}};
  auto reply = platform::http::Do(ctx, req, kExchangeTimeout);
  if (!reply.ok()) return Error::Wrap(reply.err, "failed to get token");
  if (reply.value.status < 200 || reply.value.status > 299) {
    // The body is not quoted: it may echo the code or the client secret.
    return Error::New(fmt::format("failed to get token: HTTP status {}", reply.value.status));
  }
  Json body = Json::parse(reply.value.body, nullptr, false);
  if (!body.is_object() || !body.contains("access_token") || !body["access_token"].is_string() ||
      body["access_token"].get<std::string>().empty()) {
    return Error::New("failed to get token: the reply holds no access token");
  }
  Json token = {{"access_token", body["access_token"]},
                {"token_type", body.value("token_type", std::string("Bearer"))}};
  if (body.contains("refresh_token") && body["refresh_token"].is_string()) {
    token["refresh_token"] = body["refresh_token"];
  }
  if (body.contains("expires_in") && body["expires_in"].is_number() &&
      body["expires_in"].get<double>() > 0) {
    token["expiry"] = Rfc3339(std::time(nullptr) + body["expires_in"].get<std::time_t>());
  } else {
    token["expiry"] = "0001-01-01T00:00:00Z";
  }
  return token.dump();
}

}  // namespace

std::optional<int> OwnListenerPort() {
  std::lock_guard lock(own_listener_mu);
  if (own_listener == nullptr) return std::nullopt;
  return own_listener->port();
}

OwnListenerMark::OwnListenerMark(int port) : port_(port) {
  std::lock_guard lock(own_listener_mu);
  own_listener = this;
}

OwnListenerMark::~OwnListenerMark() {
  std::lock_guard lock(own_listener_mu);
  if (own_listener == this) own_listener = nullptr;  // a later mark stays
}

Result<std::string> RunOAuthFlow(const Context& ctx, OAuthOptions& options) {
  if (!options.OAuth2Config) return Error::New("the backend gave no OAuth client settings");
  OAuth2Config& config = *options.OAuth2Config;
  const int port = platform::settings::OAuthListenerPort();
  const std::string state = RandomHex(16);
  const std::string auth_url = AuthCodeUrl(config, state);
  Outcome outcome;
  {
    LoopbackListener listener(
        [&](const ListenerRequest& req) { return Answer(req, state, auth_url, outcome); },
        ListenerLimits{});
    if (Error err = StartListener(ctx, listener, port); !err.ok()) return err;
    const OwnListenerMark mark(port);  // ends before the listener stops
    // A flow ended before it served must not announce itself: the next flow's state search may
    // be reading the log already.
    if (ctx.Done()) return ctx.Err();
    platform::stdlog::Printf(
        "If your browser doesn't open automatically go to the following link: "
        "http://127.0.0.1:{}/auth?state={}",
        port, state);
    platform::stdlog::Print(kOAuthPrompt);
    platform::stdlog::Print("Waiting for code...");
    bool done;
    {
      // Released before the listener stops: its handler takes this lock.
      std::unique_lock lock(outcome.mu);
      done = outcome.cv.wait(lock, ctx.StopToken(), [&] { return outcome.done; });
    }
    if (!done) return ctx.Err();
  }  // the listener stops here, closing every connection: the port is free
  if (!outcome.failure.ok()) return outcome.failure;
  if (options.CheckAuth) {
    if (Error err = options.CheckAuth(config, *outcome.auth); !err.ok()) return err;
  }
  return Exchange(ctx, config, outcome.auth->Code);
}

}  // namespace rclone_fs::engine
