// The OAuth 2.0 authorisation-code flow that the engine runs while it creates a remote of an
// OAuth backend: this adapter plays the engine's part in this process.
//
// The flow serves a local listener on 127.0.0.1 (port: setting VELMORA_OAUTH_LISTENER_PORT) and
// writes through the standard log (platform/stdlog) a line ending with the link
// "http://127.0.0.1:PORT/auth?state=STATE", then the log-in prompt `kOAuthPrompt`. The listener
// answers:
//   - "/auth?state=STATE": 307 to the authorisation URL of the client settings, with the client's
//     query (client_id when set, redirect_uri, response_type=code, scope, state); 400 for any
//     other state;
//   - "/" (query or form: code, state, hostname): only a request that carries the flow's state
//     counts. With a code, the code is taken; without one, the flow ends with an error (the way
//     a pending flow is cancelled). Any other request is refused (400) and the flow waits on.
// The listener keeps every request within small limits (oauth_listener.h), so that no local
// client can hold it, and it closes every connection when the flow ends.
// With the code, the authorisation check of the options runs (it may change the client settings),
// then the code is exchanged at the token URL with the process's HTTP client.
//
// One flow at a time per process: a second one cannot bind the port while the first serves it.
#pragma once

#include <optional>
#include <string>

#include "rclone_fs/engine/registry.h"

namespace rclone_fs::engine {

inline constexpr const char* kOAuthPrompt = "Log in and authorize Velmora for access";

// Runs the flow with `options` (whose client settings the check may change) and gives the token
// as the engine stores it: JSON with access_token, token_type, refresh_token and expiry. Ends with
// the context's error when `ctx` ends first; the port is free again when it returns.
Result<std::string> RunOAuthFlow(const Context& ctx, OAuthOptions& options);

// The port that this process's own flow listener serves, or nothing while none does. Whoever
// forwards a browser to the listener asks this first: while no flow runs, any local user could
// serve that port.
std::optional<int> OwnListenerPort();

// Reports `port` as served by this process's own listener for the object's lifetime. A flow holds
// one while its listener is bound; a test may hold one for a stand-in listener.
class OwnListenerMark {
 public:
  explicit OwnListenerMark(int port);
  ~OwnListenerMark();
  OwnListenerMark(const OwnListenerMark&) = delete;
  OwnListenerMark& operator=(const OwnListenerMark&) = delete;
  int port() const { return port_; }

 private:
  const int port_;
};

}  // namespace rclone_fs::engine
