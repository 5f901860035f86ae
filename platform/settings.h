// Values the system treats as settings: each has a default and can be overridden by an
// environment variable, read at the moment of the call. Secrets have no built-in value.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace platform::settings {

// The value of environment variable `name`, or `fallback` when it is unset.
std::string Get(const char* name, std::string_view fallback);

std::string DeviceKeyFile();  // VELMORA_DEVICE_KEY_FILE
std::string RelayBaseUrl();   // VELMORA_RELAY_BASE_URL
// The OAuth token endpoint of a provider, by cloud-disk type ("box", "dropbox", "onedrive",
// "pcloud", "drive", "yandex"); nothing for any other type. VELMORA_TOKEN_URL_<TYPE>.
std::optional<std::string> ProviderTokenUrl(std::string_view type);
// The relay's token front for a provider: RelayBaseUrl() + "/auth2/refreshToken?org_token_url="
// + the provider's token endpoint, unescaped; nothing for a type without an endpoint.
std::optional<std::string> RelayTokenUrl(std::string_view type);
std::string BaiduOpenApiBaseUrl();  // VELMORA_BAIDU_OPENAPI_BASE_URL
std::string BaiduPanApiBaseUrl();   // VELMORA_BAIDU_PAN_API_BASE_URL
std::string IpProbeAddress();       // VELMORA_IP_PROBE_ADDRESS (host:port)
std::string BaiduClientId();        // VELMORA_BAIDU_CLIENT_ID (no default)
std::string BaiduClientSecret();    // VELMORA_BAIDU_CLIENT_SECRET (no default)
std::string RcloneProgram();        // VELMORA_RCLONE
// How long one call to the engine child may take when its caller set no deadline:
// VELMORA_ENGINE_CALL_TIMEOUT_MS, in milliseconds (default 60000).
std::chrono::milliseconds EngineCallTimeout();
// How long a transfer through the engine (a ranged read, an upload, a move) may go without
// progress; its total time has no bound but the caller's. VELMORA_ENGINE_IDLE_TIMEOUT_MS, in
// milliseconds (default 300000).
std::chrono::milliseconds EngineIdleTimeout();
// Port of the local OAuth listener, whose host is always 127.0.0.1. VELMORA_OAUTH_LISTENER_PORT
// (53682 when unset or not a port number).
int OAuthListenerPort();
// The OAuth client of a provider that the device sends itself, by cloud-disk type; empty when
// unset (the relay then supplies the provider's client). VELMORA_OAUTH_CLIENT_ID_<TYPE> and
// VELMORA_OAUTH_CLIENT_SECRET_<TYPE>, TYPE in capitals ("DROPBOX").
std::string OAuthClientId(std::string_view type);
std::string OAuthClientSecret(std::string_view type);

}  // namespace platform::settings
