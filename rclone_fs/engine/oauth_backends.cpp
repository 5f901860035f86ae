/*
 * Builds the single-step configuration callback of each OAuth backend from a fixed provider table
 * and the platform settings. A lookup by name binds the matching table entry into the callback;
 * the settings are asked only when that callback runs, and it returns a fresh options object each
 * time. Two backends depart from the table: drive derives its scopes from the remote's own
 * configuration, and pcloud adds a check that runs after authorisation and rewrites the token URL.
 * That check writes to the configuration map passed to the callback, so the map has to outlive it.
 */
#include "rclone_fs/engine/oauth_backends.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/settings.h"
#include "rclone_fs/engine/fs.h"

namespace rclone_fs::engine {
namespace {

struct Provider {
  const char* name;
  const char* auth_url;
  std::vector<std::string> scopes;
};

// The providers' public authorisation endpoints and the scopes the backends ask for. Token
// endpoints are settings (VELMORA_TOKEN_URL_<TYPE>).
const std::array<Provider, 6>& Providers() {
  static const std::array<Provider, 6> kProviders{{
      {"box", "https://app.box.com/api/oauth2/authorize", {}},
      {"dropbox",
       "https://www.dropbox.com/oauth2/authorize",
       {"files.metadata.write", "files.content.write", "files.content.read", "sharing.write",
        "account_info.read"}},
      {"onedrive",
       "https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
       {"Files.Read", "Files.ReadWrite", "Files.Read.All", "Files.ReadWrite.All", "offline_access",
        "Sites.Read.All"}},
      {"pcloud", "https://my.pcloud.com/oauth2/authorize", {}},
      {"drive", "https://accounts.google.com/o/oauth2/auth", {}},
      {"yandex", "https://oauth.yandex.com/authorize", {}},
  }};
  return kProviders;
}

constexpr const char* kPcloudDefaultHost = "api.pcloud.com";

// Splits the comma-separated list and prefixes each name. For "drive,drive.file" (16 characters)
// the first pass ends at 5 and the second at 16; start then becomes 17 and the loop stops. Empty
// parts are skipped, but blanks around a name are kept.
std::vector<std::string> DriveScopes(const ConfigMap& m) {
  std::vector<std::string> scopes;
  std::string list = m.Get("scope").value_or("drive");
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string scope = list.substr(start, end - start);
    if (!scope.empty()) scopes.push_back("https://www.googleapis.com/auth/" + scope);
    start = end + 1;
  }
  return scopes;
}

// pCloud answers with the API host of the account's region; the token is fetched there, and the
// remote keeps the host.
CheckAuthFn PcloudCheck(ConfigMap& m) {
  // Captures the map by reference: the host must land in the caller's own map, not in a copy.
  return [&m](OAuth2Config& config, const AuthResult& auth) -> Error {
    std::string host;
    if (auto it = auth.Form.find("hostname"); it != auth.Form.end()) host = it->second;
    if (host.empty()) host = kPcloudDefaultHost;
    // A host and nothing else: no path, query, user part, blank or control character (it goes
    // into the token URL and into the remote's section).
    const bool stray = std::any_of(host.begin(), host.end(), [](unsigned char c) {
      // A colon passes, so a host may carry a port. NUL is caught by the first comparison, before
      // strchr, which would match it as the terminator.
      return c <= ' ' || c == 0x7f || std::strchr("/?#@", c) != nullptr;
    });
    if (stray) {
      return Error::New("the authorisation named an invalid API host");
    }
    // Reached only after the host has passed, so a refusal leaves both the map and the token URL
    // as they were.
    m.Set("hostname", host);
    config.TokenURL = fmt::format("https://{}/oauth2_token", host);
    return {};
  };
}

}  // namespace

std::string OAuthRedirectUrl() {
  return fmt::format("http://127.0.0.1:{}/", platform::settings::OAuthListenerPort());
}

ConfigFunc OAuthBackendConfig(const std::string& name) {
  const Provider* provider = nullptr;
  for (const auto& p : Providers()) {
    if (name == p.name) provider = &p;
  }
  if (provider == nullptr) return {};
  // The captured pointer stays valid because the table is a function-local static that is never
  // changed.
  return [provider](const Context&, const std::string&, ConfigMap& m,
                    const ConfigIn&) -> Result<std::shared_ptr<ConfigOut>> {
    auto config = std::make_shared<OAuth2Config>();
    config->ClientID = platform::settings::OAuthClientId(provider->name);
    config->ClientSecret = platform::settings::OAuthClientSecret(provider->name);
    config->AuthURL = provider->auth_url;
    config->TokenURL = platform::settings::ProviderTokenUrl(provider->name).value_or("");
    config->RedirectURL = OAuthRedirectUrl();
    // Converted to a string so that the text is compared, not the pointers.
    config->Scopes = std::string(provider->name) == "drive" ? DriveScopes(m) : provider->scopes;
    auto out = std::make_shared<ConfigOut>();
    out->OAuth = std::make_shared<OAuthOptions>();
    out->OAuth->OAuth2Config = std::move(config);
    if (std::string(provider->name) == "pcloud") out->OAuth->CheckAuth = PcloudCheck(m);
    return out;
  };
}

}  // namespace rclone_fs::engine
