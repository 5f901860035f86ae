// The link-code authoriser: obtains a Baidu token for a Baidu Netdisk connection without the
// device receiving the OAuth redirect. The relay holds the authorisation code; the device polls
// the relay's "/sync/db.php" with its local IPv4 address, then exchanges the code through the
// Baidu client, naming the relay's "/velmora/db.php" as the redirect URI.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "baidupan/auth/auth.h"
#include "platform/error.h"

namespace backend::baidupan::auth {

// The error of a wait given up through Interrupt(). Always the very same value: compare with
// `err == InterruptError()`.
platform::Error InterruptError();

// Test seam: how long one second of the time-outs and of the pause between polls lasts
// (default: one second). Process-wide.
void SetSecondForTesting(std::chrono::nanoseconds second);

// Serves one authorisation for one caller at a time; make a new one for each.
class Auth {
 public:
  // `oauth_client` performs the code exchange; it is shared with the caller, not owned, and must
  // outlive this Auth.
  explicit Auth(const ::baidupan::auth::Auth& oauth_client);

  // Waits up to `timeout_seconds` for the relay to hand over an authorisation code. Ends with:
  // the code (possibly empty); "IP Acquisition fail" before any poll when the local address
  // cannot be learnt; "get code timeout"; InterruptError(); "fail to link" when the relay
  // answers "action" "0"; the JSON decoder's error for an answer that is not a link code.
  // A relay that cannot be reached, or answers with an empty body, is polled again after a
  // pause of a second, and a single poll never outlasts the time-out. Blocks the caller.
  platform::Result<std::string> GetCode(int64_t timeout_seconds);

  // GetCode, then the exchange of the code with Baidu. A GetCode failure comes back with the
  // empty Token and leaves LastToken() alone; otherwise LastToken() becomes what the exchange
  // returned (the empty Token when it failed) and the exchange's result is returned unchanged.
  platform::Result<::baidupan::auth::Token> Token(int64_t timeout_seconds);

  // Gives up a wait: the next pass of GetCode (now or later) ends with InterruptError().
  // May be called from any thread. Nothing clears it.
  void Interrupt();

  // The result of the last exchange made by Token.
  ::baidupan::auth::Token LastToken() const;

 private:
  const ::baidupan::auth::Auth& oauth_client_;
  std::atomic<bool> interrupted_{false};
  mutable std::mutex mu_;
  ::baidupan::auth::Token last_token_;  // guarded by mu_
};

}  // namespace backend::baidupan::auth
