/*
 * Builds the relay's addresses by asking the settings for the base URL on each call and appending
 * a fixed path, and holds the OAuth times.
 */
#include "rclone_fs/client/cloud_disk_store/oauth_relay.h"

#include <fmt/core.h>

#include "platform/settings.h"
#include "rclone_fs/engine/oauth_flow.h"

namespace rclone_fs::client::cloud_disk_store {

std::string RelayRedirectTarget() { return platform::settings::RelayBaseUrl() + "/velmora/db.php"; }
std::string RelayTokenFront() { return platform::settings::RelayBaseUrl() + "/auth2/refreshToken"; }
std::string RelayAuthFront() { return platform::settings::RelayBaseUrl() + "/auth2/getAuthorize"; }
std::string RelayGetCode() { return platform::settings::RelayBaseUrl() + "/auth2/getCode"; }

std::optional<std::string> OwnListenerBase() {
  const std::optional<int> port = engine::OwnListenerPort();
  if (!port) return std::nullopt;
  return fmt::format("http://127.0.0.1:{}/", *port);
}

OAuthTimes& OAuthTiming() {
  // Built on the first call and shared by the whole process; the returned reference lets a caller
  // change the times in place.
  static OAuthTimes times;
  return times;
}

}  // namespace rclone_fs::client::cloud_disk_store
