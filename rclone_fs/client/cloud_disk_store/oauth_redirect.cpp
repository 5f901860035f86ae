// The redirection of the OAuth backends' configuration through the relay.
#include <fmt/core.h>

#include "rclone_fs/client/cloud_disk_store/oauth_relay.h"
#include "rclone_fs/client/cloud_disk_store/store.h"

namespace rclone_fs::client::cloud_disk_store {
namespace {

constexpr const char* kRelayConfigMark = "relay redirection of the dialogue";

void PutBehindFront(std::string& url, const std::string& front, const char* key) {
  // A plain substring test: a URL already behind the front, wherever it stands, keeps one front.
  if (url.find(front) == std::string::npos) url = fmt::format("{}?{}={}", front, key, url);
}

}  // namespace

Error CloudDiskStore::setRcloneRegConfig(const CloudDiskType& type) {
  auto entry = engine::Find(type);
  if (!entry.ok()) return Error::Wrap(entry.err, "Failed to find box");
  std::lock_guard lock(installMu_);
  setRegInfoConfigCallback(entry.value);
  return {};
}

void CloudDiskStore::setRegInfoConfigCallback(const std::shared_ptr<engine::RegInfo>& entry) {
  // The registry is process-wide, so the mark lives on the entry: one wrapper per backend,
  // whatever the number of creations (or of stores). The wrapper outlives this store, so it
  // keeps no pointer to it.
  if (!entry->MarkOnce(kRelayConfigMark)) return;
  engine::ConfigFunc previous = entry->Config();
  const bool isDropbox = entry->Name == "dropbox";
  entry->SetConfig([previous, isDropbox](
                       const Context& ctx, const std::string& name, engine::ConfigMap& m,
                       const engine::ConfigIn& in) -> Result<std::shared_ptr<engine::ConfigOut>> {
    if (!previous) return std::shared_ptr<engine::ConfigOut>();
    auto out = previous(ctx, name, m, in);
    if (!out.ok() || !out.value || !out.value->OAuth) return out;
    // Read now: the relay address may have changed since the wrapper was installed, and one
    // creation's URLs, its check included, all go to the relay of this step.
    const std::string redirect = RelayRedirectTarget();
    const std::string tokenFront = RelayTokenFront();
    engine::OAuthOptions& options = *out.value->OAuth;
    if (options.CheckAuth) setCheckAuth(options, redirect, tokenFront);
    if (options.OAuth2Config) {
      setAuthTokenUrlAndAuthUrl(options, redirect, tokenFront, RelayAuthFront());
      if (isDropbox) options.OAuth2Config->Scopes.clear();
    }
    return out;
  });
}

void CloudDiskStore::setCheckAuth(engine::OAuthOptions& options, const std::string& redirectUrl,
                                  const std::string& tokenFront) {
  engine::CheckAuthFn previous = options.CheckAuth;
  options.CheckAuth = [previous, redirectUrl, tokenFront](engine::OAuth2Config& config,
                                                          const engine::AuthResult& auth) {
    if (Error err = previous(config, auth); !err.ok()) return err;
    config.RedirectURL = redirectUrl;
    // The previous check may have replaced the token URL (pCloud's API host): behind the front
    // again.
    PutBehindFront(config.TokenURL, tokenFront, "org_token_url");
    return Error();
  };
}

void CloudDiskStore::setAuthTokenUrlAndAuthUrl(engine::OAuthOptions& options,
                                               const std::string& redirectUrl,
                                               const std::string& tokenFront,
                                               const std::string& authFront) {
  engine::OAuth2Config& config = *options.OAuth2Config;
  config.RedirectURL = redirectUrl;
  PutBehindFront(config.TokenURL, tokenFront, "org_token_url");
  PutBehindFront(config.AuthURL, authFront, "org_auth_url");
}

}  // namespace rclone_fs::client::cloud_disk_store
