// The OAuth relay's addresses, and the pauses of the OAuth road (with a seam for tests).
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace rclone_fs::client::cloud_disk_store {

// relayBaseUrl followed by the fixed paths.
std::string RelayRedirectTarget();  // "/velmora/db.php"
std::string RelayTokenFront();      // "/auth2/refreshToken"
std::string RelayAuthFront();       // "/auth2/getAuthorize"
std::string RelayGetCode();         // "/auth2/getCode"

// The local OAuth listener of this process's own running flow (engine::OwnListenerPort):
// "http://127.0.0.1:PORT/", or nothing while none runs, when whoever serves the port is a
// stranger.
std::optional<std::string> OwnListenerBase();

struct OAuthTimes {
  std::chrono::milliseconds poll{std::chrono::seconds(1)};      // state search and code polling
  std::chrono::milliseconds flow{std::chrono::seconds(240)};    // one OAuth creation
  std::chrono::milliseconds request{std::chrono::seconds(30)};  // one relay or listener request
};
// The times in force; tests shorten them before a creation starts.
OAuthTimes& OAuthTiming();

}  // namespace rclone_fs::client::cloud_disk_store
