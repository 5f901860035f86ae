/*
 * Reads settings from environment variables, falling back to built-in defaults. Nothing is cached,
 * so a changed variable takes effect at the next call. Most accessors go through Get, timeouts
 * through Milliseconds, which also checks the number, and the per-provider ones build or look up
 * the variable's name from the provider type.
 */
#include "platform/settings.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <utility>

namespace platform::settings {
namespace {

struct ProviderEndpoint {
  std::string_view type;
  // A C string rather than a view, since getenv needs the terminating NUL.
  const char* variable;
  std::string_view fallback;
};

// The providers' public token endpoints: their token host followed by the fixed path.
constexpr std::array<ProviderEndpoint, 6> kProviderEndpoints{{
    {"box", "VELMORA_TOKEN_URL_BOX", "https://api.box.com/api/oauth2/token"},
    {"dropbox", "VELMORA_TOKEN_URL_DROPBOX", "https://api.dropbox.com/1/oauth2/token"},
    {"onedrive", "VELMORA_TOKEN_URL_ONEDRIVE",
     "https://login.microsoftonline.com/common/oauth2/v2.0/token"},
    {"pcloud", "VELMORA_TOKEN_URL_PCLOUD", "https://api.pcloud.com/oauth2_token"},
    {"drive", "VELMORA_TOKEN_URL_DRIVE", "https://oauth2.googleapis.com/token"},
    {"yandex", "VELMORA_TOKEN_URL_YANDEX", "https://oauth.yandex.com/token"},
}};

// A positive number of milliseconds from `name`, else `fallback`.
std::chrono::milliseconds Milliseconds(const char* name, std::chrono::milliseconds fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise be taken for a bad value.
  errno = 0;
  long long ms = std::strtoll(value, &end, 10);
  // The whole text must be the number: "60s" stops at the 's' and gives the fallback. So do 0 and
  // negative numbers, which means a timeout cannot be switched off this way.
  if (errno != 0 || *end != '\0' || ms <= 0) return fallback;
  return std::chrono::milliseconds(ms);
}

}  // namespace

// A variable that is set but empty gives the empty text, not `fallback`; Milliseconds treats that
// case as unset. The value is copied because a later change to the environment may invalidate
// getenv's pointer.
std::string Get(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string(fallback);
}

std::string DeviceKeyFile() { return Get("VELMORA_DEVICE_KEY_FILE", "/etc/base/rsa_private.pem"); }

std::string RelayBaseUrl() {
  return Get("VELMORA_RELAY_BASE_URL", "https://relay.velmora.invalid");
}

std::optional<std::string> ProviderTokenUrl(std::string_view type) {
  for (const auto& endpoint : kProviderEndpoints) {
    if (endpoint.type == type) return Get(endpoint.variable, endpoint.fallback);
  }
  return std::nullopt;
}

std::optional<std::string> RelayTokenUrl(std::string_view type) {
  auto endpoint = ProviderTokenUrl(type);
  if (!endpoint) return std::nullopt;
  // Both parts are read from the environment here, so overriding the provider's endpoint also
  // changes the address handed to the relay.
  return RelayBaseUrl() + "/auth2/refreshToken?org_token_url=" + *endpoint;
}

std::string BaiduOpenApiBaseUrl() {
  return Get("VELMORA_BAIDU_OPENAPI_BASE_URL", "https://openapi.baidu.com");
}

std::string BaiduPanApiBaseUrl() {
  return Get("VELMORA_BAIDU_PAN_API_BASE_URL", "https://pan.baidu.com");
}

std::string IpProbeAddress() { return Get("VELMORA_IP_PROBE_ADDRESS", "8.8.8.8:53"); }

std::string BaiduClientId() { return Get("VELMORA_BAIDU_CLIENT_ID", ""); }

std::string BaiduClientSecret() { return Get("VELMORA_BAIDU_CLIENT_SECRET", ""); }

std::string RcloneProgram() { return Get("VELMORA_RCLONE", "rclone"); }

std::chrono::milliseconds EngineCallTimeout() {
  return Milliseconds("VELMORA_ENGINE_CALL_TIMEOUT_MS", std::chrono::seconds(60));
}

std::chrono::milliseconds EngineIdleTimeout() {
  return Milliseconds("VELMORA_ENGINE_IDLE_TIMEOUT_MS", std::chrono::minutes(5));
}

int OAuthListenerPort() {
  const std::string text = Get("VELMORA_OAUTH_LISTENER_PORT", "");
  int port = 0;
  for (char c : text) {
    // Checking the range before each further digit keeps `port` at 655359 or less, so the int
    // cannot overflow on a long run of digits. "70000" passes the loop and is refused by the test
    // after it.
    if (c < '0' || c > '9' || port > 65535) return 53682;
    port = port * 10 + (c - '0');
  }
  return port > 0 && port <= 65535 ? port : 53682;
}

namespace {

// "dropbox" after the client id prefix gives VELMORA_OAUTH_CLIENT_ID_DROPBOX. The type is not
// checked against the endpoint table, so other types are looked up too.
std::string ByType(const char* prefix, std::string_view type) {
  std::string name = prefix;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (char c : type) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return Get(name.c_str(), "");
}

}  // namespace

std::string OAuthClientId(std::string_view type) {
  return ByType("VELMORA_OAUTH_CLIENT_ID_", type);
}

std::string OAuthClientSecret(std::string_view type) {
  return ByType("VELMORA_OAUTH_CLIENT_SECRET_", type);
}

}  // namespace platform::settings
